import QtQuick
import TovraPort

// A row's context menu, shared by all rows and opened for one process at a time.
TovraMenu {
    id: menu

    required property ScannerModel model
    property int pid: 0
    property bool hasPrimarySocket: false
    property bool hasWorkingDirectory: false

    hasChoices: false

    function openFor(row, position) {
        pid = row.pid
        hasPrimarySocket = row.hasPrimarySocket
        hasWorkingDirectory = row.hasWorkingDirectory
        // Opened in the window's coordinates: a row can be reused for another process while it shows.
        const at = row.mapToItem(menu.parent, position.x, position.y)
        popup(at.x, at.y)
    }

    TovraMenuItem {
        objectName: "menuOpen"
        text: qsTranslate("TovraPort", "Open in browser")
        enabled: menu.hasPrimarySocket
        onTriggered: menu.model.openPrimary(menu.pid)
    }
    TovraMenuItem {
        objectName: "menuReveal"
        text: qsTranslate("TovraPort", "Show folder in file manager")
        enabled: menu.hasWorkingDirectory
        onTriggered: menu.model.revealFolder(menu.pid)
    }
    TovraMenuItem {
        objectName: "menuCopy"
        text: qsTranslate("TovraPort", "Copy details")
        onTriggered: menu.model.copyDetails(menu.pid)
    }
    TovraMenuSeparator {}
    TovraMenuItem {
        objectName: "menuClose"
        text: qsTranslate("TovraPort", "Close process\u2026")
        onTriggered: menu.model.beginClose(menu.pid)
    }
}
