import QtQuick
import QtQuick.Window
import QtQuick.Controls
import QtQuick.Layouts

// Logging in again through the browser; a view over BrowserReAuthController.
ApplicationWindow {
    id: root

    required property var controller

    title: ""
    flags: Qt.Window | Qt.WindowTitleHint | Qt.WindowSystemMenuHint | Qt.WindowCloseButtonHint | Qt.WindowMinimizeButtonHint
    width: 600
    minimumWidth: 600
    height: 420
    minimumHeight: 420

    onClosing: {
        if (!root.controller.finished) {
            root.controller.cancel()
        }
    }

    Shortcut {
        sequences: [StandardKey.Cancel]
        onActivated: root.controller.cancel()
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 24
        spacing: 16

        ColumnLayout {
            objectName: "browserAuthPage"
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 12

            Image {
                source: "qrc:/client/theme/public.svg"
                sourceSize.width: 72
                sourceSize.height: 72
                Layout.preferredWidth: 72
                Layout.preferredHeight: 72
                Layout.alignment: Qt.AlignHCenter
            }
            Label {
                text: qsTranslate("AccountWizardWindow", "Switch to your browser")
                font.pixelSize: Qt.application.font.pixelSize * 1.6
                font.bold: true
                horizontalAlignment: Text.AlignHCenter
                Layout.fillWidth: true
                wrapMode: Text.WordWrap
            }
            Label {
                objectName: "descriptionLabel"
                text: root.controller.infoText
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                Layout.fillWidth: true
            }
            // Keeps its place while idle, so that nothing jumps.
            BusyIndicator {
                running: root.controller.busy || root.controller.authPolling
                opacity: running ? 1 : 0
                Layout.alignment: Qt.AlignHCenter
            }
            Label {
                objectName: "errorLabel"
                text: root.controller.errorText
                textFormat: Text.PlainText
                color: "#c00000"
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                Layout.fillWidth: true
            }
            Item {
                Layout.fillHeight: true
            }
        }

        RowLayout {
            objectName: "browserAuthFooter"
            Layout.fillWidth: true
            spacing: 12

            Button {
                objectName: "cancelButton"
                text: qsTranslate("AccountWizardWindow", "Cancel")
                enabled: !root.controller.busy
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                onClicked: root.controller.cancel()
            }
            Button {
                objectName: "copyLinkButton"
                text: qsTranslate("AccountWizardWindow", "Copy link")
                enabled: !root.controller.busy && root.controller.loginUrl.toString() !== ""
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                onClicked: root.controller.copyLoginLink()
            }
            Button {
                objectName: "openButton"
                text: qsTranslate("AccountWizardWindow", "Open") + " \u2197"
                highlighted: true
                enabled: !root.controller.busy
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                onClicked: root.controller.openBrowserLogin()
            }
        }
    }
}
