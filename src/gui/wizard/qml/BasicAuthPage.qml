import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// User name and password, or the password of a public share link.
ColumnLayout {
    id: basicAuthPage

    required property var controller

    spacing: 10

    Item { Layout.fillHeight: true }

    Label {
        objectName: "basicAuthHeading"
        text: basicAuthPage.controller.publicShareSetup ? qsTr("Connect public share") : qsTr("Enter credentials")
        font.bold: true
        font.pixelSize: 20
        Layout.fillWidth: true
    }
    Label {
        text: basicAuthPage.controller.publicShareSetup ? qsTr("Enter the share password if the link is password protected.")
                                                        : qsTr("Enter the username and password for this server.")
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
    TextField {
        objectName: "basicAuthUserField"
        text: basicAuthPage.controller.basicAuthUser
        placeholderText: qsTr("Username")
        enabled: !basicAuthPage.controller.busy
        selectByMouse: true
        Layout.fillWidth: true
        onTextEdited: basicAuthPage.controller.basicAuthUser = text
        onAccepted: basicAuthPage.controller.submitBasicAuth()
    }
    TextField {
        objectName: "basicAuthPasswordField"
        text: basicAuthPage.controller.basicAuthPassword
        placeholderText: qsTr("Password")
        echoMode: TextInput.Password
        enabled: !basicAuthPage.controller.busy
        Layout.fillWidth: true
        onTextEdited: basicAuthPage.controller.basicAuthPassword = text
        onAccepted: basicAuthPage.controller.submitBasicAuth()
    }
    WizardErrorLabel {
        text: basicAuthPage.controller.errorText
        Layout.fillWidth: true
    }
    WizardBusyLine {
        running: basicAuthPage.controller.busy
        text: basicAuthPage.controller.authStatusText
        Layout.fillWidth: true
    }

    Item { Layout.fillHeight: true }
}
