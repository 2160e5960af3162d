import QtQuick
import QtQuick.Templates as T
import TovraPort

// A button that does nothing risky and takes no accent: the dialog's Cancel. Same shape, font and
// insets as the action buttons, drawn in the neutral colours.
T.Button {
    id: control

    hoverEnabled: true
    focusPolicy: Qt.TabFocus
    topPadding: Tovra.buttonPaddingY
    bottomPadding: Tovra.buttonPaddingY
    leftPadding: Tovra.buttonPaddingX
    rightPadding: Tovra.buttonPaddingX
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    font: Tovra.bodyMedium
    scale: pressed && !Tovra.reduceMotion ? 0.97 : 1.0
    Accessible.name: text

    Behavior on scale {
        enabled: !Tovra.reduceMotion
        NumberAnimation { duration: Tovra.hover.duration; easing: Tovra.hover.easing }
    }

    contentItem: TovraText {
        text: control.text
        font: control.font
        color: control.enabled ? Tovra.text : Tovra.text3
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }

    background: Rectangle {
        objectName: "plainButtonFace"
        implicitHeight: 24
        radius: 6
        color: control.pressed ? Tovra.bgSunken : control.hovered ? Tovra.bgHover : "transparent"
        border.width: 1
        border.color: control.hovered ? Tovra.borderStrong : Tovra.border

        Behavior on color {
            enabled: !Tovra.reduceMotion
            ColorAnimation { duration: Tovra.hover.duration; easing: Tovra.hover.easing }
        }
    }
}
