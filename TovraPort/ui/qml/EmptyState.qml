import QtQuick
import TovraPort

// Shown instead of an empty list: why nothing is listed, and, where something can be done about it, a
// "Show all" button. The kind, title and detail come from the scanner model (`emptyKind`); the view picks
// the symbol and lays the message out.
Rectangle {
    id: state

    // ScannerModel.EmptyKind, never Scanning (the window shows the skeleton rows then).
    property int kind: ScannerModel.NothingListening
    // For the focus kind: a process focus draws the terminal, a folder focus the folder.
    property int focusKind: ScannerModel.NoFocus
    property string title
    property string detail
    property bool hasAction: false

    readonly property string symbol: kind === ScannerModel.NoMatch ? "magnifyingglass"
        : kind === ScannerModel.FocusEmpty ? (focusKind === ScannerModel.Process ? "terminal" : "folder")
        : "checkmark"
    readonly property alias tile: tile
    readonly property alias titleText: titleText
    readonly property alias detailText: detailText
    readonly property alias actionButton: action

    // "Show all" of the hidden-processes state: the window sets the filter to all.
    signal showAll()
    // "Show all" of the empty-focus state: the window clears the focus.
    signal clearFocus()

    color: Tovra.bgElev
    Accessible.role: Accessible.Grouping
    Accessible.name: title

    Column {
        id: stack

        // Centred in whatever space the list would take, inside margins of 28 and 56 points.
        anchors.centerIn: parent
        width: Math.max(0, Math.min(state.width - 56, Math.max(52, titleText.implicitWidth,
                                                           Math.min(300, detailText.implicitWidth),
                                                           action.implicitWidth)))
        spacing: Tovra.gap

        Rectangle {
            id: tile

            objectName: "emptyTile"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 52
            height: 52
            radius: 16
            color: Tovra.bgSunken
            border.width: 1
            border.color: Tovra.border

            SymbolIcon {
                objectName: "emptySymbol"
                anchors.centerIn: parent
                symbol: state.symbol
                color: Tovra.text3
                size: 20
            }
        }
        // 8 points more below the tile than between the other items.
        Item {
            width: 1
            height: 2
        }
        TovraText {
            id: titleText

            objectName: "emptyTitle"
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(implicitWidth, stack.width)
            text: state.title
            font: Tovra.heading
            color: Tovra.text
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            maximumLineCount: 3
            elide: Text.ElideMiddle
        }
        TovraText {
            id: detailText

            objectName: "emptyDetail"
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(implicitWidth, 300, stack.width)
            text: state.detail
            font: Tovra.body
            color: Tovra.text3
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            maximumLineCount: 100
        }
        Item {
            width: 1
            height: 4
            visible: state.hasAction
        }
        ActionButtonStyle {
            id: action

            objectName: "emptyShowAll"
            anchors.horizontalCenter: parent.horizontalCenter
            visible: state.hasAction
            text: qsTranslate("TovraPort", "Show all")
            symbol: "eye"
            role: "primary"
            emphasis: "normal"
            onClicked: state.kind === ScannerModel.FocusEmpty ? state.clearFocus() : state.showAll()
        }
    }
}
