import QtQuick
import TovraPort

// The tooltip modifier: asks the window's tooltip centre for its text while the pointer rests on its
// target (the parent unless set). An enabled control's own hover state is followed, so the control keeps
// its hover look; elsewhere, and for disabled controls (which get no hover events), the modifier covers
// the target and tracks the pointer itself. An empty text makes it inert.
Item {
    id: root

    property string text
    property Item target: parent

    // Made once when first shown; the centre only lets the owner that asked last close the tooltip.
    property string identity
    property TooltipCenter center: null
    property Item space: null
    // Controls report their own hover; an item above them would take it from them.
    readonly property bool followsTarget: target !== null && target.enabled && target.hovered !== undefined
    readonly property bool hovered: followsTarget ? target.hovered : hover.hovered
    // A press means the control is being used: its tooltip goes (a menu it opens would cover half of it)
    // and comes back only after the pointer has left and returned.
    readonly property bool pressed: followsTarget && target.pressed === true
    property bool used: false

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

        enabled: !root.followsTarget
    }

    // A leave is handled after the events of the same pointer move, so a neighbour entered in that move
    // has already claimed the tooltip and the leave cannot hide it. The centre keeps that wait: a control in
    // a list's row can be destroyed before it ends, and nothing may call back into it then.
    onHoveredChanged: {
        if (!hovered)
            used = false
        if (text.length === 0)
            return
        if (hovered && !used)
            request()
        else if (!hovered && root.center)
            root.center.dismissSoon(root.identity)
    }

    onPressedChanged: {
        if (!pressed)
            return
        used = true
        dismiss()
    }

    onVisibleChanged: if (!visible) dismiss()

    Component.onCompleted: {
        locateWindow()
        if (center)
            identity = center.newOwnerId()
    }
    Component.onDestruction: dismiss()
}
