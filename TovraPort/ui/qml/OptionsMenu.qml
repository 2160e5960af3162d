import QtQuick
import TovraPort

// The options menu: sort order, grouping, appearance, accent and sounds.
TovraMenu {
    id: menu

    required property ScannerModel model
    required property AppearanceSettings appearance

    TovraMenuItem {
        enabled: false
        text: qsTranslate("TovraPort", "Sort by")
        font: Tovra.menuHeading
    }
    TovraMenuItem {
        objectName: "sortPort"
        text: qsTranslate("TovraPort", "Port")
        chosen: menu.model.sortOrder === ScannerModel.Port
        onTriggered: menu.model.sortOrder = ScannerModel.Port
    }
    TovraMenuItem {
        objectName: "sortUptime"
        text: qsTranslate("TovraPort", "Uptime")
        chosen: menu.model.sortOrder === ScannerModel.Uptime
        onTriggered: menu.model.sortOrder = ScannerModel.Uptime
    }
    TovraMenuSeparator {}
    TovraMenuItem {
        objectName: "groupByProject"
        text: qsTranslate("TovraPort", "Group by project")
        chosen: menu.model.groupByProject
        onTriggered: menu.model.groupByProject = !menu.model.groupByProject
    }
    TovraMenuSeparator {}
    TovraMenu {
        title: qsTranslate("TovraPort", "Appearance")

        TovraMenuItem {
            text: qsTranslate("TovraPort", "System")
            symbol: "desktopcomputer"
            chosen: menu.appearance.theme === AppearanceSettings.System
            onTriggered: menu.appearance.theme = AppearanceSettings.System
        }
        TovraMenuItem {
            text: qsTranslate("TovraPort", "Light")
            symbol: "sun.max"
            chosen: menu.appearance.theme === AppearanceSettings.Light
            onTriggered: menu.appearance.theme = AppearanceSettings.Light
        }
        TovraMenuItem {
            text: qsTranslate("TovraPort", "Dark")
            symbol: "moon"
            chosen: menu.appearance.theme === AppearanceSettings.Dark
            onTriggered: menu.appearance.theme = AppearanceSettings.Dark
        }
    }
    TovraMenu {
        title: qsTranslate("TovraPort", "Accent")

        TovraMenuItem {
            text: qsTranslate("TovraPort", "Purple")
            swatch: Tovra.paletteNamed("purple").accent
            chosen: menu.appearance.accent === AppearanceSettings.Purple
            onTriggered: menu.appearance.accent = AppearanceSettings.Purple
        }
        TovraMenuItem {
            text: qsTranslate("TovraPort", "Fuchsia")
            swatch: Tovra.paletteNamed("fuchsia").accent
            chosen: menu.appearance.accent === AppearanceSettings.Fuchsia
            onTriggered: menu.appearance.accent = AppearanceSettings.Fuchsia
        }
        TovraMenuItem {
            text: qsTranslate("TovraPort", "Green")
            swatch: Tovra.paletteNamed("green").accent
            chosen: menu.appearance.accent === AppearanceSettings.Green
            onTriggered: menu.appearance.accent = AppearanceSettings.Green
        }
        TovraMenuItem {
            text: qsTranslate("TovraPort", "Blue")
            swatch: Tovra.paletteNamed("blue").accent
            chosen: menu.appearance.accent === AppearanceSettings.Blue
            onTriggered: menu.appearance.accent = AppearanceSettings.Blue
        }
        TovraMenuItem {
            text: qsTranslate("TovraPort", "Orange")
            swatch: Tovra.paletteNamed("orange").accent
            chosen: menu.appearance.accent === AppearanceSettings.Orange
            onTriggered: menu.appearance.accent = AppearanceSettings.Orange
        }
    }
    TovraMenuSeparator {}
    TovraMenuItem {
        objectName: "soundEffects"
        text: qsTranslate("TovraPort", "Sound effects")
        chosen: menu.model.soundEnabled
        onTriggered: menu.model.soundEnabled = !menu.model.soundEnabled
    }
}
