import QtQuick
import QtTest
import TovraPort
import TovraPort.Testing

// The rescan button's phases: turning for at least 0.45 s and while the scan runs, then done for 0.9 s.
Item {
    id: top

    width: 1000
    height: 600

    Component { id: worldComponent; TestWorld {} }
    Component { id: viewComponent; ContentView {} }

    TestCase {
        name: "ManualRefresh"
        when: windowShown

        property var world
        property var view

        // The view goes before the world it shows.
        function cleanup() {
            if (view) {
                view.destroy()
                view = null
                wait(0)
            }
        }

        function init() {
            world = createTemporaryObject(worldComponent, top)
            world.useFixture()
            view = createTemporaryObject(viewComponent, top, {
                model: world.model, appearance: world.appearance, tooltips: world.tooltips,
                width: top.width, height: top.height
            })
            tryCompare(world, "scanCount", 1, 5000)
            world.model.autoRefresh = false
        }

        // Waits until `view.refreshPhase` becomes `phase`; returns the milliseconds it took.
        function waitForPhase(phase, limit) {
            const start = Date.now()
            tryVerify(() => view.refreshPhase === phase, limit, "phase " + phase)
            return Date.now() - start
        }

        function test_slowScanKeepsTurning() {
            world.scanDelay = 1500
            const button = view.toolbar.rescanButton
            const start = Date.now()
            view.manualRefresh()
            compare(view.refreshPhase, "turning")
            compare(button.enabled, false)
            compare(button.symbol, "arrow.clockwise")
            compare(world.model.isScanning, true)
            // A second press while turning starts nothing.
            view.manualRefresh()
            keyClick(Qt.Key_R, Qt.ControlModifier)
            waitForPhase("done", 4000)
            const turning = Date.now() - start
            verify(turning >= 1450, "turned for " + turning + " ms")
            compare(world.scanCount, 2)
            compare(button.symbol, "checkmark")
            compare(button.symbolColor, Tovra.success)
            compare(button.enabled, false)
            const done = waitForPhase("idle", 2000)
            verify(done >= 800 && done <= 1300, "checkmark for " + done + " ms")
            compare(button.enabled, true)
            compare(button.symbol, "arrow.clockwise")
            compare(world.scanCount, 2)
        }

        function test_fastScanSpinsTheMinimum() {
            world.scanDelay = 0
            const start = Date.now()
            mouseClick(view.toolbar.rescanButton)
            compare(view.refreshPhase, "turning")
            waitForPhase("done", 2000)
            const turning = Date.now() - start
            verify(turning >= 440 && turning < 900, "turned for " + turning + " ms")
            waitForPhase("idle", 2000)
        }

        function test_shortcut() {
            keyClick(Qt.Key_R, Qt.ControlModifier)
            compare(view.refreshPhase, "turning")
            waitForPhase("idle", 3000)
            compare(world.scanCount, 2)
        }

        function test_arrowTurnsUnlessReduceMotion() {
            world.scanDelay = 800
            const button = view.toolbar.rescanButton
            view.manualRefresh()
            tryVerify(() => button.symbolItem.rotation !== 0, 1000, "the arrow turns")
            waitForPhase("idle", 4000)
            compare(button.symbolItem.rotation, 0)

            world.setReduceMotion(true)
            view.manualRefresh()
            for (let i = 0; i < 5; ++i) {
                wait(60)
                compare(button.symbolItem.rotation, 0)
            }
            waitForPhase("done", 3000)
            // No transition: the checkmark is there at once.
            compare(button.symbolItem.opacity, 1)
            compare(button.symbolItem.scale, 1)
            waitForPhase("idle", 2000)
        }
    }
}
