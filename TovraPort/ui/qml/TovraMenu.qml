import QtQuick
import QtQuick.Controls
import TovraPort

// A menu drawn from the tokens: an elevated rounded panel with the elevation shadow.
Menu {
    id: menu

    delegate: TovraMenuItem {}
    topPadding: 5
    bottomPadding: 5
    leftPadding: 0
    rightPadding: 0
    margins: 8
    modal: false
    dim: false
    overlap: 4

    background: Item {
        implicitWidth: 200

        TovraShadow {
            anchors.fill: parent
            cornerRadius: 9
            shadow: Tovra.shadow2
        }
        Rectangle {
            anchors.fill: parent
            radius: 9
            color: Tovra.bgElev
            border.width: 1
            border.color: Tovra.borderStrong
        }
    }

    enter: Transition {
        enabled: !Tovra.reduceMotion
        NumberAnimation { property: "opacity"; from: 0; to: 1; duration: Tovra.hover.duration; easing: Tovra.hover.easing }
    }
    exit: Transition {
        enabled: !Tovra.reduceMotion
        NumberAnimation { property: "opacity"; from: 1; to: 0; duration: Tovra.hover.duration; easing: Tovra.hover.easing }
    }
}
