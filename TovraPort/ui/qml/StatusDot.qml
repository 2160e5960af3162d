import QtQuick
import TovraPort

// The status bar's dot: grey while idle, the accent colour with a repeating ping ring while live.
Item {
    id: root

    property string status: "idle" // "idle" or "live"
    readonly property bool live: status === "live"
    readonly property bool pinging: live && !Tovra.reduceMotion

    implicitWidth: 8
    implicitHeight: 8
    Accessible.ignored: true

    Rectangle {
        id: ping

        objectName: "statusDotPing"
        anchors.fill: parent
        radius: width / 2
        color: Tovra.accentColors.ring
        visible: root.pinging

        ParallelAnimation {
            running: root.pinging
            loops: Animation.Infinite
            // Stopping leaves the ring where it was; the next start begins a fresh cycle from the dot.
            onRunningChanged: if (!running) { ping.scale = 1; ping.opacity = 1 }

            NumberAnimation {
                target: ping; property: "scale"; from: 1; to: 2.5
                duration: Tovra.ping.duration; easing: Tovra.ping.easing
            }
            NumberAnimation {
                target: ping; property: "opacity"; from: 1; to: 0
                duration: Tovra.ping.duration; easing: Tovra.ping.easing
            }
        }
    }

    Rectangle {
        objectName: "statusDotFill"
        anchors.fill: parent
        radius: width / 2
        color: root.live ? Tovra.accentColors.accent : Tovra.text3
    }
}
