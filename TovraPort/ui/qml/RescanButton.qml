import QtQuick
import TovraPort

// The rescan button; its symbol follows the window's refresh phase: the still arrow while idle, the
// arrow turning once every 0.7 seconds (taken from the wall clock) while turning, a green checkmark when
// done. Disabled whenever the phase is not idle.
ToolbarButton {
    id: button

    // "idle", "turning" or "done"
    property string phase: "idle"
    readonly property real angle: turningAngle

    property real turningAngle: 0

    objectName: "rescanButton"
    text: qsTranslate("TovraPort", "Rescan")
    symbol: phase === "done" ? "checkmark" : "arrow.clockwise"
    symbolColor: phase === "done" ? Tovra.success : foreground
    enabled: phase === "idle"
    symbolItem.rotation: phase === "turning" ? turningAngle : 0

    FrameAnimation {
        running: button.phase === "turning" && !Tovra.reduceMotion
        onTriggered: button.turningAngle = (Date.now() / 1000 / 0.7 * 360) % 360
        onRunningChanged: if (!running) button.turningAngle = 0
    }

    // The checkmark comes in with a fade and a scale on the spring curve, or at once with reduce motion.
    states: State {
        name: "done"
        when: button.phase === "done"
    }
    transitions: Transition {
        to: "done"
        enabled: !Tovra.reduceMotion
        NumberAnimation {
            target: button.symbolItem; property: "opacity"; from: 0; to: 1
            duration: Tovra.spring.duration; easing: Tovra.spring.easing
        }
        NumberAnimation {
            target: button.symbolItem; property: "scale"; from: 0.5; to: 1
            duration: Tovra.spring.duration; easing: Tovra.spring.easing
        }
    }
}
