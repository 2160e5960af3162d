import QtQuick
import QtQuick.Layouts
import TovraPort

// Above the list while the window is focused on one folder or one process tree: what the list is narrowed
// to, and "Show all" (also Escape) to see everything again. The texts come from the scanner model.
Rectangle {
    id: bar

    // ScannerModel.Folder or ScannerModel.Process.
    property int focusKind: ScannerModel.Folder
    // "Only PID <pid> and the processes it started" or "Only processes in <name>".
    property string description
    // Folder focus: the path with the home folder written "~".
    property string pathText
    // Escape is taken by whatever sits above the window's content (the close confirmation) while it shows.
    property bool shortcutEnabled: true
    readonly property alias showAllButton: showAll

    signal clear()

    // What the texts may take: the line less its margins, the icon, the button and the spacing.
    readonly property real textRoom: Math.max(0, width - 28 - 13 - showAll.implicitWidth - 8 * 4)

    implicitHeight: layout.implicitHeight + 12
    color: Tovra.bgElev
    Accessible.role: Accessible.Grouping
    Accessible.name: description

    RowLayout {
        id: layout

        anchors.fill: parent
        anchors.leftMargin: Tovra.barInset
        anchors.rightMargin: Tovra.barInset
        anchors.topMargin: 6
        anchors.bottomMargin: 6
        spacing: Tovra.gapLarge

        SymbolIcon {
            objectName: "focusSymbol"
            Layout.alignment: Qt.AlignVCenter
            symbol: bar.focusKind === ScannerModel.Process ? "terminal" : "folder"
            color: Tovra.text3
            size: 13
        }
        TovraText {
            id: descriptionText

            objectName: "focusDescription"
            Layout.alignment: Qt.AlignVCenter
            Layout.preferredWidth: Math.min(implicitWidth, bar.textRoom)
            text: bar.description
            font: Tovra.body
            color: Tovra.text2
            elide: Text.ElideRight
        }
        TovraText {
            objectName: "focusPath"
            Layout.alignment: Qt.AlignVCenter
            // The path gives way first.
            Layout.preferredWidth: Math.min(implicitWidth, Math.max(0, bar.textRoom - descriptionText.width - 8))
            visible: bar.focusKind === ScannerModel.Folder
            text: bar.pathText
            font: Tovra.mono
            color: Tovra.text3
            elide: Text.ElideMiddle
        }
        Item {
            Layout.fillWidth: true
            Layout.minimumWidth: 8
        }
        ActionButtonStyle {
            id: showAll

            objectName: "focusShowAll"
            Layout.alignment: Qt.AlignVCenter
            text: qsTranslate("TovraPort", "Show all")
            symbol: "eye"
            role: "primary"
            emphasis: "normal"
            onClicked: bar.clear()
        }
    }

    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 1
        color: Tovra.border
    }

    Shortcut {
        sequence: StandardKey.Cancel
        context: Qt.WindowShortcut
        enabled: bar.visible && bar.shortcutEnabled
        onActivated: bar.clear()
    }
}
