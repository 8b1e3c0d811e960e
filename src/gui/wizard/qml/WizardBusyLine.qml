import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A busy indicator with the controller's progress text.
RowLayout {
    id: busyLine

    property bool running: false
    property string text: ""

    visible: running && text !== ""
    spacing: 8

    BusyIndicator {
        running: busyLine.visible
        Layout.preferredWidth: 24
        Layout.preferredHeight: 24
    }
    Label {
        text: busyLine.text
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
}
