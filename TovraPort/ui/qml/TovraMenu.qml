import QtQuick
import QtQuick.Controls
import TovraPort

// A menu drawn from the tokens: an elevated rounded panel with the elevation shadow.
Menu {
    id: menu

    // Whether any item shows a check mark; a menu without choices keeps no column for one.
    property bool hasChoices: true

    delegate: TovraMenuItem {}
    // As wide as its widest item, so the longest title has as much room after it as before it; a menu of
    // choices keeps a steady width of at least 180 points. Items report their width as they are laid out.
    property real widestItem: 0
    function noteItemWidth(width) {
        if (width > widestItem)
            widestItem = width
    }
    contentWidth: Math.max(hasChoices ? 180 : 0, widestItem)
    topPadding: 5
    bottomPadding: 5
    leftPadding: 0
    rightPadding: 0
    margins: 8
    modal: false
    dim: false
    overlap: 4

    background: Item {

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
