import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Edits a copy of the controller's proxy settings; "Done" writes it back.
Dialog {
    id: proxyDialog

    required property var controller

    property int workingMode: 0
    property int workingType: 0
    property string workingHost: ""
    property int workingPort: 8080
    property bool workingAuthRequired: false
    property string workingUser: ""
    property string workingPassword: ""
    readonly property bool workingValid: workingMode !== 2
        || (workingHost !== "" && (!workingAuthRequired || (workingUser !== "" && workingPassword !== "")))

    objectName: "proxySettingsDialog"
    modal: true
    padding: 16
    anchors.centerIn: parent
    width: parent.width - 60
    closePolicy: Popup.CloseOnEscape

    function takeCopy() {
        workingMode = controller.proxyMode
        workingType = controller.manualProxyType
        workingHost = controller.proxyHost
        workingPort = controller.proxyPort
        workingAuthRequired = controller.proxyAuthenticationRequired
        workingUser = controller.proxyUser
        workingPassword = controller.proxyPassword
    }

    function writeBack() {
        controller.proxyMode = workingMode
        if (workingMode === 2) {
            controller.manualProxyType = workingType
        }
        controller.proxyHost = workingHost
        controller.proxyPort = workingPort
        controller.proxyAuthenticationRequired = workingAuthRequired
        controller.proxyUser = workingUser
        controller.proxyPassword = workingPassword
    }

    onAboutToShow: takeCopy()

    ColumnLayout {
        anchors.fill: parent
        spacing: 6

        Label {
            text: qsTr("Proxy settings")
            font.bold: true
            font.pixelSize: 18
        }
        RadioButton {
            objectName: "noProxyButton"
            text: qsTr("No proxy")
            checked: proxyDialog.workingMode === 0
            onClicked: proxyDialog.workingMode = 0
        }
        RadioButton {
            objectName: "systemProxyButton"
            text: qsTr("Use system proxy")
            checked: proxyDialog.workingMode === 1
            onClicked: proxyDialog.workingMode = 1
        }
        RadioButton {
            objectName: "manualProxyButton"
            text: qsTr("Manually specify proxy")
            checked: proxyDialog.workingMode === 2
            onClicked: proxyDialog.workingMode = 2
        }
        GridLayout {
            visible: proxyDialog.workingMode === 2
            columns: 2
            columnSpacing: 8
            rowSpacing: 4
            Layout.fillWidth: true
            Layout.leftMargin: 24

            ComboBox {
                model: [qsTr("HTTP(S) proxy"), qsTr("SOCKS5 proxy")]
                currentIndex: proxyDialog.workingType
                onActivated: function(index) { proxyDialog.workingType = index }
                Layout.columnSpan: 2
            }
            TextField {
                objectName: "proxyHostField"
                placeholderText: qsTr("Hostname of proxy server")
                text: proxyDialog.workingHost
                onTextEdited: proxyDialog.workingHost = text
                Layout.fillWidth: true
            }
            SpinBox {
                objectName: "proxyPortBox"
                from: 1
                to: 65535
                editable: true
                value: proxyDialog.workingPort
                textFromValue: function(value) { return String(value) }
                valueFromText: function(text) { return parseInt(text) }
                onValueModified: proxyDialog.workingPort = value
            }
            CheckBox {
                text: qsTr("Proxy server requires authentication")
                checked: proxyDialog.workingAuthRequired
                onToggled: proxyDialog.workingAuthRequired = checked
                Layout.columnSpan: 2
            }
            TextField {
                visible: proxyDialog.workingAuthRequired
                placeholderText: qsTr("Username for proxy server")
                text: proxyDialog.workingUser
                onTextEdited: proxyDialog.workingUser = text
                Layout.fillWidth: true
                Layout.columnSpan: 2
            }
            TextField {
                visible: proxyDialog.workingAuthRequired
                placeholderText: qsTr("Password for proxy server")
                echoMode: TextInput.Password
                text: proxyDialog.workingPassword
                onTextEdited: proxyDialog.workingPassword = text
                Layout.fillWidth: true
                Layout.columnSpan: 2
            }
            Label {
                visible: proxyDialog.controller.showProxyLocalhostWarning
                text: qsTr("Note: proxy settings have no effects for accounts on localhost")
                wrapMode: Text.Wrap
                opacity: 0.7
                Layout.fillWidth: true
                Layout.columnSpan: 2
            }
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: 8
            Button {
                objectName: "proxyCancelButton"
                text: qsTr("Cancel")
                onClicked: proxyDialog.close()
            }
            Button {
                objectName: "proxyDoneButton"
                text: qsTr("Done")
                highlighted: true
                enabled: proxyDialog.workingValid
                onClicked: {
                    proxyDialog.writeBack()
                    proxyDialog.close()
                }
            }
        }
    }
}
