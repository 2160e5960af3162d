import QtQuick
import QtQuick.Templates as T
import TovraPort

// The toolbar's search field, with its symbol and a clear button while it holds text.
T.TextField {
    id: field

    property string prompt

    implicitHeight: 28
    leftPadding: 28
    rightPadding: clearButton.visible ? 26 : 10
    verticalAlignment: TextInput.AlignVCenter
    font: Tovra.body
    color: Tovra.text
    selectionColor: Tovra.accentColors.ring
    selectedTextColor: Tovra.text
    renderType: Text.NativeRendering
    selectByMouse: true
    Accessible.name: prompt
    Keys.onEscapePressed: (event) => {
        if (text.length > 0) { clear(); textEdited(); event.accepted = true } else event.accepted = false
    }

    TovraText {
        objectName: "searchPrompt"
        x: field.leftPadding
        width: field.width - field.leftPadding - field.rightPadding
        anchors.verticalCenter: parent.verticalCenter
        visible: field.length === 0 && field.preeditText.length === 0
        text: field.prompt
        font: field.font
        color: Tovra.text3
        elide: Text.ElideRight
    }

    background: Rectangle {
        radius: 7
        color: Tovra.bgElev
        border.width: 1
        border.color: field.activeFocus ? Tovra.accentColors.ring : Tovra.borderStrong

        SymbolIcon {
            anchors.verticalCenter: parent.verticalCenter
            x: 9
            symbol: "magnifyingglass"
            color: Tovra.text3
            size: 13
        }
    }

    T.Button {
        id: clearButton

        anchors.right: parent.right
        anchors.rightMargin: 5
        anchors.verticalCenter: parent.verticalCenter
        width: 18
        height: 18
        visible: field.text.length > 0
        hoverEnabled: true
        focusPolicy: Qt.NoFocus
        Accessible.name: qsTranslate("TovraPort", "Clear")
        onClicked: { field.clear(); field.textEdited() }

        contentItem: SymbolIcon {
            symbol: "xmark"
            color: clearButton.hovered ? Tovra.text : Tovra.text3
            size: 12
        }
        TovraText {
        objectName: "searchPrompt"
        x: field.leftPadding
        width: field.width - field.leftPadding - field.rightPadding
        anchors.verticalCenter: parent.verticalCenter
        visible: field.length === 0 && field.preeditText.length === 0
        text: field.prompt
        font: field.font
        color: Tovra.text3
        elide: Text.ElideRight
    }

    background: Rectangle {
            radius: 9
            color: clearButton.hovered ? Tovra.bgHover : "transparent"
        }
    }
}
