import QtQuick
import TovraPort

// A row tag: icon and text in one of the four tag styles, in a 20-point capsule, with a tooltip. Given less
// than its ideal width, its text ends in an ellipsis.
Rectangle {
    id: tag

    property string text
    property string symbol
    property string tagStyle: "neutral" // "success", "warn", "danger" or "neutral"
    property string tooltip

    readonly property color foreground: tagStyle === "success" ? Tovra.success
        : tagStyle === "warn" ? Tovra.warn
        : tagStyle === "danger" ? Tovra.danger : Tovra.text2

    implicitWidth: icon.width + content.spacing + label.implicitWidth + 14
    implicitHeight: 20
    width: implicitWidth
    height: implicitHeight
    radius: height / 2
    color: tagStyle === "success" ? Tovra.successSoft
        : tagStyle === "warn" ? Tovra.warnSoft
        : tagStyle === "danger" ? Tovra.dangerSoft : "transparent"
    border.width: tagStyle === "neutral" ? 1 : 0
    border.color: Tovra.border
    Accessible.role: Accessible.StaticText
    Accessible.name: text
    Accessible.description: tooltip

    Row {
        id: content

        anchors.centerIn: parent
        spacing: Tovra.gapSmall

        SymbolIcon {
            id: icon

            objectName: "tagIcon"
            anchors.verticalCenter: parent.verticalCenter
            symbol: tag.symbol
            color: tag.foreground
            size: 11
        }
        TovraText {
            id: label

            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, Math.max(0, tag.width - 14 - icon.width - content.spacing))
            elide: Text.ElideRight
            text: tag.text
            font: Tovra.captionMedium
            color: tag.foreground
        }
    }

    Tooltip {
        text: tag.tooltip
    }
}
