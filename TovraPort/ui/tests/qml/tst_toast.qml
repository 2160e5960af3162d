import QtQuick
import QtTest
import TovraPort
import TovraPort.Testing

// Toasts: the text, the 2.4 seconds, and a newer toast replacing an older one with a fresh timer.
Item {
    id: top

    width: 900
    height: 520

    Component { id: worldComponent; TestWorld {} }
    Component { id: viewComponent; ContentView {} }

    TestCase {
        name: "Toast"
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

        function toastText() { return findChild(view, "toastText").text }
        function capsule() { return findChild(view, "toastCapsule") }

        function test_openedToastClearsAfter2400ms() {
            world.model.open(3000)
            compare(world.openedUrls[world.openedUrls.length - 1], "http://localhost:3000")
            compare(toastText(), "Opened localhost:3000")
            const start = Date.now()
            tryVerify(() => capsule().opacity === 1 && capsule().scale === 1, 1000)
            compare(capsule().Accessible.role, Accessible.AlertMessage)
            compare(capsule().Accessible.name, "Opened localhost:3000")
            // 44 points above the bottom edge, centred.
            const corner = capsule().mapToItem(view, 0, 0)
            fuzzyCompare(corner.y + capsule().height, view.height - 44, 1)
            fuzzyCompare(corner.x + capsule().width / 2, view.width / 2, 1)
            tryCompare(world.model, "toastKind", ScannerModel.NoToast, 3500)
            const shown = Date.now() - start
            verify(shown >= 2300 && shown <= 2900, "shown for " + shown + " ms")
            tryCompare(capsule(), "visible", false, 1000)
        }

        function test_newerToastReplacesAndRestarts() {
            world.model.open(5173)
            wait(1200)
            world.model.copyDetails(4211)
            const second = Date.now()
            compare(toastText(), "Copied")
            verify(world.clipboard.indexOf("PID: 4211") >= 0)
            compare(world.model.toastSerial, 2)
            // The first toast's 2.4 s end at about 1.2 s from now; the copied toast stays.
            wait(1600)
            compare(world.model.toastKind, ScannerModel.Copied)
            compare(toastText(), "Copied")
            tryCompare(world.model, "toastKind", ScannerModel.NoToast, 2000)
            const shown = Date.now() - second
            verify(shown >= 2300 && shown <= 2900, "second toast shown for " + shown + " ms")
        }

        function test_sameToastTwiceCountsTwice() {
            world.model.copyDetails(4211)
            wait(1000)
            world.model.copyDetails(4211)
            const second = Date.now()
            compare(world.model.toastSerial, 2)
            tryCompare(world.model, "toastKind", ScannerModel.NoToast, 3500)
            verify(Date.now() - second >= 2300)
        }

        function test_reduceMotionOnlyFades() {
            world.setReduceMotion(true)
            world.model.open(3000)
            compare(capsule().scale, 1)
            tryVerify(() => capsule().opacity === 1, 1000)
            compare(capsule().scale, 1)
        }
    }
}
