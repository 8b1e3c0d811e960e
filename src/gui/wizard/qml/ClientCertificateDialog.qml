import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A PKCS#12 file and its password for servers that ask for a client
// certificate.
Dialog {
    id: certificateDialog

    required property var controller

    objectName: "clientCertificateDialog"
    modal: true
    padding: 16
    anchors.centerIn: parent
    width: parent.width - 60
    closePolicy: Popup.CloseOnEscape

    // Submitted input is cleared already; anything else is dropped.
    onClosed: controller.clearClientCertificateInput()

    ColumnLayout {
        anchors.fill: parent
        spacing: 8

        Label {
            text: qsTr("Client certificate")
            font.bold: true
            font.pixelSize: 18
        }
        Label {
            text: qsTr("Select a PKCS#12 certificate file and enter its password.")
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        RowLayout {
            spacing: 8
            Layout.fillWidth: true
            TextField {
                objectName: "certificateFileField"
                readOnly: true
                placeholderText: qsTr("Certificate file")
                text: certificateDialog.controller.clientCertificatePath
                Layout.fillWidth: true
            }
            Button {
                text: qsTr("Choose")
                onClicked: certificateDialog.controller.chooseClientCertificate()
            }
        }
        TextField {
            objectName: "certificatePasswordField"
            placeholderText: qsTr("Certificate password")
            echoMode: TextInput.Password
            text: certificateDialog.controller.clientCertificatePassword
            onTextEdited: certificateDialog.controller.clientCertificatePassword = text
            Layout.fillWidth: true
        }
        Label {
            objectName: "certificateErrorLabel"
            text: certificateDialog.controller.clientCertificateError
            visible: text !== ""
            textFormat: Text.PlainText
            color: "#c0392b"
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: 8
            Button {
                text: qsTr("Cancel")
                onClicked: certificateDialog.close()
            }
            Button {
                objectName: "certificateConnectButton"
                text: qsTr("Connect")
                highlighted: true
                enabled: certificateDialog.controller.clientCertificateValid
                onClicked: {
                    if (certificateDialog.controller.submitClientCertificate()) {
                        certificateDialog.close()
                    }
                }
            }
        }
    }
}
