import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Waiting for the login in the browser; shared by the account wizard and
// the re-authentication window.
ColumnLayout {
    id: browserAuthPage

    required property var controller
    property string description: ""

    spacing: 12

    Item { Layout.fillHeight: true }

    Image {
        source: "qrc:/client/theme/public.svg"
        sourceSize.width: 72
        sourceSize.height: 72
        Layout.preferredWidth: 72
        Layout.preferredHeight: 72
        Layout.alignment: Qt.AlignHCenter
    }
    Label {
        objectName: "browserAuthHeading"
        text: qsTr("Switch to your browser")
        font.bold: true
        font.pixelSize: 20
        horizontalAlignment: Text.AlignHCenter
        Layout.fillWidth: true
    }
    Label {
        visible: text !== ""
        text: browserAuthPage.description
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
        Layout.fillWidth: true
    }
    BusyIndicator {
        running: browserAuthPage.controller.busy || browserAuthPage.controller.authPolling
        visible: running
        Layout.alignment: Qt.AlignHCenter
    }
    WizardErrorLabel {
        text: browserAuthPage.controller.errorText
        horizontalAlignment: Text.AlignHCenter
        Layout.fillWidth: true
    }

    Item { Layout.fillHeight: true }
}
