import QtQuick
import TovraPort

// Draws a shadow pair behind a rounded shape of this item's size: the dark list in dark appearance, the
// light list otherwise, each layer a soft copy of the shape at the layer's offset and radius. Each layer is
// a pre-rendered image stretched as a nine-patch, which every scene-graph renderer draws (the software one
// draws no shader effects) and which costs nothing once on screen.
Item {
    id: root

    property TovraShadowPair shadow: Tovra.noShadow
    // Corner radius of the shape the shadow belongs to.
    property real cornerRadius: 0

    readonly property var layers: shadow ? (Tovra.dark ? shadow.dark : shadow.light) : []
    // A corner never larger than the shape allows, so the nine-patch's fixed edges always fit.
    readonly property real corner: Math.max(0, Math.min(cornerRadius, width / 2, height / 2))

    Repeater {
        model: root.layers

        BorderImage {
            required property var modelData
            readonly property int extent: modelData.extent
            readonly property int edge: extent + Math.ceil(root.corner)

            x: modelData.x - extent
            y: modelData.y - extent
            width: root.width + 2 * extent
            height: root.height + 2 * extent
            border.left: edge
            border.right: edge
            border.top: edge
            border.bottom: edge
            source: "image://tovra-shadow/" + modelData.radius + "/" + root.corner + "/"
                    + modelData.color.toString().slice(1)
            smooth: true
            cache: true
        }
    }
}
