import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The server address: typed, or chosen from the configured servers.
ColumnLayout {
    id: serverPage

    required property var controller

    spacing: 10

    Item { Layout.fillHeight: true }

    Label {
        objectName: "serverHeading"
        text: qsTr("Log in to %1").arg(serverPage.controller.appName)
        font.bold: true
        font.pixelSize: 20
        Layout.fillWidth: true
    }
    Label {
        text: qsTr("Enter the link to your %1 web interface from the browser or the link to a folder shared with you.").arg(serverPage.controller.appName)
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
    RowLayout {
        spacing: 8
        Layout.fillWidth: true

        TextField {
            id: addressField
            objectName: "serverAddressField"
            focus: true
            visible: !serverPage.controller.overrideServerSelectionRequired
            text: serverPage.controller.serverUrl
            placeholderText: serverPage.controller.serverUrlPlaceholder
            readOnly: !serverPage.controller.serverUrlEditable
            enabled: !serverPage.controller.busy
            selectByMouse: true
            inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoAutoUppercase
            Layout.fillWidth: true
            onTextEdited: serverPage.controller.serverUrl = text
            onAccepted: serverPage.controller.submitServerUrl()
        }
        ComboBox {
            objectName: "overrideServerBox"
            visible: serverPage.controller.overrideServerSelectionRequired
            model: serverPage.controller.overrideServerNames
            currentIndex: serverPage.controller.overrideServerIndex
            enabled: !serverPage.controller.busy
            Layout.fillWidth: true
            onActivated: function(index) { serverPage.controller.overrideServerIndex = index }
        }
        Button {
            objectName: "serverLogInButton"
            text: qsTr("Log in")
            highlighted: true
            enabled: !serverPage.controller.busy
            onClicked: serverPage.controller.submitServerUrl()
        }
    }
    Label {
        text: qsTr("Server address")
        opacity: 0.7
        Layout.fillWidth: true
    }
    WizardErrorLabel {
        objectName: "serverErrorLabel"
        text: serverPage.controller.errorText
        Layout.fillWidth: true
    }
    WizardBusyLine {
        running: serverPage.controller.busy
        text: serverPage.controller.authStatusText
        Layout.fillWidth: true
    }

    Item { Layout.fillHeight: true }
}
