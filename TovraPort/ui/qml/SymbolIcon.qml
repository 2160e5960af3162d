import QtQuick
import TovraPort

// One of the window's symbols ("arrow.clockwise", ...) drawn in a colour.
Image {
    id: icon

    property string symbol
    property color color: Tovra.text
    property real size: 14

    // Drawn at whole device pixels, one image pixel to one screen pixel: a resampled icon turns its thin
    // strokes into a faint blur.
    readonly property int devicePixels: Math.ceil(size * Screen.devicePixelRatio)

    width: devicePixels / Screen.devicePixelRatio
    height: devicePixels / Screen.devicePixelRatio
    sourceSize: Qt.size(devicePixels, devicePixels)
    source: symbol.length > 0 ? "image://tovra-icon/" + symbol + "/" + color.toString().slice(1) : ""
    smooth: false
    asynchronous: false
    Accessible.ignored: true
}
