import QtQuick
import TovraPort

// Text as the window writes it: Geist at the base size in the text colour, never interpreted as markup
// (names and command lines come from other programs).
Text {
    font: Tovra.bodyLarge
    color: Tovra.text
    textFormat: Text.PlainText
    renderType: Text.NativeRendering
    maximumLineCount: 1
    elide: Text.ElideNone
}
