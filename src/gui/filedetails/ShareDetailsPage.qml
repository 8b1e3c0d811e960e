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

    // A field with its busy indicator, shown while the field waits for the
    // server to confirm what it sent.
    component WaitingRow: RowLayout {
        id: waitingRow
        property bool waiting: false
        property alias busyIndicatorName: busy.objectName
        default property alias field: fieldHolder.data
        Layout.fillWidth: true
        Layout.leftMargin: 10
        Layout.rightMargin: 10
        spacing: 6
        Item {
            id: fieldHolder
            Layout.fillWidth: true
            implicitWidth: children.length > 0 ? children[0].implicitWidth : 0
            implicitHeight: children.length > 0 ? children[0].implicitHeight : 0
        }
        BusyIndicator {
            id: busy
            running: waitingRow.waiting
            visible: running
            // As tall as the field, never taller than the style makes it.
            Layout.preferredHeight: Math.min(fieldHolder.implicitHeight, implicitHeight)
            Layout.preferredWidth: Layout.preferredHeight
            padding: 0
        }
    }

    // The row of this share in the share model, found by its id; -1 when
    // the share is gone.
    function shareRow() {
        for (let row = 0; row < shareModel.rowCount(); ++row) {
            if (shareModel.data(shareModel.index(row, 0), ShareModel.ShareIdRole) === shareId) {
                return row
            }
        }
        return -1
    }

    function readData(row) {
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
        const index = shareModel.index(row, 0)
        const values = {}
        for (const name in roles) {
            values[name] = shareModel.data(index, roles[name])
        }
        shareModelData = values
    }

    // Each field, the roles that carry its value, and how it takes the
    // model's value again (ending its wait).
    function fields() {
        return [
            { roles: [ShareModel.LinkShareLabelRole], reset: resetLabel },
            { roles: [ShareModel.EditingAllowedRole, ShareModel.CurrentPermissionModeRole, ShareModel.ResharingAllowedRole], reset: resetPermissions },
            { roles: [ShareModel.HideDownloadEnabledRole], reset: resetHideDownload },
            { roles: [ShareModel.PasswordProtectEnabledRole], reset: resetPasswordProtect },
            { roles: [ShareModel.PasswordRole, ShareModel.PasswordProtectEnabledRole], reset: resetPassword },
            { roles: [ShareModel.ExpireDateEnabledRole], reset: resetExpireDateEnabled },
            { roles: [ShareModel.ExpireDateRole], reset: resetExpireDate },
            { roles: [ShareModel.NoteEnabledRole], reset: resetNoteEnabled },
            { roles: [ShareModel.NoteRole], reset: resetNote }
        ]
    }

    function resetLabel() {
        labelField.text = shareModelData.linkShareLabel || ""
        waitingForLabelChange = false
    }
    function resetPermissions() {
        allowEditingCheckBox.checked = shareModelData.editingAllowed === true
        viewOnlyRadio.checked = shareModelData.currentPermissionMode === ShareModel.ModeViewOnly
        uploadEditingRadio.checked = shareModelData.currentPermissionMode === ShareModel.ModeUploadAndEditing
        fileDropRadio.checked = shareModelData.currentPermissionMode === ShareModel.ModeFileDropOnly
        allowResharingCheckBox.checked = shareModelData.resharingAllowed === true
    }
    function resetHideDownload() {
        hideDownloadCheckBox.checked = shareModelData.hideDownload === true
    }
    function resetPasswordProtect() {
        passwordProtectCheckBox.checked = shareModelData.passwordProtectEnabled === true
        waitingForPasswordProtectEnabledChange = false
    }
    function resetPassword() {
        passwordField.text = shareModelData.password || ""
        waitingForPasswordChange = false
    }
    function resetExpireDateEnabled() {
        expireDateCheckBox.checked = shareModelData.expireDateEnabled === true
        waitingForExpireDateEnabledChange = false
    }
    function resetExpireDate() {
        expireDateField.showDate(shareModelData.expireDate || 0)
        waitingForExpireDateChange = false
    }
    function resetNoteEnabled() {
        noteCheckBox.checked = shareModelData.noteEnabled === true
        waitingForNoteEnabledChange = false
    }
    function resetNote() {
        noteArea.text = shareModelData.note || ""
        waitingForNoteChange = false
    }

    // The whole page from the model: on opening, after an error, and when
    // rows go or come anew.
    function refresh() {
        const row = shareRow()
        if (row < 0) {
            // The share went away: nothing left to edit here.
            if (rootStackView && rootStackView.currentItem === root) {
                rootStackView.pop()
            }
            return
        }
        readData(row)
        for (const field of fields()) {
            field.reset()
        }
        passwordErrorLabel.text = ""
    }

    // A change of this share's values: only the fields whose roles changed
    // take the model's value; what the user is typing elsewhere stays.
    function valuesChanged(first, last, roles) {
        const row = shareRow()
        if (row < first || row > last) {
            return
        }
        readData(row)
        for (const field of fields()) {
            if (roles.length === 0 || field.roles.some(role => roles.indexOf(role) >= 0)) {
                field.reset()
            }
        }
    }

    Component.onCompleted: refresh()

    Connections {
        target: root.shareModel
        function onDataChanged(topLeft, bottomRight, roles) {
            root.valuesChanged(topLeft.row, bottomRight.row, roles)
        }
        function onRowsRemoved() {
            // Another share's row going changes nothing here.
            const row = root.shareRow()
            if (row < 0) {
                root.refresh()
            } else {
                root.readData(row)
            }
        }
        function onModelReset() { root.refresh() }
        // Every refusal resets the page and is shown on it: the share list
        // with its error box lies below this page.
        function onServerError(code, message) {
            root.refresh()
            serverErrorLabel.text = message !== "" ? message : qsTr("The server answered with error %1.").arg(code)
        }
        function onChangeConfirmed() { serverErrorLabel.text = "" }
        // A refused note is shown without resetting the page: the note the
        // user typed stays, with its box ticked, to be changed or sent again.
        function onNoteSetError(shareId, code, message) {
            if (shareId !== root.shareId) {
                return
            }
            serverErrorLabel.text = message !== "" ? message : qsTr("The server answered with error %1.").arg(code)
            noteCheckBox.checked = true
            root.waitingForNoteEnabledChange = false
            root.waitingForNoteChange = false
        }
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

            Label {
                id: serverErrorLabel
                objectName: "shareErrorLabel"
                visible: text !== ""
                Layout.fillWidth: true
                Layout.leftMargin: 10
                Layout.rightMargin: 10
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: "#e9322d"
            }

            WaitingRow {
                visible: root.isLinkShare
                waiting: root.waitingForLabelChange
                busyIndicatorName: "labelBusyIndicator"
                TextField {
                    id: labelField
                    objectName: "labelField"
                    width: parent.width
                    placeholderText: qsTr("Share label")
                    enabled: !root.waitingForLabelChange
                    onAccepted: {
                        if (text !== (root.shareModelData.linkShareLabel || "")) {
                            root.waitingForLabelChange = true
                            root.shareModel.setLinkShareLabelFromQml(root.share, text)
                        }
                    }
                }
            }

            WaitingRow {
                visible: root.isFileItem || root.isFolderItem
                waiting: root.shareModelData.isSharePermissionChangeInProgress === true
                busyIndicatorName: "permissionsBusyIndicator"
                ColumnLayout {
                    width: parent.width
                    spacing: 0
                    CheckBox {
                        id: allowEditingCheckBox
                        objectName: "allowEditingCheckBox"
                        visible: root.isFileItem
                        text: qsTr("Allow upload and editing")
                        enabled: !root.shareModelData.isSharePermissionChangeInProgress
                        onClicked: root.shareModel.toggleShareAllowEditingFromQml(root.share, checked)
                    }
                    ButtonGroup {
                        id: permissionModeGroup
                    }
                    RadioButton {
                        id: viewOnlyRadio
                        objectName: "viewOnlyRadio"
                        visible: root.isFolderItem
                        ButtonGroup.group: permissionModeGroup
                        text: qsTr("View only")
                        enabled: !root.shareModelData.isSharePermissionChangeInProgress
                        onClicked: root.shareModel.changePermissionModeFromQml(root.share, ShareModel.ModeViewOnly)
                    }
                    RadioButton {
                        id: uploadEditingRadio
                        objectName: "uploadEditingRadio"
                        visible: root.isFolderItem
                        ButtonGroup.group: permissionModeGroup
                        text: qsTr("Allow upload and editing")
                        enabled: !root.shareModelData.isSharePermissionChangeInProgress
                        onClicked: root.shareModel.changePermissionModeFromQml(root.share, ShareModel.ModeUploadAndEditing)
                    }
                    RadioButton {
                        id: fileDropRadio
                        objectName: "fileDropRadio"
                        visible: root.isFolderItem
                        ButtonGroup.group: permissionModeGroup
                        text: qsTr("File drop (upload only)")
                        enabled: !root.shareModelData.isSharePermissionChangeInProgress
                        onClicked: root.shareModel.changePermissionModeFromQml(root.share, ShareModel.ModeFileDropOnly)
                    }
                    CheckBox {
                        id: allowResharingCheckBox
                        objectName: "allowResharingCheckBox"
                        visible: root.isFolderItem && root.serverAllowsResharing
                        text: qsTr("Allow resharing")
                        enabled: !root.shareModelData.isSharePermissionChangeInProgress
                        onClicked: root.shareModel.toggleShareAllowResharingFromQml(root.share, checked)
                    }
                }
            }

            WaitingRow {
                visible: root.isLinkShare
                waiting: root.shareModelData.isHideDownloadInProgress === true
                busyIndicatorName: "hideDownloadBusyIndicator"
                CheckBox {
                    id: hideDownloadCheckBox
                    objectName: "hideDownloadCheckBox"
                    text: qsTr("Hide download")
                    enabled: !root.shareModelData.isHideDownloadInProgress
                    onClicked: root.shareModel.toggleHideDownloadFromQml(root.share, checked)
                }
            }

            WaitingRow {
                visible: root.isLinkShare || root.isEmailShare
                waiting: root.waitingForPasswordProtectEnabledChange
                busyIndicatorName: "passwordProtectBusyIndicator"
                CheckBox {
                    id: passwordProtectCheckBox
                    objectName: "passwordProtectCheckBox"
                    text: qsTr("Password protection")
                    enabled: !root.shareModelData.passwordEnforced && !root.waitingForPasswordProtectEnabledChange
                    onClicked: {
                        root.waitingForPasswordProtectEnabledChange = true
                        root.shareModel.toggleSharePasswordProtectFromQml(root.share, checked)
                    }
                }
            }
            WaitingRow {
                visible: (root.isLinkShare || root.isEmailShare) && root.shareModelData.passwordProtectEnabled === true
                waiting: root.waitingForPasswordChange
                busyIndicatorName: "passwordBusyIndicator"
                TextField {
                    id: passwordField
                    objectName: "passwordField"
                    readonly property string placeholder: "\u25CF\u25CF\u25CF\u25CF\u25CF\u25CF\u25CF\u25CF\u25CF\u25CF"
                    width: parent.width
                    placeholderText: placeholder
                    echoMode: TextInput.PasswordEchoOnEdit
                    enabled: !root.waitingForPasswordChange
                    onAccepted: {
                        if (text !== "" && text !== placeholder && text !== (root.shareModelData.password || "")) {
                            root.waitingForPasswordChange = true
                            root.shareModel.setSharePasswordFromQml(root.share, text)
                        }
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

            WaitingRow {
                waiting: root.waitingForExpireDateEnabledChange
                busyIndicatorName: "expireDateEnabledBusyIndicator"
                CheckBox {
                    id: expireDateCheckBox
                    objectName: "expireDateCheckBox"
                    text: qsTr("Set expiration date")
                    enabled: !root.shareModelData.expireDateEnforced && !root.waitingForExpireDateEnabledChange
                    onClicked: {
                        root.waitingForExpireDateEnabledChange = true
                        root.shareModel.toggleShareExpirationDateFromQml(root.share, checked)
                    }
                }
            }
            WaitingRow {
                visible: root.shareModelData.expireDateEnabled === true
                waiting: root.waitingForExpireDateChange
                busyIndicatorName: "expireDateBusyIndicator"
                NCInputDateField {
                    id: expireDateField
                    objectName: "expireDateField"
                    width: parent.width
                    enabled: !root.waitingForExpireDateChange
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
            }

            WaitingRow {
                waiting: root.waitingForNoteEnabledChange
                busyIndicatorName: "noteEnabledBusyIndicator"
                CheckBox {
                    id: noteCheckBox
                    objectName: "noteCheckBox"
                    text: qsTr("Note to recipient")
                    enabled: !root.waitingForNoteEnabledChange
                    onClicked: {
                        if (!checked && (root.shareModelData.note || "") !== "") {
                            root.waitingForNoteEnabledChange = true
                            root.shareModel.setShareNoteFromQml(root.share, "")
                        }
                    }
                }
            }
            WaitingRow {
                visible: noteCheckBox.checked
                waiting: root.waitingForNoteChange
                busyIndicatorName: "noteBusyIndicator"
                TextArea {
                    id: noteArea
                    objectName: "noteArea"
                    width: parent.width
                    placeholderText: qsTr("Enter a note for the recipient")
                    textFormat: TextEdit.PlainText
                    wrapMode: TextEdit.Wrap
                    enabled: !root.waitingForNoteChange
                    // Tab leaves the note (and so sends it), as in the other fields.
                    Keys.onTabPressed: function (event) {
                        nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
                        event.accepted = true
                    }
                    Keys.onBacktabPressed: function (event) {
                        nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason)
                        event.accepted = true
                    }
                    onEditingFinished: {
                        if (text !== "" && text !== (root.shareModelData.note || "")) {
                            root.waitingForNoteChange = true
                            root.shareModel.setShareNoteFromQml(root.share, text)
                        }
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
