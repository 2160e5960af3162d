import QtQuick
import Qt5Compat.GraphicalEffects
import TovraPort

// Draws a shadow pair behind a rounded shape of this item's size: the dark list in dark appearance, the
// light list otherwise, each layer a soft copy of the shape at the layer's offset and radius.
Item {
    id: root

    property TovraShadowPair shadow: Tovra.noShadow
    // Corner radius of the shape the shadow belongs to.
    property real cornerRadius: 0

    readonly property var layers: shadow ? (Tovra.dark ? shadow.dark : shadow.light) : []

    Repeater {
        model: root.layers

        RectangularGlow {
            required property var modelData

            x: modelData.x
            y: modelData.y
            width: root.width
            height: root.height
            // A layer's radius is its blur radius; the glow reaches about twice that past the edge.
            glowRadius: Math.max(0.5, modelData.radius * 2)
            spread: modelData.radius < 1 ? 1 : 0
            color: modelData.color
            cornerRadius: root.cornerRadius + glowRadius
        }
    }
}
