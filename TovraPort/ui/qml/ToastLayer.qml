import QtQuick
import TovraPort

// The toast: a capsule 44 points above the window's bottom edge. Its identity is the model's toast
// serial, so each new toast comes in fresh and restarts the 2.4 seconds after which it clears itself.
Item {
    id: layer

    required property ScannerModel model
    readonly property bool showing: model.toastKind !== ScannerModel.NoToast
    readonly property alias capsule: capsule
    // The text stays while the capsule fades out after the toast was cleared.
    property string shownText

    objectName: "toastLayer"

    Connections {
        target: layer.model

        function onToastSerialChanged() { layer.present() }
        function onToastChanged() { if (layer.showing) layer.shownText = layer.model.toastText }
    }

    onShowingChanged: if (!showing) { entrance.stop(); departure.start() }

    function present() {
        if (!showing)
            return
        shownText = model.toastText
        entrance.stop()
        departure.stop()
        capsule.opacity = 0
        capsule.scale = Tovra.reduceMotion ? 1 : 0.9
        entrance.start()
        life.serial = model.toastSerial
        life.restart()
    }

    Timer {
        id: life

        property real serial: -1

        objectName: "toastTimer"
        interval: 2400
        // Only the serial it was started for may clear the toast; a newer one has restarted this timer.
        onTriggered: layer.model.dismissToast(serial)
    }

    ParallelAnimation {
        id: entrance

        NumberAnimation {
            target: capsule; property: "opacity"; to: 1
            duration: Tovra.reduceMotion ? Tovra.hover.duration : Tovra.spring.duration
            easing: Tovra.reduceMotion ? Tovra.hover.easing : Tovra.spring.easing
        }
        NumberAnimation {
            target: capsule; property: "scale"; to: 1
            duration: Tovra.reduceMotion ? 0 : Tovra.spring.duration
            easing: Tovra.spring.easing
        }
    }

    ParallelAnimation {
        id: departure

        NumberAnimation {
            target: capsule; property: "opacity"; to: 0
            duration: Tovra.hover.duration; easing: Tovra.hover.easing
        }
        NumberAnimation {
            target: capsule; property: "scale"; to: Tovra.reduceMotion ? 1 : 0.9
            duration: Tovra.reduceMotion ? 0 : Tovra.hover.duration; easing: Tovra.hover.easing
        }
    }

    Item {
        id: capsule

        objectName: "toastCapsule"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 44
        width: label.implicitWidth + 24
        height: label.implicitHeight + 14
        opacity: 0
        visible: opacity > 0
        Accessible.role: Accessible.AlertMessage
        Accessible.name: layer.shownText

        TovraShadow {
            anchors.fill: parent
            cornerRadius: height / 2
            shadow: Tovra.shadow2
        }
        Rectangle {
            objectName: "toastFace"
            anchors.fill: parent
            radius: height / 2
            color: Tovra.bgElev
            border.width: 1
            border.color: Tovra.borderStrong
        }
        TovraText {
            id: label

            objectName: "toastText"
            anchors.centerIn: parent
            text: layer.shownText
            font: Tovra.bodyMedium
            color: Tovra.text
        }
    }
}
