import QtQuick
import QtQuick.Window
import QtQuick.Controls
import QtQuick.Layouts
import com.brightmere.desktopclient

// The account wizard: one page per step of the controller, buttons that
// call it, and its dialogs. Every decision lies in the controller.
WizardStyledWindow {
    id: wizardWindow

    required property var controller
    property bool controllerFinished: false

    readonly property int step: controller.currentStep

    height: step === AccountWizardController.SyncOptionsStep ? tallWizardHeight : compactWizardHeight
    minimumHeight: height

    Component.onCompleted: {
        if (controller.startLoginFlowAutomatically) {
            Qt.callLater(controller.submitServerUrl)
        }
    }

    onClosing: function(close) {
        if (!wizardWindow.controllerFinished) {
            wizardWindow.controller.cancel()
        }
    }

    Shortcut {
        sequences: [StandardKey.Cancel]
        onActivated: wizardWindow.controller.cancel()
    }

    // Enter completes the sync options, as the primary button does.
    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: wizardWindow.step === AccountWizardController.SyncOptionsStep && wizardWindow.controller.canFinish
                 && !wizardWindow.controller.busy
        onActivated: wizardWindow.controller.finish()
    }

    Connections {
        target: wizardWindow.controller
        function onFinished(result) {
            wizardWindow.controllerFinished = true
            Qt.callLater(wizardWindow.close)
        }
        function onSecureConnectionFailed(host, retryHttpOnly) {
            secureConnectionQuestion.host = host
            secureConnectionQuestion.retryHttpOnly = retryHttpOnly
            secureConnectionQuestion.open()
        }
        function onAdvancedOptionsRequested() { advancedOptionsDialog.open() }
        function onProxySettingsRequested() { proxySettingsDialog.open() }
        function onClientCertificateDialogRequested() { clientCertificateDialog.open() }
    }

    WizardDialogFrame {
        anchors.fill: parent

        body: Loader {
            id: pageLoader
            anchors.fill: parent
            focus: true
            sourceComponent: {
                switch (wizardWindow.step) {
                case AccountWizardController.BrowserAuthStep:
                    return browserAuthPage
                case AccountWizardController.BasicAuthStep:
                    return basicAuthPage
                case AccountWizardController.SyncOptionsStep:
                    return syncOptionsPage
                default:
                    return serverPage
                }
            }
        }

        footer: RowLayout {
            width: parent.width
            spacing: 8

            BrowserAuthFooter {
                visible: wizardWindow.step === AccountWizardController.BrowserAuthStep
                controller: wizardWindow.controller
                Layout.fillWidth: true
            }
            Button {
                objectName: "backButton"
                visible: wizardWindow.step !== AccountWizardController.ServerStep
                         && wizardWindow.step !== AccountWizardController.BrowserAuthStep
                text: wizardWindow.step === AccountWizardController.SyncOptionsStep ? qsTr("Cancel") : qsTr("Back")
                enabled: !wizardWindow.controller.busy
                onClicked: {
                    if (wizardWindow.step === AccountWizardController.SyncOptionsStep) {
                        wizardWindow.controller.cancel()
                    } else {
                        wizardWindow.controller.goBack()
                    }
                }
            }
            Button {
                objectName: "setUpLaterButton"
                visible: wizardWindow.step === AccountWizardController.SyncOptionsStep
                text: qsTr("Set up later")
                enabled: !wizardWindow.controller.busy
                onClicked: wizardWindow.controller.skipFolderConfiguration()
            }
            Button {
                objectName: "advancedButton"
                visible: wizardWindow.step === AccountWizardController.SyncOptionsStep && wizardWindow.controller.hasAdvancedOptions
                text: qsTr("Advanced")
                enabled: !wizardWindow.controller.busy
                onClicked: wizardWindow.controller.openAdvancedOptions()
            }
            Button {
                objectName: "signUpButton"
                visible: wizardWindow.step === AccountWizardController.ServerStep
                text: qsTr("Sign up") + " \u2197"
                enabled: !wizardWindow.controller.busy
                onClicked: wizardWindow.controller.openSignup()
            }
            Button {
                objectName: "selfHostButton"
                visible: wizardWindow.step === AccountWizardController.ServerStep
                text: qsTr("Self-host") + " \u2197"
                enabled: !wizardWindow.controller.busy
                onClicked: wizardWindow.controller.openSelfHostedServerGuide()
            }
            Button {
                objectName: "proxySettingsButton"
                visible: wizardWindow.step === AccountWizardController.ServerStep && wizardWindow.controller.proxySettingsAvailable
                text: qsTr("Proxy settings")
                flat: true
                enabled: !wizardWindow.controller.busy
                onClicked: wizardWindow.controller.openProxySettings()
            }
            Item {
                visible: wizardWindow.step !== AccountWizardController.BrowserAuthStep
                Layout.fillWidth: true
            }
            Button {
                objectName: "primaryButton"
                visible: wizardWindow.step !== AccountWizardController.ServerStep
                         && wizardWindow.step !== AccountWizardController.BrowserAuthStep
                highlighted: true
                text: wizardWindow.step === AccountWizardController.BasicAuthStep ? qsTr("Connect")
                    : wizardWindow.step === AccountWizardController.SyncOptionsStep ? qsTr("Done")
                    : qsTr("Log in")
                enabled: !wizardWindow.controller.busy
                         && (wizardWindow.step !== AccountWizardController.SyncOptionsStep || wizardWindow.controller.canFinish)
                         && (wizardWindow.step !== AccountWizardController.BasicAuthStep || wizardWindow.controller.basicAuthValid)
                onClicked: {
                    if (wizardWindow.step === AccountWizardController.BasicAuthStep) {
                        wizardWindow.controller.submitBasicAuth()
                    } else if (wizardWindow.step === AccountWizardController.SyncOptionsStep) {
                        wizardWindow.controller.finish()
                    } else {
                        wizardWindow.controller.submitServerUrl()
                    }
                }
            }
        }
    }

    Component {
        id: serverPage
        ServerPage { controller: wizardWindow.controller }
    }
    Component {
        id: browserAuthPage
        BrowserAuthPage {
            controller: wizardWindow.controller
            description: wizardWindow.controller.authStatusText
        }
    }
    Component {
        id: basicAuthPage
        BasicAuthPage { controller: wizardWindow.controller }
    }
    Component {
        id: syncOptionsPage
        SyncOptionsPage { controller: wizardWindow.controller }
    }

    AdvancedOptionsDialog {
        id: advancedOptionsDialog
        controller: wizardWindow.controller
    }
    ProxySettingsDialog {
        id: proxySettingsDialog
        controller: wizardWindow.controller
    }
    ClientCertificateDialog {
        id: clientCertificateDialog
        controller: wizardWindow.controller
    }

    Dialog {
        id: secureConnectionQuestion

        property string host: ""
        property bool retryHttpOnly: false

        objectName: "secureConnectionQuestion"
        modal: true
        padding: 16
        anchors.centerIn: parent
        width: parent.width - 60
        closePolicy: Popup.CloseOnEscape

        ColumnLayout {
            anchors.fill: parent
            spacing: 8

            Label {
                text: qsTr("Connect to %1?").arg(secureConnectionQuestion.host)
                textFormat: Text.PlainText
                font.bold: true
                font.pixelSize: 18
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            Label {
                text: secureConnectionQuestion.retryHttpOnly
                      ? qsTr("The secure connection failed. You can retry without encryption, or add a client certificate and try again.")
                      : qsTr("The secure connection failed. You can add a client certificate and try again.")
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            Label {
                objectName: "withoutTlsWarning"
                visible: secureConnectionQuestion.retryHttpOnly
                text: qsTr("Without encryption, your password and your files travel readable by anyone on the network.")
                color: "#c0392b"
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                spacing: 8
                Button {
                    objectName: "secureCancelButton"
                    text: qsTr("Cancel")
                    highlighted: true
                    onClicked: secureConnectionQuestion.close()
                }
                Button {
                    objectName: "withoutTlsButton"
                    visible: secureConnectionQuestion.retryHttpOnly
                    text: qsTr("Connect without TLS")
                    onClicked: {
                        secureConnectionQuestion.close()
                        wizardWindow.controller.retrySecureConnectionWithoutTls()
                    }
                }
                Button {
                    objectName: "useCertificateButton"
                    text: qsTr("Use client certificate")
                    onClicked: {
                        secureConnectionQuestion.close()
                        wizardWindow.controller.useClientCertificateForSecureConnection()
                    }
                }
            }
        }
    }
}
