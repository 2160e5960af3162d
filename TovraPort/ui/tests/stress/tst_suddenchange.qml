import QtQuick
import QtTest
import TovraPort
import TovraPort.Testing

// The list under sudden change: scans that jump by hundreds of processes at once, down and up, with
// grouping on and off, section headers that go and come back with a scan, a reset now and then and both
// sort orders, scrolled anywhere, while a row's tooltip, a row's menu, the options menu or the close
// confirmation is open over it. Every jump is drawn from a fixed seed, so a failure replays; after each
// one the view must show exactly the model's rows.
Item {
    id: top

    width: 900
    height: 600

    Component { id: worldComponent; TestWorld {} }
    Component { id: viewComponent; ContentView {} }

    TestCase {
        name: "SuddenChange"
        when: windowShown

        property var world
        property var view
        property int scans: 0
        property int randomState: 1

        function cleanup() {
            if (view) {
                view.destroy()
                view = null
                wait(0)
            }
        }

        function init() {
            world = createTemporaryObject(worldComponent, top)
            world.useJumble(171, 1)
            world.model.filter = ScannerModel.All
            world.model.groupByProject = true
            view = createTemporaryObject(viewComponent, top, {
                model: world.model, appearance: world.appearance, tooltips: world.tooltips,
                width: top.width, height: top.height
            })
            tryCompare(world, "scanCount", 1, 10000)
            world.model.autoRefresh = false
            scans = 1
        }

        // A small seeded generator (mulberry32): the same seed gives the same jumps on every run.
        function seed(value) { randomState = value >>> 0 }
        function random() {
            randomState = (randomState + 0x6D2B79F5) >>> 0
            let t = randomState
            t = Math.imul(t ^ (t >>> 15), t | 1)
            t ^= t + Math.imul(t ^ (t >>> 7), t | 61)
            return ((t ^ (t >>> 14)) >>> 0) / 4294967296
        }
        function below(n) { return Math.floor(random() * n) }

        // The rows the list holds now (on screen and in its cache), by their place in the model; rows
        // waiting in the list's pool for reuse are not among them.
        function shownRows() {
            const rows = []
            for (let i = 0; i < view.list.count; ++i) {
                const item = view.list.itemAtIndex(i)
                if (item)
                    rows.push(item)
            }
            return rows
        }
        // A row wholly inside the list's viewport, where the pointer can reach it.
        function onScreen(row) {
            return row.y >= view.list.contentY && row.y + row.height <= view.list.contentY + view.list.height
        }
        // Picked from the list as laid out for the model's rows now: right after a change the rows keep their
        // old places until the list is polished, and the pointer would be aimed at a place the row has left.
        function anyShownRow() {
            waitForItemPolished(view.list)
            const rows = shownRows().filter(onScreen)
            return rows.length > 0 ? rows[below(rows.length)] : null
        }
        function shownProcessRow() {
            waitForItemPolished(view.list)
            const rows = shownRows().filter(row => onScreen(row) && !row.processHidden)
            return rows.length > 0 ? rows[below(rows.length)] : null
        }

        // The next scan finds `count` processes: from a few to about a thousand, alternately. Around it
        // the list is flicked, dragged, scrolled and hovered, and changed again before it is drawn.
        function jump(count, step) {
            if (below(3) === 0)
                world.model.groupByProject = !world.model.groupByProject
            if (below(4) === 0)
                world.model.sortOrder = below(2) === 0 ? ScannerModel.Port : ScannerModel.Uptime
            if (view.list.count > 0 && below(3) === 0)
                view.list.flick(0, (below(2) === 0 ? 1 : -1) * (2000 + below(6000)))
            // A press on a row held through the scan, turned into a drag of the list.
            const pressed = below(4) === 0 ? anyShownRow() : null
            if (pressed) {
                const label = findChild(pressed, "rowLabel")
                mousePress(label, 4, label.height / 2)
                mouseMove(label, 4, label.height / 2 + 12 + below(40))
            }
            world.useJumble(count, step)
            world.model.refresh()
            ++scans
            if (view.list.count > 0 && below(2) === 0)
                view.list.positionViewAtIndex(below(view.list.count), ListView.Beginning)
            if (!pressed)
                mouseMove(view, 20 + below(view.width - 40), 60 + below(view.height - 120))
            tryCompare(world, "scanCount", scans, 10000)
            // Several changes of the rows before the next frame.
            if (below(4) === 0) {
                world.model.search = "app" + below(13)
                world.model.groupByProject = !world.model.groupByProject
                world.model.sortOrder = world.model.sortOrder === ScannerModel.Port ? ScannerModel.Uptime : ScannerModel.Port
                world.model.search = ""
            }
            wait(below(3) * 16)
            if (pressed)
                mouseRelease(view, view.width / 2, view.height / 2)
        }

        function verifyShowsModel(label) {
            const rows = world.model.rows
            compare(view.list.count, rows.count, label)
            compare(world.model.visibleCount, rows.count, label)
            // A frame of the new rows: polished, laid out and drawn.
            wait(20)
            const shown = shownRows()
            verify(rows.count === 0 || shown.length > 0, label + ": no row drawn")
            for (const row of shown) {
                verify(row.index >= 0 && row.index < rows.count, label + ": row index " + row.index)
                // A scan that names a process twice shows it twice; the first place is the one found.
                if (!row.processHidden)
                    verify(rows.indexOfPid(row.pid) >= 0 && rows.indexOfPid(row.pid) <= row.index,
                           label + ": pid " + row.pid + " at " + row.index)
            }
        }

        function counts(step) {
            // Down to a handful and up to 984, and now and then nothing at all.
            if (step % 11 === 10)
                return 0
            return step % 2 === 0 ? 600 + below(385) : 1 + below(171)
        }

        // Waits up to `milliseconds` for `condition`, without failing the test.
        function becomes(condition, milliseconds) {
            for (let waited = 0; waited < milliseconds && !condition(); waited += 20)
                wait(20)
            return condition()
        }
        // Where a row's item is in the view, to tell whether it moved.
        function placeOf(item) {
            return item.mapToItem(view, 0, 0).y
        }

        // Whatever is open over the list is opened again for the rows of the new scan. HTTP answers keep
        // arriving after a scan and can move the rows (a row with an answer is taller): a row that moved away
        // from the pointer before its tooltip showed is given up for another one.
        function openTooltip() {
            for (let attempt = 0; attempt < 5; ++attempt) {
                const row = anyShownRow()
                if (!row)
                    return
                const label = findChild(row, "rowLabel")
                const place = placeOf(label)
                mouseMove(label, 4, label.height / 2)
                // The first tooltip waits for its delay; later ones switch at once.
                if (becomes(() => world.tooltips.showing || row.labelTooltip.length === 0, 1000)) {
                    const chip = findChild(row, "chip")
                    if (chip && chip.visible)
                        mouseMove(chip, chip.width / 2, chip.height / 2)
                    return
                }
                verify(placeOf(label) !== place, "no tooltip over the label of a row that stayed in place")
            }
            fail("the rows kept moving away from the pointer")
        }
        function openRowMenu() {
            for (let attempt = 0; attempt < 5 && !view.rowMenu.opened; ++attempt) {
                const row = shownProcessRow()
                if (!row)
                    return
                const place = placeOf(row)
                mouseClick(row, row.width / 2, row.height / 2, Qt.RightButton)
                if (becomes(() => view.rowMenu.opened, 1000))
                    return
                verify(placeOf(row) !== place, "no menu for a row that stayed in place")
            }
            verify(view.rowMenu.opened, "the rows kept moving away from the pointer")
        }
        function openOptions() {
            const menu = view.toolbar.optionsMenu
            if (!menu.opened) {
                menu.open()
                tryCompare(menu, "opened", true)
            }
            // Grouping flipped from the menu itself, as a user does.
            if (below(3) === 0)
                findChild(menu, "groupByProject").triggered()
        }
        function openConfirmation() {
            if (world.model.hasPendingKill)
                return
            const row = shownProcessRow()
            if (!row)
                return
            verify(world.model.beginClose(row.pid))
            tryCompare(view.confirmation, "opened", true)
        }

        function stress(seedValue, jumps, open) {
            seed(seedValue)
            for (let step = 0; step < jumps; ++step) {
                open()
                jump(counts(step), seedValue * 1000 + step)
                verifyShowsModel("seed " + seedValue + ", jump " + step)
            }
        }

        function test_jumps_data() {
            return [
                { tag: "tooltip", seed: 11, open: "openTooltip" },
                { tag: "row menu", seed: 12, open: "openRowMenu" },
                { tag: "options menu", seed: 13, open: "openOptions" },
                { tag: "close confirmation", seed: 14, open: "openConfirmation" },
            ]
        }
        function test_jumps(data) {
            const openers = { openTooltip, openRowMenu, openOptions, openConfirmation }
            stress(data.seed, 24, openers[data.open])
            // Still a working window: the open popup closes, a tooltip can show.
            view.rowMenu.close()
            view.toolbar.optionsMenu.close()
            if (world.model.hasPendingKill)
                world.model.finishClose(ScannerModel.Cancel)
            tryCompare(view.confirmation, "opened", false)
            world.useJumble(300, 99)
            world.model.refresh()
            tryCompare(world, "scanCount", scans + 1, 10000)
            verifyShowsModel("after the jumps")
        }
    }
}
