import QtQuick
import TovraPort

// The status bar's dot: grey while idle, the accent colour with a repeating ping ring while live.
//
// The ring runs for as long as the window is open, so it is stepped at a modest rate instead of on every
// display frame: each step redraws the whole window where the scene is rasterised on the CPU, and a
// continuous 60 Hz ring alone would cost more than the scans it reports on. The ring's curve and its
// 1.6 seconds are the ping token's; only the sampling is coarser. Nothing runs while the window is hidden
// or minimised.
Item {
    id: root

    property string status: "idle" // "idle" or "live"
    readonly property bool live: status === "live"
    readonly property bool pinging: live && !Tovra.reduceMotion
    // Samples of the ring per second.
    property int stepsPerSecond: 15
    readonly property bool onScreen: Window.window !== null && Window.window.visible
                                     && Window.window.visibility !== Window.Minimized
    readonly property alias ringRunning: steps.running

    implicitWidth: 8
    implicitHeight: 8
    Accessible.ignored: true

    Rectangle {
        id: ping

        // Milliseconds into the current cycle.
        property real elapsed: 0
        readonly property real progress: Tovra.eased(Tovra.ping, elapsed / Tovra.ping.duration)

        objectName: "statusDotPing"
        anchors.fill: parent
        radius: width / 2
        color: Tovra.accentColors.ring
        visible: root.pinging
        scale: 1 + 1.5 * progress
        opacity: 1 - progress

        Timer {
            id: steps

            property real started: 0

            interval: Math.round(1000 / root.stepsPerSecond)
            repeat: true
            running: root.pinging && root.onScreen
            // Each start is a fresh cycle from the dot's own size; each cycle starts again from there.
            onRunningChanged: {
                started = Date.now()
                ping.elapsed = 0
            }
            onTriggered: ping.elapsed = (Date.now() - started) % Tovra.ping.duration
        }
    }

    Rectangle {
        objectName: "statusDotFill"
        anchors.fill: parent
        radius: width / 2
        color: root.live ? Tovra.accentColors.accent : Tovra.text3
    }
}
