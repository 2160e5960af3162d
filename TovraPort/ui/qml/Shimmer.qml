import QtQuick
import TovraPort

// The light that sweeps over the skeleton rows while the first scan runs: a band half as wide as the
// skeleton, clear → Tovra.bgHover → clear, moving from just left of the skeleton to just right of it in
// 1.3 seconds, again and again. It lightens only the skeleton's shapes: each shape asks `colorAt(x)` for
// its fill along its width, so the band is clipped to the shapes exactly, rounded corners included.
QtObject {
    id: shimmer

    // False with reduce motion on: no band and no animation.
    property bool isActive: true
    property real phase: 0
    // The skeleton's width: the band's path and its own width follow from it.
    property real skeletonWidth: 0

    readonly property real bandWidth: skeletonWidth / 2
    readonly property real bandLeft: (skeletonWidth + bandWidth) * phase - bandWidth
    readonly property real bandCentre: bandLeft + bandWidth / 2

    // Every repetition starts again from the left.
    property NumberAnimation sweep: NumberAnimation {
        target: shimmer
        property: "phase"
        from: 0
        to: 1
        duration: 1300
        easing.type: Easing.Linear
        loops: Animation.Infinite
        running: shimmer.isActive
        onRunningChanged: if (!running) shimmer.phase = 0
    }

    // The band's strength at a point of the skeleton, 0 outside the band, 1 at its centre.
    function strength(x) {
        if (!isActive || bandWidth <= 0)
            return 0
        return Math.max(0, 1 - Math.abs(x - bandCentre) / (bandWidth / 2))
    }

    // The colour of a skeleton shape filled with `base` at a point of the skeleton.
    function colorAt(base, x) {
        const light = Tovra.bgHover
        return Qt.tint(base, Qt.rgba(light.r, light.g, light.b, light.a * strength(x)))
    }

    // Where along a shape that starts at `left` and is `width` wide the band's left edge, centre and right
    // edge fall, as gradient positions clamped to the shape.
    function stop(left, width, x) {
        return width > 0 ? Math.max(0, Math.min(1, (x - left) / width)) : 0
    }
}
