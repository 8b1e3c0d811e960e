import QtQuick
import QtQuick.Window
import QtQuick.Controls
import QtQuick.Layouts
import com.brightmere.desktopclient

// Shown while a file is fetched for editing on this computer.
ApplicationWindow {
    id: root

    required property string fileName

    title: qsTr("Opening file for local editing")
    flags: Qt.Dialog | Qt.WindowTitleHint
    width: 320
    height: 140

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 10

        BusyIndicator {
            running: true
            Layout.alignment: Qt.AlignHCenter
        }
        Label {
            text: root.fileName
            textFormat: Text.PlainText
            elide: Text.ElideMiddle
            horizontalAlignment: Text.AlignHCenter
            Layout.fillWidth: true
        }
        Label {
            text: qsTr("Opening for local editing")
            horizontalAlignment: Text.AlignHCenter
            Layout.fillWidth: true
        }
    }
}
