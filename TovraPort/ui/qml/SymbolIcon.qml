import QtQuick
import TovraPort

// One of the window's symbols ("arrow.clockwise", ...) drawn in a colour.
Image {
    id: icon

    property string symbol
    property color color: Tovra.text
    property real size: 14

    width: size
    height: size
    sourceSize: Qt.size(Math.ceil(size * Screen.devicePixelRatio), Math.ceil(size * Screen.devicePixelRatio))
    source: symbol.length > 0 ? "image://tovra-icon/" + symbol + "/" + color.toString().slice(1) : ""
    smooth: true
    asynchronous: false
    Accessible.ignored: true
}
