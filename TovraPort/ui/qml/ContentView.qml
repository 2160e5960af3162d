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
    property bool awaitsScanEnd: false
    readonly property bool reduceMotion: appearance.reduceMotion

    readonly property alias toolbar: toolbar
    readonly property alias list: list
    readonly property alias statusBar: statusBar
    readonly property alias toastLayer: toastLayer
    readonly property alias tooltipBubble: bubble
    readonly property alias rowMenu: rowMenu
    readonly property alias focusBar: focusBar
    readonly property alias confirmation: confirmation
    readonly property alias skeleton: skeletonLoader
    readonly property alias emptyState: emptyLoader
    // Sections with headers: grouping is on and not every row lies outside any project.
    readonly property bool showsSections: model.groupByProject && !model.rows.onlyLooseGroup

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
        ScriptAction { script: root.finishRefreshOnceIdle() }
    }
    // The turn has ended: show "done" now, or as soon as the scan it waits for ends.
    function finishRefreshOnceIdle() {
        awaitsScanEnd = model.isScanning
        if (awaitsScanEnd)
            return
        refreshPhase = "done"
        doneHold.restart()
    }
    Connections {
        target: root.model
        enabled: root.awaitsScanEnd
        function onIsScanningChanged() { root.finishRefreshOnceIdle() }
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

        FocusBar {
            id: focusBar

            objectName: "focusBar"
            Layout.fillWidth: true
            visible: root.model.hasFocus
            focusKind: root.model.focusKind
            description: root.model.focusDescription
            pathText: root.model.focusPathText
            shortcutEnabled: !confirmation.opened
            onClear: root.model.clearFocus()
        }

        Item {
            id: content

            Layout.fillWidth: true
            Layout.fillHeight: true

            Rectangle {
                anchors.fill: parent
                color: Tovra.bgElev
            }

            ListView {
                id: list

                objectName: "serviceList"
                anchors.fill: parent
                visible: root.model.visibleCount > 0
                clip: true
                model: root.model.rows
                boundsBehavior: Flickable.StopAtBounds
                reuseItems: true

                // Grouped by project: one section per group, keyed by its identity, with a header unless
                // every row lies outside any project. Whether headers show is known only once the rows
                // model has changed its rows, before the list has laid them out. The list re-sections the
                // rows it holds the moment the property changes, and over changes it has not laid out yet
                // that walk reaches rows it drops on the way (Qt 6.4 then reads a null row and the window
                // dies), so the pending changes are laid out first.
                section.property: ""
                function showSections(shows) {
                    forceLayout()
                    section.property = shows ? "groupKey" : ""
                }
                Component.onCompleted: showSections(root.showsSections)
                Connections {
                    target: root
                    function onShowsSectionsChanged() { list.showSections(root.showsSections) }
                }
                section.criteria: ViewSection.FullString
                section.delegate: ProjectHeader {
                    required property string section

                    objectName: "projectHeader"
                    width: ListView.view.width
                    // groupCount notifies with every change of the sections' infos.
                    group: root.model.rows.groupCount >= 0 ? root.model.rows.groupInfo(section) : ({})
                }

                delegate: ServiceRow {
                    id: rowDelegate

                    width: ListView.view.width
                    onOpenPort: (port) => root.model.open(port)
                    onOpen: processHidden ? root.model.open(primaryPort) : root.model.openPrimary(pid)
                    onKill: root.model.beginClose(pid)
                    onMenuRequested: (position) => rowMenu.openFor(rowDelegate, position)
                }
            }

            // The first scan is still running: grey rows with the shimmer.
            Loader {
                id: skeletonLoader

                objectName: "skeletonLoader"
                anchors.fill: parent
                active: root.model.emptyKind === ScannerModel.Scanning
                sourceComponent: SkeletonRows {}
            }

            Loader {
                id: emptyLoader

                objectName: "emptyLoader"
                anchors.fill: parent
                active: root.model.emptyKind !== ScannerModel.None && root.model.emptyKind !== ScannerModel.Scanning
                sourceComponent: EmptyState {
                    objectName: "emptyState"
                    kind: root.model.emptyKind
                    focusKind: root.model.focusKind
                    title: root.model.emptyTitle
                    detail: root.model.emptyDetail
                    hasAction: root.model.emptyHasAction
                    onShowAll: root.model.showAll()
                    onClearFocus: root.model.clearFocus()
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

    CloseConfirmation {
        id: confirmation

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
