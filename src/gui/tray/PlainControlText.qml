import QtQuick

// The label of a control that shows text from a server: plain text, never
// markup, in a colour that reads on the control's background. (The styles'
// own labels take text that looks like markup for rich text, loading the
// images it names.)
Text {
    required property Item owner
    // For a light background, and for a dark one (a highlighted row or button).
    property color textColor: owner.palette.text
    property color textColorOnDark: owner.palette.highlightedText

    readonly property bool onDarkBackground: {
        const background = owner.background
        if (!background || !background.visible || background.color === undefined) {
            return false
        }
        const c = background.color
        return c.a > 0.5 && 0.299 * c.r + 0.587 * c.g + 0.114 * c.b < 0.5
    }

    text: owner.text
    textFormat: Text.PlainText
    font: owner.font
    color: onDarkBackground ? textColorOnDark : textColor
    elide: Text.ElideRight
    verticalAlignment: Text.AlignVCenter
}
