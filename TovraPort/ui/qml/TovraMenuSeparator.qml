import QtQuick
import QtQuick.Templates as T
import TovraPort

T.MenuSeparator {
    topPadding: 4
    bottomPadding: 4
    leftPadding: 10
    rightPadding: 10
    // As wide as the menu its items make.
    implicitWidth: 0
    implicitHeight: topPadding + bottomPadding + 1

    contentItem: Rectangle {
        implicitHeight: 1
        color: Tovra.border
    }
}
