import QtQuick
import QtTest
import TovraPort
import TovraPort.Testing

// The status bar's items and counts over the fixed scan, and its live group.
Item {
    id: top

    width: 1000
    height: 700

    Component { id: worldComponent; TestWorld {} }
    Component { id: viewComponent; ContentView {} }

    TestCase {
        name: "StatusBar"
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
            world.setTheme("light")
        }

        function show() {
            view = createTemporaryObject(viewComponent, top, {
                model: world.model, appearance: world.appearance, tooltips: world.tooltips,
                width: top.width, height: top.height
            })
            verify(view)
            tryCompare(world, "scanCount", 1, 5000)
        }

        function item(name) {
            const found = findChild(view, name)
            verify(found, name)
            return found
        }

        function test_countsTable_data() {
            return [
                { tag: "development, grouped", filter: ScannerModel.Development, group: true,
                  projects: "4 projects", processes: "9 processes", ports: "20 ports", forgotten: "3 forgotten",
                  hidden: "3 hidden by the filter" },
                { tag: "all, grouped", filter: ScannerModel.All, group: true,
                  projects: "4 projects", processes: "12 processes", ports: "23 ports", forgotten: "3 forgotten",
                  hidden: "" },
                { tag: "development, not grouped", filter: ScannerModel.Development, group: false,
                  projects: "", processes: "9 processes", ports: "20 ports", forgotten: "3 forgotten",
                  hidden: "3 hidden by the filter" },
            ]
        }

        function test_countsTable(data) {
            show()
            world.model.filter = data.filter
            world.model.groupByProject = data.group
            compare(item("projectCount").visible, data.projects.length > 0)
            if (data.projects.length > 0)
                compare(item("projectCount").text, data.projects)
            compare(item("processCount").text, data.processes)
            compare(item("portCount").text, data.ports)
            compare(item("forgottenCount").visible, true)
            compare(item("forgottenText").text, data.forgotten)
            compare(item("forgottenText").color, Tovra.warn)
            compare(item("hiddenCount").visible, data.hidden.length > 0)
            if (data.hidden.length > 0) {
                compare(item("hiddenCount").text, data.hidden)
                compare(item("hiddenCount").color, Tovra.text3)
            }
            compare(item("processCount").color, Tovra.text2)
        }

        function test_searchNarrowsTheCounts() {
            show()
            world.model.search = "  VITE "
            compare(item("processCount").text, "1 processes")
            compare(item("portCount").text, "2 ports")
            compare(item("forgottenCount").visible, false)
            // Hidden by search as well as by the filter: focused minus visible.
            compare(item("hiddenCount").text, "11 hidden by the filter")
        }

        function test_nothingScannedYet() {
            world.scanDelay = 600
            view = createTemporaryObject(viewComponent, top, {
                model: world.model, appearance: world.appearance, tooltips: world.tooltips,
                width: top.width, height: top.height
            })
            // Before the first scan has finished the right end is blank, and the counts are 0.
            compare(world.model.isScanning, true)
            compare(item("liveGroup").visible, false)
            compare(item("processCount").text, "0 processes")
            compare(item("portCount").text, "0 ports")
            tryCompare(world, "scanCount", 1, 5000)
            compare(item("liveGroup").visible, true)
            compare(item("scanTime").text, world.model.lastScanText)
            verify(item("scanTime").text.length >= 5)
        }

        function test_liveAndUpdated() {
            show()
            compare(world.model.autoRefresh, true)
            compare(item("liveText").text, "Live \u00b7")
            compare(item("liveGroup").Accessible.name, "Live \u00b7 " + world.model.lastScanText)
            compare(item("statusDot").status, "live")
            compare(item("statusDotFill").color, Tovra.accentColors.accent)
            compare(item("statusDotPing").visible, true)

            mouseClick(view.toolbar.autoButton)
            compare(world.model.autoRefresh, false)
            compare(item("liveText").text, "Updated")
            compare(item("liveGroup").Accessible.name, "Updated " + world.model.lastScanText)
            compare(item("statusDot").status, "idle")
            compare(item("statusDotFill").color, Tovra.text3)
            compare(item("statusDotPing").visible, false)

            // Off for a moment: no automatic scan comes.
            const scans = world.scanCount
            wait(300)
            compare(world.scanCount, scans)
            mouseClick(view.toolbar.autoButton)
            compare(item("liveText").text, "Live \u00b7")
        }

        function test_liveDotWithReduceMotion() {
            show()
            world.setReduceMotion(true)
            compare(item("statusDot").status, "live")
            compare(item("statusDotPing").visible, false)
            world.setReduceMotion(false)
            compare(item("statusDotPing").visible, true)
        }

        function test_accentRecoloursTheDot() {
            show()
            world.setAccent("green")
            compare(Tovra.accent, "green")
            compare(item("statusDotFill").color, Tovra.paletteNamed("green").accent)
        }
    }
}
