import QtQuick
import QtQuick.Templates as T
import TovraPort

// A menu item drawn from the tokens: check mark column, optional symbol or colour swatch, title, and a
// chevron for submenus.
T.MenuItem {
    id: item

    property string symbol
    // Shown with a check mark; set by binding, so a click never toggles it behind the model's back.
    property bool chosen: false
    // A swatch colour instead of a symbol (the accent choices); transparent for none.
    property color swatch: "transparent"

    hoverEnabled: true
    implicitWidth: implicitContentWidth + leftPadding + rightPadding + (subMenu ? 20 : 0)
    onImplicitWidthChanged: if (menu && menu.noteItemWidth) menu.noteItemWidth(implicitWidth)
    onMenuChanged: if (menu && menu.noteItemWidth) menu.noteItemWidth(implicitWidth)
    implicitHeight: 26
    // The title sits as far from the highlight's right edge as the first column from its left edge.
    leftPadding: 12
    rightPadding: 12
    font: Tovra.menuItem
    Accessible.checkable: chosen
    Accessible.checked: chosen

    contentItem: Row {
        spacing: 7

        Item {
            anchors.verticalCenter: parent.verticalCenter
            width: 14
            height: 14
            visible: !item.menu || item.menu.hasChoices !== false

            SymbolIcon {
                anchors.centerIn: parent
                visible: item.chosen
                symbol: "checkmark"
                color: item.highlighted ? Tovra.accentColors.onAccent : Tovra.accentColors.accent
                size: 13
            }
        }
        Item {
            anchors.verticalCenter: parent.verticalCenter
            width: 14
            height: 14
            visible: item.symbol.length > 0 || item.swatch.a > 0

            SymbolIcon {
                anchors.centerIn: parent
                visible: item.symbol.length > 0
                symbol: item.symbol
                color: label.color
                size: 14
            }
            // A 12-point swatch: a 10-point circle inset by one point.
            Rectangle {
                anchors.centerIn: parent
                visible: item.swatch.a > 0
                width: 10
                height: 10
                radius: 5
                color: item.swatch
            }
        }
        TovraText {
            id: label

            objectName: "menuItemLabel"
            anchors.verticalCenter: parent.verticalCenter
            text: item.text
            font: item.font
            color: !item.enabled ? Tovra.text3 : item.highlighted ? Tovra.accentColors.onAccent : Tovra.text
        }
    }

    arrow: SymbolIcon {
        x: item.width - width - 8
        anchors.verticalCenter: parent.verticalCenter
        visible: item.subMenu !== null
        symbol: "chevron.right"
        rotation: 0
        color: item.highlighted ? Tovra.accentColors.onAccent : Tovra.text3
        size: 12
    }

    background: Rectangle {
        x: 4
        width: item.width - 8
        radius: 5
        color: item.highlighted && item.enabled ? Tovra.accentColors.accent : "transparent"
    }
}
