import QtQuick
import QtQuick.Window
import QtQuick.Controls
import QtQuick.Layouts

// Shown while hardware tokens for end-to-end encryption are looked for.
ApplicationWindow {
    title: qsTr("Discovering the certificates stored on your USB token")
    flags: Qt.Dialog | Qt.WindowTitleHint
    width: 360
    height: 120

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 10

        BusyIndicator {
            running: true
            Layout.alignment: Qt.AlignHCenter
        }
        Label {
            text: qsTr("Discovering the certificates stored on your USB token")
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
            Layout.fillWidth: true
        }
    }
}
