import QtQuick
import QtTest
import TovraPort
import TovraPort.Testing

// The close confirmation, the project sections, the empty states with the skeleton and the shimmer, and
// the focus bar, over scripted scans.
Item {
    id: top

    width: 1000
    height: 900

    Component { id: worldComponent; TestWorld {} }
    Component { id: viewComponent; ContentView {} }

    TestCase {
        name: "WindowStates"
        when: windowShown

        property var world
        property var view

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
            world.setReduceMotion(true)
        }

        function show() {
            view = createTemporaryObject(viewComponent, top, {
                model: world.model, appearance: world.appearance, tooltips: world.tooltips,
                width: top.width, height: top.height
            })
            verify(view)
            tryCompare(world, "scanCount", 1, 5000)
            world.model.autoRefresh = false
        }

        function rescan() {
            const before = world.scanCount
            world.model.refresh()
            tryVerify(() => world.scanCount > before, 5000)
        }

        function visibleChildren(name) {
            const found = []
            const items = view.list.contentItem.children
            for (let i = 0; i < items.length; ++i)
                if (items[i].visible && items[i].objectName === name)
                    found.push(items[i])
            return found
        }

        function row(pid) {
            const items = view.list.contentItem.children
            for (let i = 0; i < items.length; ++i)
                if (items[i].visible && items[i].pid === pid)
                    return items[i]
            return null
        }

        // MARK: the close confirmation

        function test_confirmationShowsTheCapturedProcess() {
            show()
            world.model.filter = ScannerModel.All
            const dialog = view.confirmation
            verify(!dialog.opened)
            // The row is laid out on the list's next polish.
            tryVerify(() => row(4211) !== null, 2000)
            mouseClick(row(4211).killButton)
            tryCompare(dialog, "opened", true)
            compare(dialog.titleText.text, "Close the process on ports 5173, 24678?")
            compare(dialog.messageText.text, world.model.killMessage)
            verify(dialog.messageText.text.startsWith("Vite  \u00b7  PID 4211  \u00b7  ~/work/shop/web"))
            compare(dialog.messageText.textFormat, Text.PlainText)
            // No known supervisor leader in the fixture: no group button.
            verify(!dialog.groupButton.visible)
            verify(dialog.closeButton.visible && dialog.forceButton.visible && dialog.cancelButton.visible)
            compare(dialog.forceButton.role, "destructive")
            // A rescan while it shows does not change what it says.
            world.ageProcess(4211, 3600)
            rescan()
            compare(dialog.titleText.text, "Close the process on ports 5173, 24678?")
            compare(world.soundsPlayed, 0)
            mouseClick(dialog.cancelButton)
            tryCompare(dialog, "opened", false)
            verify(!world.model.hasPendingKill)
            compare(world.soundsPlayed, 0)
        }

        function test_escapeIsCancel() {
            show()
            world.model.filter = ScannerModel.All
            view.forceActiveFocus()
            verify(world.model.beginClose(5120))
            tryCompare(view.confirmation, "opened", true)
            const scans = world.scanCount
            keyClick(Qt.Key_Escape)
            tryCompare(view.confirmation, "opened", false)
            verify(!world.model.hasPendingKill)
            wait(100)
            compare(world.soundsPlayed, 0)
            compare(world.scanCount, scans)
        }

        function test_buttonsReportTheirOutcome_data() {
            // The fixture's processes carry no identity: nothing is signalled, the failure cue plays and the
            // list is rescanned at once.
            return [
                { tag: "Close (SIGTERM)", button: "closeButton" },
                { tag: "Force quit (SIGKILL)", button: "forceButton" },
            ]
        }

        function test_buttonsReportTheirOutcome(data) {
            show()
            world.model.filter = ScannerModel.All
            verify(world.model.beginClose(4211))
            tryCompare(view.confirmation, "opened", true)
            compare(view.confirmation[data.button].text, data.tag)
            const scans = world.scanCount
            mouseClick(view.confirmation[data.button])
            tryCompare(view.confirmation, "opened", false)
            verify(!world.model.hasPendingKill)
            tryCompare(world, "soundsPlayed", 1)
            tryVerify(() => world.scanCount > scans, 3000)
        }

        // MARK: project sections

        function test_sectionsHaveHeadersWithTheirCounts() {
            show()
            world.model.filter = ScannerModel.All
            world.model.groupByProject = true
            tryVerify(() => visibleChildren("projectHeader").length >= 3)
            const headers = visibleChildren("projectHeader")
            const titles = headers.map(h => h.group.title)
            verify(titles.indexOf("shop") >= 0, titles)
            const shop = headers[titles.indexOf("shop")]
            compare(shop.group.path, "~/work/shop")
            compare(findChild(shop, "headerProcessCount").text, "2 processes")
            compare(findChild(shop, "headerPortCount").text, "5 ports")
            verify(findChild(shop, "headerDot").visible)
            verify(!findChild(shop, "headerRing").visible)
            compare(findChild(shop, "headerTitle").font.family, "Stack Sans Notch")
            compare(findChild(shop, "headerTitle").color, Tovra.text)
            compare(findChild(shop, "headerDot").color, Tovra.palette(shop.group.paletteIndex).accent)
            // The section's rows take its colour for their chips.
            compare(row(4211).chipColors, Tovra.palette(shop.group.paletteIndex))
            compare(row(4211).section, "/home/dev/work/shop")
            // Grouping off: no headers, the window's accent on every chip.
            world.model.groupByProject = false
            tryCompare(view, "showsSections", false)
            wait(50)
            compare(visibleChildren("projectHeader").length, 0)
            compare(row(4211).chipColors, Tovra.accentColors)
        }

        function test_onlyRowsWithoutProjectShowNoHeader() {
            world.useMany(3)
            show()
            world.model.filter = ScannerModel.All
            world.model.groupByProject = true
            tryVerify(() => visibleChildren("projectHeader").length === 3)
            // Every row outside any project: one rootless group, no header.
            world.useFixture()
            rescan()
            world.model.search = "postgres"
            tryCompare(world.model.rows, "onlyLooseGroup", true)
            tryCompare(view, "showsSections", false)
            wait(50)
            compare(visibleChildren("projectHeader").length, 0)
            verify(row(812) !== null)
        }

        // MARK: empty states

        function test_emptyStates_data() {
            return [
                { tag: "no match", scan: "fixture", search: "zzz", filter: ScannerModel.All, link: "",
                  title: "No results for \u201czzz\u201d", detail: "Search by port, process or project.",
                  symbol: "magnifyingglass", action: false },
                { tag: "nothing listening", scan: "nothing", search: "", filter: ScannerModel.All, link: "",
                  title: "Nothing listening", detail: "No process has open TCP ports.", symbol: "checkmark",
                  action: false },
                { tag: "process focus", scan: "fixture", search: "", filter: ScannerModel.Development,
                  link: "tovra-port://show?pid=4242", title: "Nothing listening under PID 4242",
                  detail: "Neither this process nor anything it started has open TCP ports.", symbol: "terminal",
                  action: true },
                { tag: "root folder focus", scan: "nothing", search: "", filter: ScannerModel.Development,
                  link: "tovra-port://show?cwd=/", title: "Nothing listening in /",
                  detail: "No process in this folder has open TCP ports.", symbol: "folder", action: true },
            ]
        }

        function test_emptyStates(data) {
            if (data.scan === "nothing")
                world.useNothing()
            show()
            world.model.filter = data.filter
            world.model.search = data.search
            if (data.link.length > 0)
                verify(world.model.openLink(data.link))
            tryCompare(view.emptyState, "active", true)
            const state = view.emptyState.item
            compare(state.title, data.title)
            compare(state.detail, data.detail)
            compare(state.symbol, data.symbol)
            compare(state.actionButton.visible, data.action)
            compare(state.titleText.font.family, "Stack Sans Notch")
            compare(state.detailText.color, Tovra.text3)
            verify(state.detailText.width <= 300)
            verify(!view.list.visible)
            if (data.action) {
                mouseClick(state.actionButton)
                verify(!world.model.hasFocus)
            }
        }

        function test_onlyHiddenShowAllSwitchesTheFilter() {
            world.useNothing()
            show()
            world.useFixture()
            world.model.search = ""
            world.model.filter = ScannerModel.Development
            // Only the non-development processes of the fixture.
            world.model.search = ""
            rescan()
            world.model.openLink("tovra-port://show?cwd=/opt/sidecar")
            tryCompare(view.emptyState, "active", true)
            const state = view.emptyState.item
            compare(state.title, "No development servers")
            compare(state.detail, "1 other processes are listening: system services and apps.")
            mouseClick(state.actionButton)
            compare(world.model.filter, ScannerModel.All)
            tryCompare(view.emptyState, "active", false)
            verify(view.list.visible)
            // The focus stays: only the filter changed.
            verify(world.model.hasFocus)
        }

        function test_skeletonWhileTheFirstScanRuns_data() {
            return [ { tag: "shimmer", reduce: false }, { tag: "reduce motion", reduce: true } ]
        }

        function test_skeletonWhileTheFirstScanRuns(data) {
            world.setReduceMotion(data.reduce)
            world.scanDelay = 1500
            view = createTemporaryObject(viewComponent, top, {
                model: world.model, appearance: world.appearance, tooltips: world.tooltips,
                width: top.width, height: top.height
            })
            tryCompare(view.skeleton, "active", true)
            verify(!view.emptyState.active)
            const skeleton = view.skeleton.item
            compare(skeleton.Accessible.name, "Scanning ports\u2026")
            compare(skeleton.widths, [[150, 320], [110, 260], [170, 300], [130, 220]])
            compare(skeleton.shimmer.isActive, !data.reduce)
            compare(skeleton.shimmer.sweep.running, !data.reduce)
            if (!data.reduce) {
                const first = skeleton.shimmer.phase
                tryVerify(() => skeleton.shimmer.phase !== first, 1000)
                compare(skeleton.shimmer.bandWidth, skeleton.width / 2)
            } else {
                compare(skeleton.shimmer.phase, 0)
            }
            tryCompare(world, "scanCount", 1, 5000)
            tryCompare(view.skeleton, "active", false)
            // Later scans keep the list on screen, never the skeleton.
            world.model.refresh()
            wait(200)
            compare(view.skeleton.active, false)
        }

        // MARK: the focus bar

        function test_focusBar_data() {
            return [
                { tag: "process", link: "tovra-port://show?pid=4211", symbol: "terminal",
                  description: "Only PID 4211 and the processes it started", path: false },
                { tag: "folder under home", link: "tovra-port://show?cwd=/home/dev/work/shop", symbol: "folder",
                  description: "Only processes in shop", path: "~/work/shop" },
            ]
        }

        function test_focusBar(data) {
            show()
            verify(!view.focusBar.visible)
            world.model.search = "vite"
            verify(world.model.openLink(data.link))
            compare(world.model.search, "")
            tryCompare(view.focusBar, "visible", true)
            compare(findChild(view.focusBar, "focusSymbol").symbol, data.symbol)
            compare(findChild(view.focusBar, "focusDescription").text, data.description)
            compare(findChild(view.focusBar, "focusDescription").color, Tovra.text2)
            compare(findChild(view.focusBar, "focusPath").visible, data.path !== false)
            if (data.path !== false)
                compare(findChild(view.focusBar, "focusPath").text, data.path)
            // With room to spare nothing is shortened.
            const description = findChild(view.focusBar, "focusDescription")
            compare(description.width, description.implicitWidth)
            if (data.path !== false)
                compare(findChild(view.focusBar, "focusPath").width, findChild(view.focusBar, "focusPath").implicitWidth)
            // A malformed link changes nothing.
            verify(!world.model.openLink("tovra-port://show?pid=4211&cwd=/tmp"))
            compare(findChild(view.focusBar, "focusDescription").text, data.description)
            // Escape clears the focus.
            view.forceActiveFocus()
            keyClick(Qt.Key_Escape)
            tryCompare(view.focusBar, "visible", false)
            verify(!world.model.hasFocus)
        }

        function test_focusBarShowAll() {
            show()
            verify(world.model.openLink("tovra-port://show?pid=4211"))
            tryCompare(view.focusBar, "visible", true)
            mouseClick(view.focusBar.showAllButton)
            verify(!world.model.hasFocus)
            tryCompare(view.focusBar, "visible", false)
        }

        function test_escapeWithBothOpenCancelsTheDialogOnly() {
            show()
            world.model.filter = ScannerModel.All
            verify(world.model.openLink("tovra-port://show?pid=4211"))
            verify(world.model.beginClose(4211))
            tryCompare(view.confirmation, "opened", true)
            view.forceActiveFocus()
            keyClick(Qt.Key_Escape)
            tryCompare(view.confirmation, "opened", false)
            verify(world.model.hasFocus)
        }

        // MARK: the live dot's ring

        function test_ringIsDrawnAtItsSteps() {
            world.setReduceMotion(false)
            show()
            world.model.autoRefresh = true
            const dot = findChild(view, "statusDot")
            verify(dot)
            tryCompare(dot, "ringRunning", true)
            const schedule = dot.schedule
            compare(schedule[0][0], 0)
            compare(schedule[0][1], 0)
            compare(schedule[schedule.length - 1][0], Tovra.ping.duration)
            compare(schedule[schedule.length - 1][1], 1)
            for (let i = 1; i < schedule.length; ++i) {
                // Never closer than 33 ms, and each step moves the ring by at most a sixteenth unless the
                // 33 ms held it back.
                verify(schedule[i][0] - schedule[i - 1][0] >= 33 - 0.001, i)
                verify(schedule[i][1] >= schedule[i - 1][1], i)
                const forced = schedule[i][0] - schedule[i - 1][0] <= 33.001
                verify(forced || schedule[i][1] - schedule[i - 1][1] <= 1 / 16 + 0.001, i)
            }
            // About ten redraws a second, not one per display frame.
            verify(schedule.length - 1 <= 20, schedule.length)
            compare(schedule[Math.floor(schedule.length / 2)][1], Tovra.eased(Tovra.ping, schedule[Math.floor(schedule.length / 2)][0] / Tovra.ping.duration))
            // The ring grows and fades as it runs.
            const ring = findChild(view, "statusDotPing")
            tryVerify(() => ring.scale > 1.2 && ring.opacity < 0.9, 2000)
            // Auto off, or reduce motion: no ring and nothing running.
            world.model.autoRefresh = false
            tryCompare(dot, "ringRunning", false)
            world.model.autoRefresh = true
            tryCompare(dot, "ringRunning", true)
            world.setReduceMotion(true)
            tryCompare(dot, "ringRunning", false)
            verify(!ring.visible)
        }
    }
}
