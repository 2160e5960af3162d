import QtQuick
import QtTest
import TovraPort
import TovraPort.Testing

// The window's own tooltips: the delay, switching between controls, leaving, disappearing controls and
// the bubble's look and placement.
Item {
    id: top

    width: 900
    height: 600

    Component { id: worldComponent; TestWorld {} }
    Component { id: viewComponent; ContentView {} }

    TestCase {
        name: "Tooltips"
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
            world.model.filter = ScannerModel.All
            world.model.groupByProject = false
            view = createTemporaryObject(viewComponent, top, {
                model: world.model, appearance: world.appearance, tooltips: world.tooltips,
                width: top.width, height: top.height
            })
            tryCompare(world, "scanCount", 1, 5000)
            world.model.autoRefresh = false
            mouseMove(view, view.width / 2, view.height - 3)
        }

        function row(pid) {
            const rows = view.list.contentItem.children
            for (let i = 0; i < rows.length; ++i)
                if (rows[i].pid === pid && rows[i].visible)
                    return rows[i]
            return null
        }

        function rowNow(pid) {
            tryVerify(() => row(pid) !== null, 2000, "row " + pid)
            return row(pid)
        }

        function hover(item) { mouseMove(item, item.width / 2, item.height / 2) }

        // Opening the options menu takes its button's tooltip away, and it stays away while the menu is open.
        function test_aControlInUseShowsNoTooltip() {
            const button = view.toolbar.optionsButton
            hover(button)
            tryCompare(world.tooltips, "text", "Sorting, appearance and sounds", 1000)
            mouseClick(button)
            tryCompare(view.toolbar.optionsMenu, "opened", true)
            compare(world.tooltips.text, "")
            wait(600)
            compare(world.tooltips.text, "")
            view.toolbar.optionsMenu.close()
            tryCompare(view.toolbar.optionsMenu, "visible", false)
            // Back after the pointer has left and returned.
            mouseMove(view, view.width / 2, view.height - 3)
            hover(button)
            tryCompare(world.tooltips, "text", "Sorting, appearance and sounds", 1000)
            mouseMove(view, view.width / 2, view.height - 3)
        }

        function test_shortHoverShowsNothing() {
            hover(view.toolbar.autoButton)
            wait(200)
            mouseMove(view, view.width / 2, view.height - 3)
            wait(200)
            compare(world.tooltips.text, "")
        }

        function test_hoverShowsAfterTheDelay() {
            const start = Date.now()
            hover(view.toolbar.autoButton)
            tryCompare(world.tooltips, "text", "Rescan every 5 seconds", 1000)
            const delay = Date.now() - start
            verify(delay >= 240, "shown after " + delay + " ms")
            wait(300)
            compare(world.tooltips.text, "Rescan every 5 seconds")
            // The bubble: Geist 12.5 in the text colour on the elevated fill, one line.
            tryCompare(view.tooltipBubble, "opacity", 1, 1000)
            const text = findChild(view.tooltipBubble, "tooltipBubbleText")
            compare(text.text, "Rescan every 5 seconds")
            compare(text.color, Tovra.text)
            compare(text.lineCount, 1)
            compare(findChild(view.tooltipBubble, "tooltipBubbleFace").color, Tovra.bgElev)
            compare(findChild(view.tooltipBubble, "tooltipBubbleFace").border.color, Tovra.borderStrong)
            // The toolbar is at the top: no room above, so the bubble sits 6 points below the control.
            const button = view.toolbar.autoButton.mapToItem(view, 0, 0, view.toolbar.autoButton.width,
                                                             view.toolbar.autoButton.height)
            compare(view.tooltipBubble.y, button.y + button.height + 6)
            compare(view.tooltipBubble.x + view.tooltipBubble.width / 2, button.x + button.width / 2)
        }

        function test_movingToANeighbourSwitchesAtOnce() {
            hover(view.toolbar.autoButton)
            tryCompare(world.tooltips, "text", "Rescan every 5 seconds", 1000)
            hover(view.toolbar.optionsButton)
            compare(world.tooltips.text, "Sorting, appearance and sounds")
            wait(100)
            compare(world.tooltips.text, "Sorting, appearance and sounds")
        }

        function test_leavingForAControlWithoutTooltipHides() {
            hover(view.toolbar.autoButton)
            tryCompare(world.tooltips, "text", "Rescan every 5 seconds", 1000)
            hover(view.toolbar.searchField)
            // The leave is handled once the pointer move is done.
            tryCompare(world.tooltips, "text", "", 200)
            tryCompare(view.tooltipBubble, "visible", false, 1000)
        }

        function test_disabledControlsHaveTooltips() {
            hover(rowNow(812).chip)
            tryCompare(world.tooltips, "text", "Port 5432 does not speak HTTP", 1000)
            hover(rowNow(812).openButton)
            compare(world.tooltips.text, "No port on this process speaks HTTP")
        }

        function test_longTooltipWraps() {
            hover(rowNow(6001).chip)
            tryCompare(world.tooltips, "text", "Open http://localhost:3001", 1000)
            const tag = findChild(row(6001), "provenanceTag")
            hover(tag)
            const text = findChild(view.tooltipBubble, "tooltipBubbleText")
            tryCompare(text, "text", tag.tooltip, 1000)
            verify(tag.tooltip.length >= 47)
            verify(text.width <= 290)
            verify(text.lineCount > 1)
        }

        function test_rightEdgeKeepsEightPoints() {
            hover(rowNow(4211).killButton)
            tryCompare(world.tooltips, "text", "Close the process and free its ports", 1000)
            tryCompare(view.tooltipBubble, "opacity", 1, 1000)
            verify(view.tooltipBubble.x + view.tooltipBubble.width <= view.width - 8)
            // Room above the row: the bubble sits above its control.
            const kill = row(4211).killButton.mapToItem(view, 0, 0)
            compare(view.tooltipBubble.y + view.tooltipBubble.height, kill.y - 6)
        }

        function test_rowRemovedWhileItsTooltipShows() {
            hover(rowNow(5120).chip)
            tryCompare(world.tooltips, "text", "Open http://localhost:3000", 1000)
            world.useNothing()
            world.model.refresh()
            tryCompare(world, "scanCount", 2, 3000)
            tryCompare(world.tooltips, "text", "", 1000)
        }
    }
}
