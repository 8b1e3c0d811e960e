import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import com.brightmere.desktopclient

// The settings of one share. Every change goes through the share model
// and shows once the server confirmed it; a field that sent a change waits,
// disabled, until the share reports the new value.
Page {
    id: root

    property var shareModel
    property var fileDetails
    property string shareId
    property StackView rootStackView
    property bool canCreateLinkShares: false
    property bool serverAllowsResharing: false
    property int iconSize: 32

    signal createLinkShare

    // The role values of this share, found again by its id whenever the
    // model changes.
    property var shareModelData: ({})
    readonly property var share: shareModelData.share
    readonly property int shareType: shareModelData.shareType !== undefined ? shareModelData.shareType : -1
    readonly property bool isLinkShare: shareType === ShareModel.ShareTypeLink
    readonly property bool isEmailShare: shareType === ShareModel.ShareTypeEmail
    readonly property bool isFolderItem: shareModelData.sharedItemType === ShareModel.SharedItemTypeFolder
    readonly property bool isFileItem: shareModelData.sharedItemType === ShareModel.SharedItemTypeFile

    property bool waitingForExpireDateEnabledChange: false
    property bool waitingForPasswordProtectEnabledChange: false
    property bool waitingForExpireDateChange: false
    property bool waitingForLabelChange: false
    property bool waitingForPasswordChange: false
    property bool waitingForNoteEnabledChange: false
    property bool waitingForNoteChange: false

    objectName: "shareDetailsPage"

    function readData() {
        const roles = {
            "share": ShareModel.ShareRole, "shareType": ShareModel.ShareTypeRole, "display": Qt.DisplayRole,
            "linkShareLabel": ShareModel.LinkShareLabelRole, "note": ShareModel.NoteRole, "noteEnabled": ShareModel.NoteEnabledRole,
            "expireDate": ShareModel.ExpireDateRole, "expireDateEnabled": ShareModel.ExpireDateEnabledRole,
            "expireDateEnforced": ShareModel.ExpireDateEnforcedRole, "enforcedMaximumExpireDate": ShareModel.EnforcedMaximumExpireDateRole,
            "passwordProtectEnabled": ShareModel.PasswordProtectEnabledRole, "password": ShareModel.PasswordRole,
            "passwordEnforced": ShareModel.PasswordEnforcedRole, "editingAllowed": ShareModel.EditingAllowedRole,
            "currentPermissionMode": ShareModel.CurrentPermissionModeRole, "sharedItemType": ShareModel.SharedItemTypeRole,
            "isSharePermissionChangeInProgress": ShareModel.IsSharePermissionsChangeInProgress,
            "hideDownload": ShareModel.HideDownloadEnabledRole, "isHideDownloadInProgress": ShareModel.IsHideDownloadEnabledChangeInProgress,
            "resharingAllowed": ShareModel.ResharingAllowedRole, "link": ShareModel.LinkRole
        }
        for (let row = 0; row < shareModel.rowCount(); ++row) {
            const index = shareModel.index(row, 0)
            if (shareModel.data(index, ShareModel.ShareIdRole) !== shareId) {
                continue
            }
            const values = {}
            for (const name in roles) {
                values[name] = shareModel.data(index, roles[name])
            }
            shareModelData = values
            return true
        }
        return false
    }

    function resetWaiting() {
        waitingForExpireDateEnabledChange = false
        waitingForPasswordProtectEnabledChange = false
        waitingForExpireDateChange = false
        waitingForLabelChange = false
        waitingForPasswordChange = false
        waitingForNoteEnabledChange = false
        waitingForNoteChange = false
    }

    function refresh() {
        if (!readData()) {
            // The share went away: nothing left to edit here.
            if (rootStackView && rootStackView.currentItem === root) {
                rootStackView.pop()
            }
            return
        }
        resetWaiting()
        labelField.text = shareModelData.linkShareLabel || ""
        noteArea.text = shareModelData.note || ""
        passwordField.text = shareModelData.password || ""
        passwordErrorLabel.text = ""
    }

    Component.onCompleted: refresh()

    Connections {
        target: root.shareModel
        function onDataChanged() { root.refresh() }
        function onRowsRemoved() { root.refresh() }
        function onModelReset() { root.refresh() }
        function onServerError() { root.refresh() }
        function onPasswordSetError(shareId, code, message) {
            if (shareId !== root.shareId) {
                return
            }
            root.refresh()
            passwordErrorLabel.text = message !== "" ? message : qsTr("An error occurred setting the share password.")
        }
    }

    header: RowLayout {
        spacing: 10
        Image {
            Layout.margins: 10
            Layout.preferredWidth: root.iconSize
            Layout.preferredHeight: root.iconSize
            source: root.fileDetails ? root.fileDetails.iconUrl : ""
            sourceSize.width: root.iconSize
            sourceSize.height: root.iconSize
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 0
            Label {
                Layout.fillWidth: true
                text: qsTr("Edit share")
                font.bold: true
                elide: Text.ElideRight
            }
            Label {
                objectName: "shareDetailsFileName"
                Layout.fillWidth: true
                text: root.fileDetails ? root.fileDetails.name : ""
                textFormat: Text.PlainText
                color: palette.placeholderText
                elide: Text.ElideRight
            }
            Label {
                objectName: "shareDetailsShareName"
                Layout.fillWidth: true
                text: root.shareModelData.display || ""
                textFormat: Text.PlainText
                color: palette.placeholderText
                elide: Text.ElideRight
            }
        }
        ToolButton {
            objectName: "shareDetailsCloseButton"
            Layout.margins: 10
            icon.source: "image://svgimage-custom-color/close.svg/" + palette.windowText
            icon.color: "transparent"
            Accessible.name: qsTr("Close")
            onClicked: root.rootStackView.pop()
        }
    }

    ScrollView {
        id: scrollView
        anchors.fill: parent
        contentWidth: availableWidth
        clip: true

        ColumnLayout {
            width: scrollView.availableWidth
            spacing: 6

            TextField {
                id: labelField
                objectName: "labelField"
                visible: root.isLinkShare
                Layout.fillWidth: true
                Layout.leftMargin: 10
                Layout.rightMargin: 10
                placeholderText: qsTr("Share label")
                enabled: !root.waitingForLabelChange
                onAccepted: {
                    if (text !== (root.shareModelData.linkShareLabel || "")) {
                        root.waitingForLabelChange = true
                        root.shareModel.setLinkShareLabelFromQml(root.share, text)
                    }
                }
            }

            CheckBox {
                objectName: "allowEditingCheckBox"
                visible: root.isFileItem
                Layout.leftMargin: 10
                text: qsTr("Allow upload and editing")
                checked: root.shareModelData.editingAllowed === true
                enabled: !root.shareModelData.isSharePermissionChangeInProgress
                onClicked: root.shareModel.toggleShareAllowEditingFromQml(root.share, checked)
            }

            ButtonGroup {
                id: permissionModeGroup
            }
            RadioButton {
                objectName: "viewOnlyRadio"
                visible: root.isFolderItem
                Layout.leftMargin: 10
                ButtonGroup.group: permissionModeGroup
                text: qsTr("View only")
                checked: root.shareModelData.currentPermissionMode === ShareModel.ModeViewOnly
                enabled: !root.shareModelData.isSharePermissionChangeInProgress
                onClicked: root.shareModel.changePermissionModeFromQml(root.share, ShareModel.ModeViewOnly)
            }
            RadioButton {
                objectName: "uploadEditingRadio"
                visible: root.isFolderItem
                Layout.leftMargin: 10
                ButtonGroup.group: permissionModeGroup
                text: qsTr("Allow upload and editing")
                checked: root.shareModelData.currentPermissionMode === ShareModel.ModeUploadAndEditing
                enabled: !root.shareModelData.isSharePermissionChangeInProgress
                onClicked: root.shareModel.changePermissionModeFromQml(root.share, ShareModel.ModeUploadAndEditing)
            }
            RadioButton {
                objectName: "fileDropRadio"
                visible: root.isFolderItem
                Layout.leftMargin: 10
                ButtonGroup.group: permissionModeGroup
                text: qsTr("File drop (upload only)")
                checked: root.shareModelData.currentPermissionMode === ShareModel.ModeFileDropOnly
                enabled: !root.shareModelData.isSharePermissionChangeInProgress
                onClicked: root.shareModel.changePermissionModeFromQml(root.share, ShareModel.ModeFileDropOnly)
            }
            CheckBox {
                objectName: "allowResharingCheckBox"
                visible: root.isFolderItem && root.serverAllowsResharing
                Layout.leftMargin: 10
                text: qsTr("Allow resharing")
                checked: root.shareModelData.resharingAllowed === true
                enabled: !root.shareModelData.isSharePermissionChangeInProgress
                onClicked: root.shareModel.toggleShareAllowResharingFromQml(root.share, checked)
            }

            CheckBox {
                objectName: "hideDownloadCheckBox"
                visible: root.isLinkShare
                Layout.leftMargin: 10
                text: qsTr("Hide download")
                checked: root.shareModelData.hideDownload === true
                enabled: !root.shareModelData.isHideDownloadInProgress
                onClicked: root.shareModel.toggleHideDownloadFromQml(root.share, checked)
            }

            CheckBox {
                id: passwordProtectCheckBox
                objectName: "passwordProtectCheckBox"
                visible: root.isLinkShare || root.isEmailShare
                Layout.leftMargin: 10
                text: qsTr("Password protection")
                checked: root.shareModelData.passwordProtectEnabled === true
                enabled: !root.shareModelData.passwordEnforced && !root.waitingForPasswordProtectEnabledChange
                onClicked: {
                    root.waitingForPasswordProtectEnabledChange = true
                    root.shareModel.toggleSharePasswordProtectFromQml(root.share, checked)
                }
            }
            TextField {
                id: passwordField
                objectName: "passwordField"
                visible: passwordProtectCheckBox.visible && root.shareModelData.passwordProtectEnabled === true
                Layout.fillWidth: true
                Layout.leftMargin: 10
                Layout.rightMargin: 10
                placeholderText: "\u25CF\u25CF\u25CF\u25CF\u25CF\u25CF\u25CF\u25CF\u25CF\u25CF"
                echoMode: TextInput.PasswordEchoOnEdit
                enabled: !root.waitingForPasswordChange
                onAccepted: {
                    if (text !== "" && text !== (root.shareModelData.password || "")) {
                        root.waitingForPasswordChange = true
                        root.shareModel.setSharePasswordFromQml(root.share, text)
                    }
                }
            }
            Label {
                id: passwordErrorLabel
                objectName: "passwordErrorLabel"
                visible: text !== ""
                Layout.fillWidth: true
                Layout.leftMargin: 10
                Layout.rightMargin: 10
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: "#e9322d"
            }

            CheckBox {
                id: expireDateCheckBox
                objectName: "expireDateCheckBox"
                Layout.leftMargin: 10
                text: qsTr("Set expiration date")
                checked: root.shareModelData.expireDateEnabled === true
                enabled: !root.shareModelData.expireDateEnforced && !root.waitingForExpireDateEnabledChange
                onClicked: {
                    root.waitingForExpireDateEnabledChange = true
                    root.shareModel.toggleShareExpirationDateFromQml(root.share, checked)
                }
            }
            NCInputDateField {
                id: expireDateField
                objectName: "expireDateField"
                visible: root.shareModelData.expireDateEnabled === true
                Layout.fillWidth: true
                Layout.leftMargin: 10
                Layout.rightMargin: 10
                enabled: !root.waitingForExpireDateChange
                dateInMs: root.shareModelData.expireDate || 0
                maximumDateMs: root.shareModelData.enforcedMaximumExpireDate || 0
                minimumDateMs: {
                    const now = new Date()
                    return Date.UTC(now.getFullYear(), now.getMonth(), now.getDate() + 1)
                }
                onUserAcceptedDate: {
                    root.waitingForExpireDateChange = true
                    root.shareModel.setShareExpireDateFromQml(root.share, dateInMs)
                }
            }

            CheckBox {
                id: noteCheckBox
                objectName: "noteCheckBox"
                Layout.leftMargin: 10
                text: qsTr("Note to recipient")
                checked: root.shareModelData.noteEnabled === true
                enabled: !root.waitingForNoteEnabledChange
                onClicked: {
                    if (!checked && (root.shareModelData.note || "") !== "") {
                        root.waitingForNoteEnabledChange = true
                        root.shareModel.setShareNoteFromQml(root.share, "")
                    }
                }
            }
            TextArea {
                id: noteArea
                objectName: "noteArea"
                visible: noteCheckBox.checked
                Layout.fillWidth: true
                Layout.leftMargin: 10
                Layout.rightMargin: 10
                Layout.minimumHeight: implicitHeight
                placeholderText: qsTr("Enter a note for the recipient")
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.Wrap
                enabled: !root.waitingForNoteChange
                onEditingFinished: {
                    if (text !== "" && text !== (root.shareModelData.note || "")) {
                        root.waitingForNoteChange = true
                        root.shareModel.setShareNoteFromQml(root.share, text)
                    }
                }
            }

            RowLayout {
                Layout.fillWidth: true
                Layout.margins: 10
                Button {
                    objectName: "unshareButton"
                    text: qsTr("Unshare")
                    onClicked: {
                        root.shareModel.deleteShareFromQml(root.share)
                        root.rootStackView.pop()
                    }
                }
                Button {
                    objectName: "addAnotherLinkButton"
                    visible: root.isLinkShare && root.canCreateLinkShares
                    text: qsTr("Add another link")
                    onClicked: {
                        root.createLinkShare()
                        root.rootStackView.pop()
                    }
                }
            }
        }
    }

    footer: RowLayout {
        visible: root.isLinkShare
        Button {
            id: copyLinkButton
            objectName: "copyShareLinkButton"
            property bool copied: false
            Layout.fillWidth: true
            Layout.margins: 10
            text: copied ? qsTr("Share link copied!") : qsTr("Copy share link")
            onClicked: {
                clipboardHelper.text = String(root.shareModelData.link)
                clipboardHelper.selectAll()
                clipboardHelper.copy()
                clipboardHelper.text = ""
                copied = true
                copiedTimer.restart()
            }
            Timer {
                id: copiedTimer
                interval: 3000
                onTriggered: copyLinkButton.copied = false
            }
            TextEdit {
                id: clipboardHelper
                visible: false
            }
        }
    }
}
