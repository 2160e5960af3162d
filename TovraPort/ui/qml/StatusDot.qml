import QtQuick
import TovraPort

// The status bar's dot: grey while idle, the accent colour with a repeating ping ring while live.
//
// The ring runs for as long as the window is open, so it is not redrawn on every display frame: where the
// scene is rasterised on the CPU each redraw costs as much as the whole window, and a 60 Hz ring alone
// would cost more than the scans it reports on. Instead the ring is drawn at the moments its look changes
// by one step (a sixteenth of its growth and fade), at most 30 times a second: often while it grows fast,
// rarely in its slow tail, about ten redraws a second in all. The curve and the 1.6 seconds are the ping
// token's. Nothing runs while the window is hidden or minimised.
Item {
    id: root

    property string status: "idle" // "idle" or "live"
    readonly property bool live: status === "live"
    readonly property bool pinging: live && !Tovra.reduceMotion
    readonly property bool onScreen: Window.window !== null && Window.window.visible
                                     && Window.window.visibility !== Window.Minimized
    readonly property alias ringRunning: steps.running
    // [milliseconds into the cycle, progress 0…1] of every redraw of one cycle, the last at the full length.
    readonly property var schedule: cycle(Tovra.ping.duration, 16, 33)

    implicitWidth: 8
    implicitHeight: 8
    Accessible.ignored: true

    // The redraws of one cycle: each when the curve has moved on by 1/steps, never closer than `gap` ms.
    function cycle(duration, steps, gap) {
        const at = (t) => Tovra.eased(Tovra.ping, t / duration)
        const out = [[0, 0]]
        let time = 0
        while (time < duration) {
            const wanted = at(time) + 1 / steps
            // The last step fades the ring out over what is left of the cycle.
            if (wanted >= 1) {
                out.push([duration, 1])
                break
            }
            let low = time
            let high = duration
            for (let i = 0; i < 24; ++i) {
                const middle = (low + high) / 2
                if (at(middle) >= wanted)
                    high = middle
                else
                    low = middle
            }
            time = Math.min(duration, Math.max(high, time + gap))
            out.push([time, time >= duration ? 1 : at(time)])
        }
        return out
    }

    Rectangle {
        id: ping

        property real progress: 0

        objectName: "statusDotPing"
        anchors.fill: parent
        radius: width / 2
        color: Tovra.accentColors.ring
        visible: root.pinging
        scale: 1 + 1.5 * progress
        opacity: 1 - progress

        Timer {
            id: steps

            // The redraw shown now, an index into the schedule.
            property int step: 0

            repeat: true
            running: root.pinging && root.onScreen
            // Each start is a fresh cycle from the dot's own size; each cycle starts again from there.
            onRunningChanged: {
                step = 0
                ping.progress = 0
                interval = root.schedule.length > 1 ? root.schedule[1][0] : Tovra.ping.duration
            }
            onTriggered: {
                const schedule = root.schedule
                step = step + 1 < schedule.length ? step + 1 : 1
                // The last redraw of a cycle is also the first of the next: the ring starts again at once.
                const shown = step === schedule.length - 1 ? 0 : schedule[step][1]
                if (step === schedule.length - 1)
                    step = 0
                ping.progress = shown
                // A new interval restarts the running timer from now.
                interval = Math.max(1, schedule[step + 1][0] - schedule[step][0])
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
