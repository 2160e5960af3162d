import QtQuick
import QtQuick.Templates as T
import TovraPort

// A port as a borderless button: the row's chip, or a smaller pill for an extra port. Pressing it opens
// the port in the browser; a port that does not speak HTTP is drawn sunken and cannot be pressed.
Item {
    id: root

    property int port
    property bool canOpen
    property string tooltip
    property bool pill: false
    property TovraAccentColors colors: Tovra.accentColors
    readonly property alias pressed: button.pressed
    readonly property alias face: face

    signal openPort(int port)

    implicitWidth: button.implicitWidth
    implicitHeight: button.implicitHeight

    T.Button {
        id: button

        anchors.fill: parent
        enabled: root.canOpen
        hoverEnabled: true
        focusPolicy: Qt.TabFocus
        topPadding: root.pill ? 1 : 4
        bottomPadding: root.pill ? 1 : 4
        leftPadding: root.pill ? 5 : 6
        rightPadding: root.pill ? 5 : 6
        implicitWidth: Math.max(root.pill ? 0 : 58, implicitContentWidth + leftPadding + rightPadding)
        implicitHeight: implicitContentHeight + topPadding + bottomPadding
        text: root.port
        font: root.pill ? Tovra.mono : Tovra.monoPort
        Accessible.name: text
        Accessible.description: root.tooltip
        onClicked: root.openPort(root.port)

        contentItem: TovraText {
            text: button.text
            font: button.font
            color: root.canOpen ? root.colors.accent : Tovra.text3
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            id: face

            objectName: root.pill ? "pillFace" : "chipFace"
            radius: root.pill ? height / 2 : 6
            color: root.canOpen ? root.colors.soft : Tovra.bgSunken
            opacity: button.pressed ? 0.7 : 1.0
        }

        HoverHandler {
            cursorShape: root.canOpen ? Qt.PointingHandCursor : Qt.ArrowCursor
        }
    }

    Tooltip {
        target: button
        text: root.tooltip
    }
}
