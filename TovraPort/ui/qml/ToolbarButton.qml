import QtQuick
import QtQuick.Templates as T
import TovraPort

// A flat toolbar button: a symbol with an optional title. A checkable one is tinted with the window's
// accent while on.
T.Button {
    id: control

    property string symbol
    property color symbolColor: foreground
    property alias symbolItem: icon
    property string tooltip
    readonly property color foreground: !enabled ? Tovra.text3
        : checked ? Tovra.accentColors.accent : Tovra.text2

    hoverEnabled: true
    focusPolicy: Qt.TabFocus
    padding: 0
    leftPadding: text.length > 0 ? 8 : 5
    rightPadding: text.length > 0 ? 10 : 5
    spacing: Tovra.iconGap
    implicitHeight: 28
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    font: Tovra.bodyMedium
    Accessible.name: text.length > 0 ? text : tooltip
    Accessible.description: tooltip

    contentItem: Row {
        spacing: control.spacing

        Item {
            anchors.verticalCenter: parent.verticalCenter
            width: 16
            height: 16

            SymbolIcon {
                id: icon

                anchors.centerIn: parent
                symbol: control.symbol
                color: control.symbolColor
                size: 15
            }
        }
        TovraText {
            anchors.verticalCenter: parent.verticalCenter
            visible: control.text.length > 0
            text: control.text
            font: control.font
            color: control.foreground
        }
    }

    background: Rectangle {
        implicitHeight: 28
        radius: 6
        color: control.checked ? Tovra.accentColors.soft
            : control.pressed ? Tovra.border
            : control.hovered ? Tovra.bgHover : "transparent"

        Behavior on color {
            enabled: !Tovra.reduceMotion
            ColorAnimation { duration: Tovra.hover.duration; easing: Tovra.hover.easing }
        }
    }

    Tooltip {
        text: control.tooltip
    }
}
