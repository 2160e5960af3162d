import QtQuick
import QtTest
import TovraPort
import TovraPort.Testing

// With 500 processes, a rescan that changes nothing redraws no row and one that changes one process
// updates one row, counted through the list model's signals and the rows' own delegates.
Item {
    id: top

    width: 1000
    height: 700

    Component { id: worldComponent; TestWorld {} }
    Component { id: viewComponent; ContentView {} }

    TestCase {
        name: "ListUpdates"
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

        SignalSpy { id: changed; signalName: "dataChanged" }
        SignalSpy { id: inserted; signalName: "rowsInserted" }
        SignalSpy { id: removed; signalName: "rowsRemoved" }
        SignalSpy { id: moved; signalName: "rowsMoved" }
        SignalSpy { id: reset; signalName: "modelReset" }
        SignalSpy { id: layout; signalName: "layoutChanged" }

        function init() {
            world = createTemporaryObject(worldComponent, top)
            world.useMany(500)
            world.setAnswersProbes(false)
            world.model.groupByProject = false
            view = createTemporaryObject(viewComponent, top, {
                model: world.model, appearance: world.appearance, tooltips: world.tooltips,
                width: top.width, height: top.height
            })
            tryCompare(world, "scanCount", 1, 10000)
            world.model.autoRefresh = false
            compare(view.list.count, 500)
            // The list makes its delegates on its next layout.
            tryVerify(() => view.list.itemAtIndex(3) !== null, 2000)
            for (const spy of [changed, inserted, removed, moved, reset, layout]) {
                spy.target = world.model.rows
                spy.clear()
            }
        }

        function rescan(expectedScans) {
            world.model.refresh()
            tryCompare(world, "scanCount", expectedScans, 10000)
        }

        function test_unchangedRescanRedrawsNothing() {
            const first = view.list.itemAtIndex(0)
            const text = first.processLine
            rescan(2)
            compare(changed.count, 0)
            compare(inserted.count + removed.count + moved.count + reset.count + layout.count, 0)
            compare(view.list.itemAtIndex(0), first)
            compare(first.processLine, text)
        }

        function test_oneChangedProcessUpdatesOneRow() {
            const untouched = view.list.itemAtIndex(0)
            const touched = view.list.itemAtIndex(3)
            compare(touched.pid, 30003)
            world.ageProcess(30003, 3600)
            rescan(2)
            compare(changed.count, 1)
            compare(changed.signalArguments[0][0].row, 3)
            compare(changed.signalArguments[0][1].row, 3)
            compare(inserted.count + removed.count + moved.count + reset.count + layout.count, 0)
            compare(view.list.itemAtIndex(3), touched)
            verify(touched.processLine.indexOf("up 1h 1m") >= 0, touched.processLine)
            compare(view.list.itemAtIndex(0), untouched)
            compare(findChild(view, "processCount").text, "500 processes")
        }
    }
}
