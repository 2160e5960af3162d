import QtQuick
import QtQuick.Layouts
import TovraPort

// The root of the window: toolbar, the list of listening processes, a divider and the status bar, with
// the tooltip bubble and the toast drawn over them. Owns the window-level state (the rescan button's
// phase) and wires every control to an operation of the scanner model.
Item {
    id: root

    required property ScannerModel model
    required property AppearanceSettings appearance
    required property TooltipCenter tooltips

    // What the tooltip modifiers inside look for: the window's centre and its coordinate space
    // ("tovra-port.window"), which is this item.
    readonly property TooltipCenter tovraTooltipCenter: tooltips

    // The rescan button's phase: "idle", "turning" or "done".
    property string refreshPhase: "idle"
    readonly property bool reduceMotion: appearance.reduceMotion

    readonly property alias toolbar: toolbar
    readonly property alias list: list
    readonly property alias statusBar: statusBar
    readonly property alias toastLayer: toastLayer
    readonly property alias tooltipBubble: bubble
    readonly property alias rowMenu: rowMenu

    implicitWidth: 900
    implicitHeight: 520

    Binding { target: Tovra; property: "dark"; value: root.appearance.dark }
    Binding { target: Tovra; property: "accent"; value: root.appearance.accentName }
    Binding { target: Tovra; property: "reduceMotion"; value: root.appearance.reduceMotion }

    Component.onCompleted: {
        model.refresh()
        model.rescheduleTimer()
    }

    Connections {
        target: root.model
        function onAutoRefreshChanged() { root.model.rescheduleTimer() }
    }

    // The arrow spins for at least 0.45 s and while the scan runs, then the checkmark shows for 0.9 s;
    // the button stays disabled throughout, so presses cannot overlap.
    function manualRefresh() {
        if (refreshPhase !== "idle")
            return
        refreshPhase = "turning"
        model.refresh()
        refreshSequence.restart()
    }

    SequentialAnimation {
        id: refreshSequence

        PauseAnimation { duration: 450 }
        ScriptAction { script: scanWait.start() }
    }
    Timer {
        id: scanWait

        interval: 50
        repeat: true
        triggeredOnStart: true
        onTriggered: {
            if (root.model.isScanning)
                return
            stop()
            root.refreshPhase = "done"
            doneHold.restart()
        }
    }
    Timer {
        id: doneHold

        interval: 900
        onTriggered: root.refreshPhase = "idle"
    }

    Shortcut {
        sequence: "Ctrl+R"
        context: Qt.WindowShortcut
        onActivated: root.manualRefresh()
    }

    Rectangle {
        anchors.fill: parent
        color: Tovra.bg
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        TovraToolbar {
            id: toolbar

            Layout.fillWidth: true
            model: root.model
            appearance: root.appearance
            refreshPhase: root.refreshPhase
            onRescanRequested: root.manualRefresh()
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            color: Tovra.bgElev

            ListView {
                id: list

                objectName: "serviceList"
                anchors.fill: parent
                clip: true
                model: root.model.rows
                boundsBehavior: Flickable.StopAtBounds
                reuseItems: true

                delegate: ServiceRow {
                    id: rowDelegate

                    width: ListView.view.width
                    onOpenPort: (port) => root.model.open(port)
                    onOpen: root.model.openPrimary(pid)
                    // The close confirmation (a later step) shows for the captured process.
                    onKill: root.model.beginClose(pid)
                    onMenuRequested: (position) => rowMenu.openFor(rowDelegate, position)
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: Tovra.border
        }

        StatusBar {
            id: statusBar

            Layout.fillWidth: true
            model: root.model
        }
    }

    RowMenu {
        id: rowMenu

        model: root.model
    }

    // The tooltip layer: the centre's text at the centre's anchor, fading in and out over 0.1 s.
    Item {
        id: tooltipLayer

        anchors.fill: parent

        TooltipBubble {
            id: bubble

            center: root.tooltips
            layerSize: Qt.size(tooltipLayer.width, tooltipLayer.height)
            opacity: root.tooltips.showing ? 1 : 0
            visible: opacity > 0

            Behavior on opacity {
                enabled: !Tovra.reduceMotion
                NumberAnimation { duration: 100; easing.type: Easing.OutQuad }
            }

            Connections {
                target: root.tooltips
                function onTextChanged() { if (root.tooltips.showing) bubble.text = root.tooltips.text }
                function onAnchorChanged() { bubble.anchor = root.tooltips.anchor }
            }
        }
    }

    ToastLayer {
        id: toastLayer

        anchors.fill: parent
        model: root.model
    }
}
