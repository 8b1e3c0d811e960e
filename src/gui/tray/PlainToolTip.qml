import QtQuick
import QtQuick.Controls

// A tool tip with text from a server, shown as plain text. (The attached
// ToolTip takes text that looks like markup for rich text.)
ToolTip {
    id: control

    contentItem: Text {
        text: control.text
        textFormat: Text.PlainText
        font: control.font
        wrapMode: Text.Wrap
        color: control.palette.toolTipText
    }
}
