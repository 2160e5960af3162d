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
        font: Tovra.font("Geist", 12.5)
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
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        anchors.topMargin: 7
        anchors.bottomMargin: 7
        spacing: 8

        StatusText {
            objectName: "projectCount"
            visible: bar.showsProjects
            text: qsTranslate("TovraPort", "%1 projects").arg(bar.model.visibleProjectCount)
        }
        Separator {
            visible: bar.showsProjects
        }
        StatusText {
            objectName: "processCount"
            text: qsTranslate("TovraPort", "%1 processes").arg(bar.model.visibleCount)
        }
        Separator {}
        StatusText {
            objectName: "portCount"
            text: qsTranslate("TovraPort", "%1 ports").arg(bar.model.visiblePortCount)
        }
        Separator {
            visible: bar.model.forgottenCount >= 1
        }
        Row {
            objectName: "forgottenCount"
            visible: bar.model.forgottenCount >= 1
            spacing: 4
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
                text: qsTranslate("TovraPort", "%1 forgotten").arg(bar.model.forgottenCount)
                color: Tovra.warn
            }
        }
        Separator {
            visible: bar.model.hiddenCount > 0
        }
        StatusText {
            objectName: "hiddenCount"
            visible: bar.model.hiddenCount > 0
            text: qsTranslate("TovraPort", "%1 hidden by the filter").arg(bar.model.hiddenCount)
            color: Tovra.text3
        }

        Item {
            Layout.fillWidth: true
        }

        Row {
            id: live

            objectName: "liveGroup"
            visible: bar.model.hasLastScan
            spacing: 6
            Layout.alignment: Qt.AlignVCenter
            Accessible.role: Accessible.StaticText
            Accessible.name: liveText.text + " " + scanTime.text

            StatusDot {
                objectName: "statusDot"
                anchors.verticalCenter: parent.verticalCenter
                status: bar.model.autoRefresh ? "live" : "idle"
            }
            StatusText {
                id: liveText

                objectName: "liveText"
                anchors.verticalCenter: parent.verticalCenter
                text: bar.model.autoRefresh ? qsTranslate("TovraPort", "Live") + " \u00b7" : qsTranslate("TovraPort", "Updated")
                Accessible.ignored: true
            }
            StatusText {
                id: scanTime

                objectName: "scanTime"
                anchors.verticalCenter: parent.verticalCenter
                text: bar.model.lastScanText
                font: Tovra.font("Geist Mono", 11)
                color: Tovra.text3
                Accessible.ignored: true
            }
        }
    }
}
