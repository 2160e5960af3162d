import QtQuick
import QtQuick.Layouts
import TovraPort

// The window's toolbar: the search field, the filter in the centre, then the options menu, the Auto
// toggle and the rescan button.
Rectangle {
    id: toolbar

    required property ScannerModel model
    required property AppearanceSettings appearance
    property string refreshPhase: "idle"
    readonly property alias searchField: search
    readonly property alias filterControl: filter
    readonly property alias autoButton: autoButton
    readonly property alias optionsButton: optionsButton
    readonly property alias rescanButton: rescan
    readonly property alias optionsMenu: options

    signal rescanRequested()

    implicitHeight: 48
    color: Tovra.bg

    SearchField {
        id: search

        objectName: "searchField"
        anchors.left: parent.left
        anchors.leftMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        width: Math.max(140, Math.min(240, filter.x - 24 - x))
        prompt: qsTranslate("TovraPort", "Port, process or project")
        text: toolbar.model.search
        onTextEdited: toolbar.model.search = text
    }

    SegmentedControl {
        id: filter

        objectName: "filterControl"
        // Centred in the window while there is room; never under the search field or the buttons.
        x: Math.max(12 + 140 + 16, Math.min((toolbar.width - width) / 2, actions.x - width - 16))
        anchors.verticalCenter: parent.verticalCenter
        width: 210
        label: qsTranslate("TovraPort", "Filter")
        segments: [qsTranslate("TovraPort", "Development"), qsTranslate("TovraPort", "All")]
        currentIndex: toolbar.model.filter === ScannerModel.All ? 1 : 0
        onActivated: (index) => toolbar.model.filter = index === 1 ? ScannerModel.All : ScannerModel.Development
    }

    Row {
        id: actions

        anchors.right: parent.right
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        spacing: Tovra.gapSmall

        ToolbarButton {
            id: optionsButton

            objectName: "optionsButton"
            symbol: "ellipsis.circle"
            tooltip: qsTranslate("TovraPort", "Sorting, appearance and sounds")
            Accessible.name: qsTranslate("TovraPort", "Options")
            onClicked: options.opened ? options.close() : options.popup(optionsButton, 0, optionsButton.height + 4)
        }
        ToolbarButton {
            id: autoButton

            objectName: "autoButton"
            text: qsTranslate("TovraPort", "Auto")
            symbol: "timer"
            tooltip: qsTranslate("TovraPort", "Rescan every 5 seconds")
            checkable: true
            checked: toolbar.model.autoRefresh
            onToggled: toolbar.model.autoRefresh = checked
        }
        RescanButton {
            id: rescan

            phase: toolbar.refreshPhase
            onClicked: toolbar.rescanRequested()
        }
    }

    OptionsMenu {
        id: options

        model: toolbar.model
        appearance: toolbar.appearance
    }

    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 1
        color: Tovra.border
    }
}
