import QtQuick
import QtQuick.Templates as T
import TovraPort

// The one style of every action button: a compact rounded button coloured from the accent palette
// (role "primary") or the danger colours (role "destructive", emphasis "normal" or "quiet").
T.Button {
    id: control

    property string role: "primary"
    property string emphasis: "normal"
    property string symbol
    // The palette of the surroundings (`tovraAccent`): the window's accent unless set.
    property TovraAccentColors accentColors: Tovra.accentColors

    readonly property bool isHovering: hovered
    readonly property bool destructive: role === "destructive"
    readonly property bool quiet: destructive && emphasis === "quiet"
    readonly property bool glowing: !destructive && enabled && (isHovering || pressed)

    readonly property color foreground: !enabled ? Tovra.text3
        : destructive ? Tovra.danger
        : (pressed || isHovering) ? accentColors.onAccent : accentColors.accent
    readonly property color fill: !enabled ? Tovra.bgSunken
        : destructive ? (quiet && !(isHovering || pressed) ? "transparent" : Tovra.dangerSoft)
        : pressed ? accentColors.accent2 : isHovering ? accentColors.accent : accentColors.soft
    readonly property color outline: !enabled || !destructive ? "transparent"
        : (isHovering || pressed) ? Tovra.danger
        : quiet ? Qt.alpha(Tovra.danger, 0.3) : "transparent"

    hoverEnabled: true
    focusPolicy: Qt.TabFocus
    topPadding: Tovra.compactButtonPaddingY
    bottomPadding: Tovra.compactButtonPaddingY
    leftPadding: Tovra.buttonPaddingX
    rightPadding: Tovra.buttonPaddingX
    spacing: Tovra.iconGap
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    font: Tovra.bodyMedium
    scale: pressed && !Tovra.reduceMotion ? 0.97 : 1.0

    Behavior on scale {
        enabled: !Tovra.reduceMotion
        NumberAnimation { duration: Tovra.hover.duration; easing: Tovra.hover.easing }
    }

    contentItem: Row {
        spacing: control.spacing

        SymbolIcon {
            anchors.verticalCenter: parent.verticalCenter
            symbol: control.symbol
            color: label.color
            size: 13
            visible: control.symbol.length > 0
        }
        TovraText {
            id: label

            anchors.verticalCenter: parent.verticalCenter
            text: control.text
            font: control.font
            color: control.foreground

            Behavior on color {
                enabled: !Tovra.reduceMotion
                ColorAnimation { duration: Tovra.hover.duration; easing: Tovra.hover.easing }
            }
        }
    }

    background: Item {
        implicitHeight: 24

        TovraShadow {
            anchors.fill: parent
            cornerRadius: 6
            shadow: control.glowing ? control.accentColors.glow : Tovra.noShadow
        }
        Rectangle {
            objectName: "actionButtonFace"
            anchors.fill: parent
            radius: 6
            color: control.fill
            border.width: 1
            border.color: control.outline

            Behavior on color {
                enabled: !Tovra.reduceMotion
                ColorAnimation { duration: Tovra.hover.duration; easing: Tovra.hover.easing }
            }
            Behavior on border.color {
                enabled: !Tovra.reduceMotion
                ColorAnimation { duration: Tovra.hover.duration; easing: Tovra.hover.easing }
            }
        }
    }
}
