import QtQuick
import TovraPort

// The window's one tooltip bubble, placed by the centre's rules inside a layer of `layerSize`: centred
// above its control, below it when there is no room above, 8 points from every window edge where it fits.
Item {
    id: bubble

    property string text
    property rect anchor
    property size layerSize
    property TooltipCenter center: null

    readonly property bool wraps: center ? center.wraps(text) : text.length >= 47
    readonly property point position: center
        ? center.bubblePosition(anchor, Qt.size(width, height), layerSize)
        : Qt.point(8, 8)

    objectName: "tooltipBubble"
    x: position.x
    y: position.y
    width: label.width + 18
    height: label.height + 12

    TovraShadow {
        anchors.fill: parent
        cornerRadius: 8
        shadow: Tovra.shadow2
    }
    Rectangle {
        objectName: "tooltipBubbleFace"
        anchors.fill: parent
        radius: 8
        color: Tovra.bgElev
        border.width: 1
        border.color: Tovra.borderStrong
    }
    TovraText {
        id: label

        objectName: "tooltipBubbleText"
        x: 9
        y: 6
        width: bubble.wraps ? Math.min(implicitWidth, 290) : implicitWidth
        text: bubble.text
        font: Tovra.body
        color: Tovra.text
        horizontalAlignment: Text.AlignLeft
        wrapMode: bubble.wraps ? Text.Wrap : Text.NoWrap
        maximumLineCount: bubble.wraps ? 1000 : 1
    }
}
