import QtQuick
import TovraPort

// What the list shows while the first scan runs: four grey rows shaped like the real ones (a chip and
// two lines of text), with dividers between them and the shimmer sweeping over them. Accessibility reads
// it as one element, "Scanning ports…".
Rectangle {
    id: skeleton

    // The system's reduce-motion setting; the only input.
    property bool reduceMotion: Tovra.reduceMotion
    // Per row: the widths of the upper and the lower bar.
    readonly property var widths: [[150, 320], [110, 260], [170, 300], [130, 220]]
    readonly property alias shimmer: shimmer

    readonly property real marginLeft: 20
    readonly property real barsLeft: marginLeft + 78 + 14

    color: Tovra.bgElev
    Accessible.role: Accessible.StaticText
    Accessible.name: qsTranslate("TovraPort", "Scanning ports\u2026")

    Shimmer {
        id: shimmer

        isActive: !skeleton.reduceMotion && skeleton.visible
        skeletonWidth: skeleton.width
    }

    // One placeholder: a rounded grey shape that the shimmer lightens where its band passes.
    component Shape: Rectangle {
        id: shape

        // The shape's left edge in the skeleton's coordinates.
        property real originX: 0
        property color base: Tovra.bgSunken
        readonly property real sweepLeft: shimmer.stop(originX, width, shimmer.bandLeft)
        readonly property real sweepCentre: shimmer.stop(originX, width, shimmer.bandCentre)
        readonly property real sweepRight: shimmer.stop(originX, width, shimmer.bandLeft + shimmer.bandWidth)

        radius: 4
        color: base
        Accessible.ignored: true
        gradient: shimmer.isActive ? sweep : null

        Gradient {
            id: sweep

            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: shimmer.colorAt(shape.base, shape.originX) }
            GradientStop { position: shape.sweepLeft; color: shimmer.colorAt(shape.base, shape.originX + shape.sweepLeft * shape.width) }
            GradientStop { position: shape.sweepCentre; color: shimmer.colorAt(shape.base, shape.originX + shape.sweepCentre * shape.width) }
            GradientStop { position: shape.sweepRight; color: shimmer.colorAt(shape.base, shape.originX + shape.sweepRight * shape.width) }
            GradientStop { position: 1; color: shimmer.colorAt(shape.base, shape.originX + shape.width) }
        }
    }

    Column {
        id: rows

        x: skeleton.marginLeft
        y: 10
        width: Math.max(0, skeleton.width - 2 * skeleton.marginLeft)
        spacing: 0
        Accessible.ignored: true

        Repeater {
            model: 4

            Column {
                id: entry

                required property int index

                width: rows.width
                spacing: 0

                Item {
                    objectName: "skeletonRow"
                    width: parent.width
                    // The bars' column (2 + 12 + 7 + 9) is taller than the chip.
                    height: 11 + 30 + 11

                    Shape {
                        objectName: "skeletonChip"
                        y: 11
                        width: 58
                        height: 24
                        originX: skeleton.marginLeft
                    }
                    Shape {
                        objectName: "skeletonUpperBar"
                        x: skeleton.barsLeft - skeleton.marginLeft
                        y: 11 + 2
                        width: skeleton.widths[entry.index][0]
                        height: 12
                        originX: skeleton.barsLeft
                    }
                    Shape {
                        objectName: "skeletonLowerBar"
                        x: skeleton.barsLeft - skeleton.marginLeft
                        y: 11 + 2 + 12 + 7
                        width: skeleton.widths[entry.index][1]
                        height: 9
                        originX: skeleton.barsLeft
                    }
                }
                Shape {
                    objectName: "skeletonDivider"
                    visible: entry.index < 3
                    width: parent.width
                    height: 1
                    radius: 0
                    base: Tovra.border
                    originX: skeleton.marginLeft
                }
            }
        }
    }
}
