import QtQuick
import QtTest
import TovraPort
import TovraPort.Testing

// The rows' derived texts and tags over the fixed scan, and what their controls do.
Item {
    id: top

    width: 1100
    height: 1600

    Component { id: worldComponent; TestWorld {} }
    Component { id: viewComponent; ContentView {} }

    TestCase {
        name: "ServiceRow"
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
            world.model.filter = ScannerModel.All
            world.model.groupByProject = false
            view = createTemporaryObject(viewComponent, top, {
                model: world.model, appearance: world.appearance, tooltips: world.tooltips,
                width: top.width, height: top.height
            })
            tryCompare(world, "scanCount", 1, 5000)
            world.model.autoRefresh = false
            // The scripted HTTP answers arrive just after the scan.
            tryVerify(() => row(4211) && row(4211).contextLine.indexOf("HTTP 200") >= 0, 3000)
            tryVerify(() => row(9911) !== null, 2000)
        }

        function row(pid) {
            const rows = view.list.contentItem.children
            for (let i = 0; i < rows.length; ++i)
                if (rows[i].pid === pid && rows[i].visible)
                    return rows[i]
            return null
        }

        function part(pid, name) {
            const found = findChild(row(pid), name)
            verify(found, pid + " " + name)
            return found
        }

        function test_processAndContextLines_data() {
            return [
                { tag: "vite", pid: 4211,
                  process: "node /home/dev/work/shop/node_modules/.bin/vite --port 5173  \u00b7  PID 4211  \u00b7  up 12m 34s",
                  context: "~/work/shop/web  \u00b7  \u201c\u2068Shop \u2014 storefront\u2069\u201d  \u00b7  HTTP 200" },
                { tag: "next, title and server", pid: 5120,
                  process: "node /home/dev/work/dashboard/node_modules/.bin/next dev  \u00b7  PID 5120  \u00b7  up 3h 12m",
                  context: "~/work/dashboard  \u00b7  \u201cDashboard\u201d  \u00b7  HTTP 200  \u00b7  Next.js" },
                { tag: "answer without title", pid: 6001,
                  process: "ruby bin/rails server -p 3001  \u00b7  PID 6001  \u00b7  up 12m 34s",
                  context: "~/work/billing  \u00b7  HTTP 302  \u00b7  Puma" },
                { tag: "answer without title or server", pid: 7420,
                  process: "node /home/dev/work/edge/node_modules/.bin/wrangler dev  \u00b7  PID 7420  \u00b7  up 12m 34s",
                  context: "~/work/edge  \u00b7  HTTP 404" },
                { tag: "empty command line, no uptime, no folder", pid: 1500,
                  process: "ollama  \u00b7  PID 1500", context: "" },
                { tag: "no folder, no answer", pid: 812,
                  process: "/usr/lib/postgresql/15/bin/postgres -D /var/lib/postgresql/15/main  \u00b7  PID 812  \u00b7  up 2d 5h",
                  context: "" },
            ]
        }

        function test_processAndContextLines(data) {
            compare(part(data.pid, "processLine").text, data.process)
            compare(part(data.pid, "processLine").font.family, "Geist Mono")
            compare(part(data.pid, "processLine").color, Tovra.text2)
            compare(part(data.pid, "contextLine").visible, data.context.length > 0)
            if (data.context.length > 0) {
                compare(part(data.pid, "contextLine").text, data.context)
                compare(part(data.pid, "contextLine").color, Tovra.text3)
            }
        }

        function test_twoLineRowIsShorter() {
            verify(row(1500).height < row(4211).height)
        }

        function test_groupedRowShowsPathInProject() {
            world.model.groupByProject = true
            tryVerify(() => row(4211) && row(4211).contextLine.indexOf("web  \u00b7") === 0, 2000)
        }

        function test_tags_data() {
            return [
                { tag: "safe, launched, open session", pid: 4211, label: "Vite", safety: "safe", safetyStyle: "success",
                  safetySymbol: "checkmark.shield", provenance: "claude", provenanceStyle: "neutral",
                  forgotten: false, exposed: false },
                { tag: "forgotten", pid: 5120, label: "Next.js (dev)", safety: "safe", safetyStyle: "success",
                  safetySymbol: "checkmark.shield", provenance: "", forgotten: true, exposed: false },
                { tag: "session ended", pid: 6001, label: "Rails", safety: "safe", safetyStyle: "success",
                  safetySymbol: "checkmark.shield", provenance: "codex, session ended", provenanceStyle: "warn",
                  forgotten: false, exposed: false },
                { tag: "exposed", pid: 7002, label: "python -m http.server", safety: "safe", safetyStyle: "success",
                  safetySymbol: "checkmark.shield", provenance: "", forgotten: false, exposed: true },
                { tag: "caution", pid: 812, label: "PostgreSQL", safety: "take care", safetyStyle: "warn",
                  safetySymbol: "exclamationmark.triangle", provenance: "", forgotten: true, exposed: false },
                { tag: "system", pid: 640, label: "sshd", safety: "don't close", safetyStyle: "danger",
                  safetySymbol: "hand.raised.fill", provenance: "", forgotten: false, exposed: true },
                { tag: "unknown", pid: 9911, label: "sidecar", safety: "unclassified", safetyStyle: "neutral",
                  safetySymbol: "questionmark.circle", provenance: "", forgotten: false, exposed: false },
            ]
        }

        function test_tags(data) {
            compare(part(data.pid, "rowLabel").text, data.label)
            compare(part(data.pid, "rowLabel").font.weight, Font.DemiBold)
            const safety = part(data.pid, "safetyTag")
            compare(safety.text, data.safety)
            compare(safety.tagStyle, data.safetyStyle)
            compare(safety.symbol, data.safetySymbol)
            compare(safety.height, 20)
            const provenance = part(data.pid, "provenanceTag")
            compare(provenance.visible, data.provenance.length > 0)
            if (data.provenance.length > 0) {
                compare(provenance.text, data.provenance)
                compare(provenance.tagStyle, data.provenanceStyle)
            }
            compare(part(data.pid, "forgottenTag").visible, data.forgotten)
            compare(part(data.pid, "exposedTag").visible, data.exposed)
        }

        function test_tagColours() {
            compare(part(812, "safetyTag").color, Tovra.warnSoft)
            compare(part(812, "safetyTag").foreground, Tovra.warn)
            compare(part(640, "exposedTag").color, Tovra.dangerSoft)
            compare(part(9911, "safetyTag").color, Qt.rgba(0, 0, 0, 0))
            compare(part(9911, "safetyTag").border.color, Tovra.border)
            compare(part(9911, "safetyTag").border.width, 1)
        }

        function test_tagTooltips() {
            compare(part(5120, "forgottenTag").tooltip, "Running for 3h 12m")
            compare(part(7002, "exposedTag").tooltip, "Listening on every interface, not just localhost")
            compare(part(4211, "provenanceTag").tooltip, "Launched by claude in shop.")
            compare(part(6001, "provenanceTag").tooltip,
                    "Launched by codex in billing. Its session has ended, so nothing is watching this process.")
            verify(part(640, "safetyTag").tooltip.length > 0)
        }

        function test_extraPorts_data() {
            return [
                { tag: "two sockets", pid: 4211, chip: 5173, pills: [24678], more: "" },
                { tag: "three sockets", pid: 7311, chip: 6006, pills: [6007, 6008], more: "" },
                { tag: "four sockets", pid: 7420, chip: 8787, pills: [8788, 8789], more: "+1 more" },
                { tag: "five sockets", pid: 6001, chip: 3001, pills: [3002, 3035], more: "+2 more" },
                { tag: "one socket", pid: 5120, chip: 3000, pills: [], more: "" },
            ]
        }

        function test_extraPorts(data) {
            compare(row(data.pid).chip.port, data.chip)
            const extra = part(data.pid, "extraPorts")
            compare(extra.visible, data.pills.length > 0)
            const shown = []
            for (let i = 0; i < extra.children.length; ++i)
                if (extra.children[i].pill)
                    shown.push(extra.children[i].port)
            compare(shown, data.pills)
            compare(part(data.pid, "moreText").visible, data.more.length > 0)
            if (data.more.length > 0) {
                compare(part(data.pid, "moreText").text, data.more)
                compare(part(data.pid, "moreText").color, Tovra.text3)
            }
        }

        // At the window's narrowest a long launched-by agent shortens before the label vanishes, and the
        // tags and pills stay clear of the actions, which keep their place.
        function test_narrowRowKeepsLabelAndActions() {
            world.setAgent(6001, "a-long-coding-agent-name-from-somebody-s-own-wrapper-script")
            world.model.refresh()
            tryCompare(world, "scanCount", 2, 5000)
            view.width = 720
            tryVerify(() => row(6001) && part(6001, "provenanceTag").text.indexOf("a-long-coding") === 0, 2000)
            waitForRendering(view)
            const rails = row(6001)
            const label = part(6001, "rowLabel")
            verify(label.width >= Math.min(label.implicitWidth, rails.labelMinimumWidth), "label " + label.width)
            const provenance = part(6001, "provenanceTag")
            verify(provenance.width < provenance.implicitWidth, "agent " + provenance.width)
            compare(rails.openButton.mapToItem(view, 0, 0).x, row(812).openButton.mapToItem(view, 0, 0).x)
            const actions = rails.openButton.mapToItem(rails, 0, 0).x
            for (const name of ["provenanceTag", "extraPorts", "moreText"]) {
                const item = part(6001, name)
                const right = item.mapToItem(rails, item.width, 0).x
                verify(right <= actions - 14, name + " ends at " + right + ", the actions start at " + actions)
            }
        }

        function test_chipsAndTheirTooltips() {
            const http = row(4211).chip
            compare(http.canOpen, true)
            compare(http.tooltip, "Open http://localhost:5173")
            compare(http.face.color, Tovra.accentColors.soft)
            const postgres = row(812).chip
            compare(postgres.canOpen, false)
            compare(postgres.tooltip, "Port 5432 does not speak HTTP")
            compare(postgres.face.color, Tovra.bgSunken)
            compare(row(812).openButton.enabled, false)
            compare(row(812).openTooltip, "No port on this process speaks HTTP")
            compare(row(4211).openTooltip, "Open http://localhost:5173")
        }

        function test_killEmphasisAndTooltip() {
            compare(row(640).killButton.emphasis, "quiet")
            compare(row(640).killTooltip, part(640, "safetyTag").tooltip)
            compare(row(4211).killButton.emphasis, "normal")
            compare(row(4211).killTooltip, "Close the process and free its ports")
            compare(row(4211).killButton.fill, Tovra.dangerSoft)
            compare(row(640).killButton.fill, Qt.rgba(0, 0, 0, 0))
            compare(row(640).killButton.outline, Qt.alpha(Tovra.danger, 0.3))
            compare(row(812).openButton.fill, Tovra.bgSunken)
            compare(row(812).openButton.foreground, Tovra.text3)
        }

        function test_actions() {
            mouseClick(row(4211).chip)
            compare(world.openedUrls[world.openedUrls.length - 1], "http://localhost:5173")
            mouseClick(row(5120).openButton)
            compare(world.openedUrls[world.openedUrls.length - 1], "http://localhost:3000")
            // A non-HTTP chip cannot be pressed.
            const opened = world.openedUrls.length
            mouseClick(row(812).chip)
            compare(world.openedUrls.length, opened)
            // Kill only captures the process for the confirmation.
            mouseClick(row(7002).killButton)
            compare(world.model.hasPendingKill, true)
            compare(world.model.pendingKillPid, 7002)
        }

        function test_contextMenu() {
            mouseClick(row(812), 700, 10, Qt.RightButton)
            const menu = view.rowMenu
            tryCompare(menu, "opened", true)
            compare(menu.pid, 812)
            compare(findChild(menu, "menuOpen").enabled, false)
            compare(findChild(menu, "menuReveal").enabled, false)
            compare(findChild(menu, "menuClose").text, "Close process\u2026")
            // The longest title has as much room on its right as on its left.
            const longest = findChild(menu, "menuReveal")
            const label = findChild(longest, "menuItemLabel")
            const left = label.mapToItem(longest, 0, 0).x
            const right = longest.width - left - label.width
            verify(Math.abs(left - right) <= 1, "left " + left + ", right " + right)
            verify(left <= 14, "left " + left)
            findChild(menu, "menuCopy").triggered()
            verify(world.clipboard.indexOf("PostgreSQL\nPorts: 5432\nPID: 812") === 0)
            menu.close()
            tryCompare(menu, "visible", false)
            // Over the chip as well.
            mouseClick(row(4211).chip, 5, 5, Qt.RightButton)
            tryCompare(menu, "opened", true)
            compare(findChild(menu, "menuOpen").enabled, true)
            compare(findChild(menu, "menuReveal").enabled, true)
            findChild(menu, "menuReveal").triggered()
            compare(world.revealed[world.revealed.length - 1], "/home/dev/work/shop/web")
            menu.close()
        }

        function test_buttonsFollowHoverAndPress() {
            const open = row(4211).openButton
            compare(open.fill, Tovra.accentColors.soft)
            mouseMove(open, open.width / 2, open.height / 2)
            tryCompare(open, "isHovering", true)
            compare(open.fill, Tovra.accentColors.accent)
            compare(open.foreground, Tovra.accentColors.onAccent)
            compare(open.glowing, true)
            mousePress(open)
            compare(open.fill, Tovra.accentColors.accent2)
            tryCompare(open, "scale", 0.97, 1000)
            mouseRelease(open)
            world.setReduceMotion(true)
            mousePress(open)
            compare(open.scale, 1)
            mouseRelease(open)
            mouseMove(view, 2, view.height - 2)
        }

        function test_hiddenListenerRowHasNoPidAndNoKill() {
            world.addHiddenListener(5433, "bea")
            world.model.refresh()
            tryCompare(world, "scanCount", 2, 5000)
            let hidden = null
            tryVerify(() => {
                const rows = view.list.contentItem.children
                for (let i = 0; i < rows.length; ++i)
                    if (rows[i].processHidden && rows[i].visible && rows[i].chipPort === 5433)
                        hidden = rows[i]
                return hidden !== null
            }, 3000)
            compare(hidden.pid, undefined)
            compare(findChild(hidden, "rowLabel").text, "process hidden")
            compare(findChild(hidden, "processLine").text, "bea  \u00B7  127.0.0.1")
            compare(hidden.labelTooltip, "Another user's process: only bea or root can close it")
            verify(!hidden.killButton.visible)
            verify(hidden.openButton.visible)
            verify(row(4211).killButton.visible)
        }
    }
}
