import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// One choice of what to sync: a radio button with a line below it.
ColumnLayout {
    id: optionRow

    property string title: ""
    property string description: ""
    property alias checked: radio.checked
    property ButtonGroup group: null
    signal clicked()

    spacing: 0
    Layout.fillWidth: true

    RadioButton {
        id: radio
        text: optionRow.title
        font.bold: true
        enabled: optionRow.enabled
        ButtonGroup.group: optionRow.group
        Layout.fillWidth: true
        onClicked: optionRow.clicked()
    }
    Label {
        text: optionRow.description
        visible: text !== ""
        textFormat: Text.PlainText
        opacity: 0.7
        leftPadding: radio.leftPadding + radio.indicator.width + radio.spacing
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
}
