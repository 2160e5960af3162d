import QtQuick
import QtQuick.Layouts
import TovraPort

// One listening process in the list: the port chip, the name with its tags and extra ports, the command
// line, the folder with the HTTP answer, and the Open and Kill buttons. Every fact and text comes from the
// row's model roles; the row only lays them out and hands its actions back to the window. A listener whose
// process the scan may not see has no pid, no Kill and no menu: there is nothing of a process to act on.
Item {
    id: row

    required property int index
    required property var pid  // undefined for a hidden process
    required property bool processHidden
    required property int primaryPort
    required property string label
    required property string labelTooltip
    required property string processLine
    required property string contextLine
    required property bool hasChip
    required property int chipPort
    required property bool chipCanOpen
    required property string chipTooltip
    required property var extraPorts
    required property string extraMoreText
    required property string safety
    required property string safetyTag
    required property string safetyExplanation
    required property bool hasProvenance
    required property string provenanceTag
    required property bool provenanceEnded
    required property string provenanceDescription
    required property bool showsForgotten
    required property string forgottenTooltip
    required property bool exposed
    required property bool hasPrimarySocket
    required property string openTooltip
    required property bool killQuiet
    required property string killTooltip
    required property int chipPaletteIndex
    required property bool hasWorkingDirectory

    // The palette of the chip and pills: the project group's, or the window's accent (index -1).
    readonly property TovraAccentColors chipColors: chipPaletteIndex < 0 ? Tovra.accentColors
                                                                        : Tovra.palette(chipPaletteIndex)
    // The row's section: its project root, "" for the processes of no project (or with grouping off).
    readonly property string section: ListView.section
    readonly property alias chip: chip
    readonly property alias openButton: openButton
    readonly property alias killButton: killButton

    signal openPort(int port)
    signal open()
    signal kill()
    signal menuRequested(point position)

    implicitHeight: layout.implicitHeight + 14
    Accessible.role: Accessible.ListItem
    Accessible.name: label

    // How narrow the label may become before the tags beside it give way: a few letters and the ellipsis.
    readonly property real labelMinimumWidth: 72

    // Safety level to tag style and symbol, one to one.
    readonly property var safetyStyles: ({ safe: "success", caution: "warn", risky: "danger", unknown: "neutral" })
    readonly property var safetySymbols: ({
        safe: "checkmark.shield", caution: "exclamationmark.triangle",
        risky: "hand.raised.fill", unknown: "questionmark.circle"
    })

    RowLayout {
        id: layout

        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.leftMargin: Tovra.rowInset
        anchors.rightMargin: Tovra.rowInset
        anchors.topMargin: 7
        spacing: 14

        Item {
            Layout.preferredWidth: 78
            Layout.minimumWidth: 78
            Layout.alignment: Qt.AlignTop
            implicitHeight: chip.implicitHeight

            PortButton {
                id: chip

                objectName: "chip"
                visible: row.hasChip
                port: row.chipPort
                canOpen: row.chipCanOpen
                tooltip: row.chipTooltip
                colors: row.chipColors
                onOpenPort: (port) => row.openPort(port)
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            spacing: 3

            // At narrow widths the label gives way first, down to a few letters and its ellipsis, then the
            // launched-by tag shortens its agent; what still does not fit is cut at the column's edge, so
            // nothing is drawn over the actions.
            Item {
                id: header

                readonly property real labelWidth: Math.min(rowLabel.implicitWidth,
                                                            Math.max(row.labelMinimumWidth,
                                                                     width - tags.anchors.leftMargin - tags.implicitWidth))

                Layout.fillWidth: true
                implicitHeight: Math.max(rowLabel.implicitHeight, tags.implicitHeight)

                TovraText {
                    id: rowLabel

                    objectName: "rowLabel"
                    anchors.verticalCenter: parent.verticalCenter
                    width: header.labelWidth
                    text: row.label
                    font: Tovra.rowTitle
                    color: Tovra.text
                    elide: Text.ElideRight

                    Tooltip {
                        text: row.labelTooltip
                    }
                }
                RowLayout {
                    id: tags

                    objectName: "tags"
                    anchors.left: rowLabel.right
                    anchors.leftMargin: Tovra.gapLarge
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.min(implicitWidth, Math.max(0, header.width - rowLabel.width - anchors.leftMargin))
                    clip: true
                    spacing: Tovra.gapLarge

                    Tag {
                        objectName: "safetyTag"
                        Layout.minimumWidth: implicitWidth
                        text: row.safetyTag
                        symbol: row.safetySymbols[row.safety] || "questionmark.circle"
                        tagStyle: row.safetyStyles[row.safety] || "neutral"
                        tooltip: row.safetyExplanation
                    }
                    Tag {
                        objectName: "provenanceTag"
                        // The one tag with an open-ended text; the layout shrinks only what fills.
                        Layout.fillWidth: true
                        Layout.maximumWidth: implicitWidth
                        Layout.minimumWidth: Math.min(implicitWidth, row.labelMinimumWidth)
                        visible: row.hasProvenance
                        text: row.provenanceTag
                        symbol: "terminal"
                        tagStyle: row.provenanceEnded ? "warn" : "neutral"
                        tooltip: row.provenanceDescription
                    }
                    Tag {
                        objectName: "forgottenTag"
                        Layout.minimumWidth: implicitWidth
                        visible: row.showsForgotten
                        text: qsTranslate("TovraPort", "forgotten")
                        symbol: "clock"
                        tagStyle: "warn"
                        tooltip: row.forgottenTooltip
                    }
                    Tag {
                        objectName: "exposedTag"
                        Layout.minimumWidth: implicitWidth
                        visible: row.exposed
                        text: qsTranslate("TovraPort", "exposed")
                        symbol: "antenna.radiowaves.left.and.right"
                        tagStyle: "danger"
                        tooltip: qsTranslate("TovraPort", "Listening on every interface, not just localhost")
                    }
                    Row {
                        objectName: "extraPorts"
                        Layout.minimumWidth: implicitWidth
                        visible: row.extraPorts.length > 0
                        spacing: Tovra.gapSmall

                        Repeater {
                            model: row.extraPorts

                            PortButton {
                                required property var modelData

                                anchors.verticalCenter: parent.verticalCenter
                                pill: true
                                port: modelData.port
                                canOpen: modelData.canOpen
                                tooltip: modelData.tooltip
                                colors: row.chipColors
                                onOpenPort: (port) => row.openPort(port)
                            }
                        }
                        TovraText {
                            objectName: "moreText"
                            anchors.verticalCenter: parent.verticalCenter
                            visible: row.extraMoreText.length > 0
                            text: row.extraMoreText
                            font: Tovra.caption
                            color: Tovra.text3
                        }
                    }
                }
            }

            TovraText {
                objectName: "processLine"
                Layout.fillWidth: true
                text: row.processLine
                font: Tovra.mono
                color: Tovra.text2
                elide: Text.ElideMiddle
            }

            TovraText {
                objectName: "contextLine"
                Layout.fillWidth: true
                visible: row.contextLine.length > 0
                text: row.contextLine
                font: Tovra.body
                color: Tovra.text3
                elide: Text.ElideMiddle
            }
        }

        Row {
            Layout.alignment: Qt.AlignTop
            spacing: Tovra.gap

            Item {
                width: openButton.implicitWidth
                height: openButton.implicitHeight

                ActionButtonStyle {
                    id: openButton

                    objectName: "openButton"
                    anchors.fill: parent
                    text: qsTranslate("TovraPort", "Open")
                    symbol: "arrow.up.right.square"
                    role: "primary"
                    enabled: row.hasPrimarySocket
                    onClicked: row.open()
                }
                Tooltip {
                    target: openButton
                    text: row.openTooltip
                }
            }
            Item {
                visible: !row.processHidden
                width: killButton.implicitWidth
                height: killButton.implicitHeight

                ActionButtonStyle {
                    id: killButton

                    objectName: "killButton"
                    anchors.fill: parent
                    text: qsTranslate("TovraPort", "Kill")
                    symbol: "xmark.circle"
                    role: "destructive"
                    emphasis: row.killQuiet ? "quiet" : "normal"
                    onClicked: row.kill()
                }
                Tooltip {
                    target: killButton
                    text: row.killTooltip
                }
            }
        }
    }

    // Above the row's controls and taking only the right button, so the context menu opens over the
    // chip, the pills and the buttons too, while every other press reaches them.
    MouseArea {
        anchors.fill: parent
        enabled: !row.processHidden
        acceptedButtons: Qt.RightButton
        hoverEnabled: false
        onClicked: (mouse) => row.menuRequested(Qt.point(mouse.x, mouse.y))
    }

    Rectangle {
        objectName: "rowSeparator"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 1
        color: Tovra.border
    }
}
