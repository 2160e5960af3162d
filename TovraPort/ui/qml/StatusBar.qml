import QtQuick
import QtQuick.Layouts
import TovraPort

// The status bar: counts of projects, processes, ports, forgotten and hidden processes, then, once a scan
// has finished, the live dot and the time of the last scan.
Rectangle {
    id: bar

    required property ScannerModel model

    readonly property bool showsProjects: model.groupByProject && model.visibleProjectCount > 0

    component StatusText: TovraText {
        font: Tovra.counts
        color: Tovra.text2
        Layout.alignment: Qt.AlignVCenter
    }
    component Separator: StatusText {
        text: "\u00b7"
    }

    implicitHeight: layout.implicitHeight + 14
    color: Tovra.bg

    RowLayout {
        id: layout

        anchors.fill: parent
        anchors.leftMargin: Tovra.barInset
        anchors.rightMargin: Tovra.barInset
        anchors.topMargin: 7
        anchors.bottomMargin: 7
        spacing: Tovra.gapLarge

        StatusText {
            objectName: "projectCount"
            visible: bar.showsProjects
            text: bar.model.projectCountText
        }
        Separator {
            visible: bar.showsProjects
        }
        StatusText {
            objectName: "processCount"
            text: bar.model.processCountText
        }
        Separator {}
        StatusText {
            objectName: "portCount"
            text: bar.model.portCountText
        }
        Separator {
            visible: bar.model.forgottenCount >= 1
        }
        Row {
            objectName: "forgottenCount"
            visible: bar.model.forgottenCount >= 1
            spacing: Tovra.gapSmall
            Layout.alignment: Qt.AlignVCenter

            SymbolIcon {
                anchors.verticalCenter: parent.verticalCenter
                symbol: "clock.badge.exclamationmark"
                color: Tovra.warn
                size: 13
            }
            StatusText {
                objectName: "forgottenText"
                anchors.verticalCenter: parent.verticalCenter
                text: bar.model.forgottenCountText
                color: Tovra.warn
            }
        }
        Separator {
            visible: bar.model.hiddenCount > 0
        }
        StatusText {
            objectName: "hiddenCount"
            visible: bar.model.hiddenCount > 0
            text: bar.model.hiddenCountText
            color: Tovra.text3
        }

        Separator {
            visible: bar.model.scanFailed
        }
        StatusText {
            objectName: "scanFailed"
            visible: bar.model.scanFailed
            text: bar.model.scanFailedText
            color: Tovra.warn
            elide: Text.ElideRight
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
        }

        Item {
            visible: !bar.model.scanFailed
            Layout.fillWidth: true
        }

        Row {
            id: live

            objectName: "liveGroup"
            visible: bar.model.hasLastScan
            spacing: Tovra.gap
            Layout.alignment: Qt.AlignVCenter
            Accessible.role: Accessible.StaticText
            Accessible.name: bar.model.liveDescription

            StatusDot {
                objectName: "statusDot"
                anchors.verticalCenter: parent.verticalCenter
                status: bar.model.autoRefresh ? "live" : "idle"
            }
            StatusText {
                id: liveText

                objectName: "liveText"
                anchors.verticalCenter: parent.verticalCenter
                text: bar.model.liveText
                Accessible.ignored: true
            }
            StatusText {
                id: scanTime

                objectName: "scanTime"
                anchors.verticalCenter: parent.verticalCenter
                text: bar.model.lastScanText
                font: Tovra.mono
                color: Tovra.text3
                Accessible.ignored: true
            }
        }
    }
}
