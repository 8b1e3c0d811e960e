import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The buttons below the browser-login page.
RowLayout {
    id: browserAuthFooter

    required property var controller

    spacing: 8

    Button {
        objectName: "browserAuthCancelButton"
        text: qsTranslate("AccountWizardWindow", "Cancel")
        enabled: !browserAuthFooter.controller.busy
        Layout.fillWidth: true
        Layout.preferredWidth: 1
        onClicked: browserAuthFooter.controller.cancel()
    }
    Button {
        objectName: "copyLinkButton"
        text: qsTranslate("AccountWizardWindow", "Copy link")
        icon.source: "qrc:/client/theme/external.svg"
        enabled: !browserAuthFooter.controller.busy && browserAuthFooter.controller.loginUrl.toString() !== ""
        Layout.fillWidth: true
        Layout.preferredWidth: 1
        onClicked: browserAuthFooter.controller.copyLoginLink()
    }
    Button {
        objectName: "openBrowserButton"
        text: qsTranslate("AccountWizardWindow", "Open") + " \u2197"
        highlighted: true
        enabled: !browserAuthFooter.controller.busy
        Layout.fillWidth: true
        Layout.preferredWidth: 1
        onClicked: browserAuthFooter.controller.openBrowserLogin()
    }
}
