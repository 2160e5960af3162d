import QtQuick
import TovraPort

// The application's single window.
Window {
    id: window

    required property ScannerModel model
    required property AppearanceSettings appearance
    required property TooltipCenter tooltips

    title: qsTranslate("TovraPort", "Tovra port")
    width: 900
    height: 520
    minimumWidth: 720
    minimumHeight: 300
    color: Tovra.bg
    visible: true

    ContentView {
        objectName: "contentView"
        anchors.fill: parent
        model: window.model
        appearance: window.appearance
        tooltips: window.tooltips
    }
}
