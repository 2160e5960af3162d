import QtQuick
import QtQuick.Templates as T
import TovraPort

// The confirmation before any signal: which process and ports are at stake, how safe closing it is, who
// launched it and which runner or service unit would start it again; then the group close, stopping the
// unit, the polite close, the forced quit and Cancel (also Escape). It shows exactly while the model holds a pending close, with the texts
// the model built for the process it captured; every button ends by clearing it.
T.Popup {
    id: dialog

    required property ScannerModel model

    readonly property alias titleText: titleText
    readonly property alias messageText: messageText
    readonly property alias groupButton: groupButton
    readonly property alias unitButton: unitButton
    readonly property alias closeButton: closeButton
    readonly property alias forceButton: forceButton
    readonly property alias cancelButton: cancelButton

    objectName: "closeConfirmation"
    modal: true
    dim: true
    focus: true
    // Escape is Cancel; a press outside the dialog does nothing.
    closePolicy: T.Popup.CloseOnEscape
    anchors.centerIn: T.Overlay.overlay
    width: Math.min(480, parent ? parent.width - 48 : 480)
    height: Math.min(implicitHeight, parent ? parent.height - 32 : implicitHeight)
    padding: 20
    implicitHeight: topPadding + bottomPadding + implicitContentHeight

    // No default button: Return is left alone.
    function choose(action) {
        dialog.model.finishClose(action)
    }

    Connections {
        target: dialog.model
        function onPendingKillChanged() {
            if (dialog.model.hasPendingKill)
                dialog.open()
            else
                dialog.close()
        }
    }
    // Closed by Escape while a close is still pending: that is Cancel.
    onClosed: if (dialog.model.hasPendingKill) dialog.choose(ScannerModel.Cancel)
    // Escape is Cancel wherever the keyboard focus sits in the window.
    Shortcut {
        sequence: StandardKey.Cancel
        context: Qt.WindowShortcut
        enabled: dialog.opened
        onActivated: dialog.choose(ScannerModel.Cancel)
    }

    enter: Transition {
        enabled: !Tovra.reduceMotion
        NumberAnimation { property: "opacity"; from: 0; to: 1; duration: Tovra.hover.duration; easing: Tovra.hover.easing }
        NumberAnimation { property: "scale"; from: 0.96; to: 1; duration: Tovra.spring.duration; easing: Tovra.spring.easing }
    }
    exit: Transition {
        enabled: !Tovra.reduceMotion
        NumberAnimation { property: "opacity"; from: 1; to: 0; duration: Tovra.hover.duration; easing: Tovra.hover.easing }
    }

    T.Overlay.modal: Rectangle {
        color: Qt.rgba(0, 0, 0, Tovra.dark ? 0.45 : 0.22)
        Behavior on opacity {
            enabled: !Tovra.reduceMotion
            NumberAnimation { duration: Tovra.hover.duration }
        }
    }

    background: Item {
        TovraShadow {
            anchors.fill: parent
            cornerRadius: 12
            shadow: Tovra.shadow2
        }
        Rectangle {
            objectName: "confirmationFace"
            anchors.fill: parent
            radius: 12
            color: Tovra.bgElev
            border.width: 1
            border.color: Tovra.borderStrong
        }
    }

    // A full-width button of the dialog, its label centred.
    component DialogAction: ActionButtonStyle {
        width: parent.width
        leftPadding: Math.max(Tovra.buttonPaddingX, (width - implicitContentWidth) / 2)
        rightPadding: Tovra.buttonPaddingX
        topPadding: Tovra.buttonPaddingY
        bottomPadding: Tovra.buttonPaddingY
    }

    contentItem: Item {
        Accessible.role: Accessible.AlertMessage
        Accessible.name: titleText.text
        Accessible.description: dialog.model.killMessage
        implicitHeight: titleText.implicitHeight + 8 + message.implicitHeight + 18 + buttons.implicitHeight

        TovraText {
            id: titleText

            objectName: "confirmationTitle"
            width: parent.width
            text: dialog.model.killTitle
            font: Tovra.dialogTitle
            color: Tovra.text
            wrapMode: Text.Wrap
            maximumLineCount: 3
            elide: Text.ElideRight
        }

        // The message scrolls when the window is too low to show it whole; the buttons always show. Then a
        // scroll bar beside it and a fade at its cut edge show that there is more, and the arrow and page
        // keys, Home, End and the wheel scroll it.
        Flickable {
            id: message

            readonly property bool overflows: contentHeight > height

            function scrollBy(delta) {
                contentY = Math.max(0, Math.min(contentHeight - height, contentY + delta))
            }

            objectName: "confirmationMessage"
            y: titleText.height + 8
            width: parent.width
            height: Math.max(0, parent.height - y - 18 - buttons.height)
            implicitHeight: messageColumn.implicitHeight
            contentWidth: width
            contentHeight: messageColumn.implicitHeight
            clip: overflows
            interactive: overflows
            boundsBehavior: Flickable.StopAtBounds
            focus: true
            Keys.onUpPressed: scrollBy(-lineMetrics.lineSpacing)
            Keys.onDownPressed: scrollBy(lineMetrics.lineSpacing)
            Keys.onPressed: (event) => {
                if (event.key === Qt.Key_PageUp)
                    scrollBy(-height)
                else if (event.key === Qt.Key_PageDown)
                    scrollBy(height)
                else if (event.key === Qt.Key_Home)
                    scrollBy(-contentHeight)
                else if (event.key === Qt.Key_End)
                    scrollBy(contentHeight)
                else
                    return
                event.accepted = true
            }

            // Sits in the dialog's right padding, so showing it never narrows the text.
            T.ScrollBar.vertical: T.ScrollBar {
                id: scrollBar

                objectName: "confirmationScrollBar"
                parent: message.parent
                anchors.top: message.top
                anchors.bottom: message.bottom
                anchors.left: message.right
                anchors.leftMargin: Tovra.gap
                policy: message.overflows ? T.ScrollBar.AlwaysOn : T.ScrollBar.AlwaysOff
                visible: message.overflows
                padding: 0
                minimumSize: 0.2
                implicitWidth: 4
                implicitHeight: message.height
                contentItem: Rectangle {
                    objectName: "confirmationScrollHandle"
                    implicitWidth: 4
                    radius: width / 2
                    color: Tovra.text3
                }
                background: Rectangle {
                    radius: width / 2
                    color: Tovra.border
                }
            }

            FontMetrics {
                id: lineMetrics

                font: Tovra.body
            }

            Column {
                id: messageColumn

                width: message.width
                spacing: lineMetrics.lineSpacing * messageText.lineHeight

                TovraText {
                    id: messageText

                    objectName: "confirmationMessageText"
                    width: parent.width
                    text: dialog.model.killMessageBeforeTree
                    font: Tovra.body
                    color: Tovra.text2
                    wrapMode: Text.Wrap
                    maximumLineCount: 1000
                    lineHeight: 1.12
                }

                // One line per member, cut in the middle like the rows' command lines, so the pid at the end
                // stays on its member's line.
                Column {
                    width: parent.width
                    visible: treeLines.count > 0

                    Repeater {
                        id: treeLines

                        model: dialog.model.killTreeLines

                        TovraText {
                            required property string modelData

                            objectName: "confirmationTreeLine"
                            width: parent.width
                            text: modelData
                            font: Tovra.body
                            color: Tovra.text2
                            elide: Text.ElideMiddle
                            lineHeight: messageText.lineHeight
                        }
                    }
                }
            }
        }

        // Fades the last visible lines into the face while more lies below them.
        Rectangle {
            objectName: "confirmationFade"
            x: message.x
            y: message.y + message.height - height
            width: message.width
            height: Math.min(message.height / 2, lineMetrics.lineSpacing * 2)
            visible: message.overflows && !message.atYEnd
            gradient: Gradient {
                GradientStop { position: 0; color: Qt.rgba(Tovra.bgElev.r, Tovra.bgElev.g, Tovra.bgElev.b, 0) }
                GradientStop { position: 1; color: Tovra.bgElev }
            }
        }

        Column {
            id: buttons

            objectName: "confirmationButtons"
            anchors.bottom: parent.bottom
            width: parent.width
            spacing: Tovra.gapLarge

            DialogAction {
                id: groupButton

                objectName: "closeGroupButton"
                visible: dialog.model.pendingKillHasGroup
                text: qsTranslate("TovraPort", "Close the whole group (SIGTERM)")
                role: "primary"
                onClicked: dialog.choose(ScannerModel.Group)
            }
            DialogAction {
                id: unitButton

                objectName: "stopUnitButton"
                visible: dialog.model.pendingKillHasUnit
                text: qsTranslate("TovraPort", "Stop the unit")
                role: "primary"
                onClicked: dialog.choose(ScannerModel.StopUnit)
            }
            DialogAction {
                id: closeButton

                objectName: "closeButton"
                text: qsTranslate("TovraPort", "Close (SIGTERM)")
                role: "primary"
                onClicked: dialog.choose(ScannerModel.Terminate)
            }
            DialogAction {
                id: forceButton

                objectName: "forceQuitButton"
                text: qsTranslate("TovraPort", "Force quit (SIGKILL)")
                role: "destructive"
                emphasis: "normal"
                onClicked: dialog.choose(ScannerModel.ForceQuit)
            }
            PlainButton {
                id: cancelButton

                objectName: "cancelButton"
                width: parent.width
                text: qsTranslate("TovraPort", "Cancel")
                onClicked: dialog.choose(ScannerModel.Cancel)
            }
        }
    }
}
