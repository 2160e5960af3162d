import QtQuick
import TovraPort

// The tooltip modifier: covers its target (the parent unless set) and asks the window's tooltip centre
// for its text while the pointer rests on it. Being an item of its own, it also serves disabled controls,
// which receive no hover events themselves. An empty text makes it inert.
Item {
    id: root

    property string text
    property Item target: parent

    // Made once when first shown; the centre only lets the owner that asked last close the tooltip.
    property string identity
    property TooltipCenter center: null
    property Item space: null
    readonly property bool hovered: hover.hovered

    anchors.fill: target

    function locateWindow() {
        for (let item = root.parent; item; item = item.parent) {
            if (item.tovraTooltipCenter !== undefined) {
                root.center = item.tovraTooltipCenter
                root.space = item
                return
            }
        }
    }

    // The control's frame in the window's tooltip space ("tovra-port.window").
    function frame() {
        return root.mapToItem(root.space, 0, 0, root.width, root.height)
    }

    function request() {
        if (!root.center || root.text.length === 0)
            return
        root.center.request(root.text, root.frame(), root.identity)
    }

    function dismiss() {
        if (root.center)
            root.center.dismiss(root.identity)
    }

    HoverHandler {
        id: hover

        onHoveredChanged: {
            if (root.text.length === 0)
                return
            if (hovered)
                root.request()
            else
                root.dismiss()
        }
    }

    onVisibleChanged: if (!visible) dismiss()

    Component.onCompleted: {
        locateWindow()
        if (center)
            identity = center.newOwnerId()
    }
    Component.onDestruction: dismiss()
}
