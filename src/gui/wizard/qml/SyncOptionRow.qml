import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// One choice of what to sync: a radio button with a title and a line below.
RadioButton {
    id: optionRow

    property string title: ""
    property string description: ""

    Layout.fillWidth: true

    contentItem: ColumnLayout {
        spacing: 0
        Label {
            text: optionRow.title
            font.bold: true
            textFormat: Text.PlainText
            leftPadding: optionRow.indicator.width + optionRow.spacing
            Layout.fillWidth: true
        }
        Label {
            text: optionRow.description
            visible: text !== ""
            textFormat: Text.PlainText
            opacity: 0.7
            leftPadding: optionRow.indicator.width + optionRow.spacing
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }
}
