import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import com.brightmere.desktopclient

// The sharing tab: errors, who shared the item with the user, the
// recipient search and the list of shares. The share model decides; this
// view keeps only its waiting flags.
ColumnLayout {
    id: root

    property var accountState
    property string localPath
    property var fileDetails
    property int iconSize: 32
    property StackView rootStackView
    property color accentColor: palette.highlight
    // Whether the tab is the one shown: it then takes the keyboard focus.
    property bool active: true

    property bool waitingForSharesToChange: true
    property bool stopWaitingForSharesToChangeOnPasswordError: false

    readonly property bool sharingPossible: shareModelBackend.canShare && shareModelBackend.sharingEnabled
    readonly property bool userGroupSharingPossible: sharingPossible && shareModelBackend.userGroupSharingEnabled
    readonly property bool publicLinkSharingPossible: sharingPossible && shareModelBackend.publicLinkSharesEnabled
    readonly property bool loading: sharingPossible && (shareModelBackend.fetchOngoing || !shareModelBackend.hasInitialShareFetchCompleted
                                                        || waitingForSharesToChange)

    objectName: "shareView"
    spacing: 8

    ShareModel {
        id: shareModelBackend
        objectName: "shareModel"
        accountState: root.accountState
        localPath: root.localPath

        onSharesChanged: root.waitingForSharesToChange = false
        // A later success ends what an earlier error said.
        onChangeConfirmed: errorBox.clear()
        onServerError: function (code, message) {
            errorBox.append(message !== "" ? message : qsTr("The server answered with error %1.").arg(code))
            root.waitingForSharesToChange = false
        }
        onNoteSetError: function (shareId, code, message) {
            errorBox.append(message !== "" ? message : qsTr("The server answered with error %1.").arg(code))
        }
        onPasswordSetError: function (shareId, code, message) {
            if (root.stopWaitingForSharesToChangeOnPasswordError) {
                root.waitingForSharesToChange = false
                root.stopWaitingForSharesToChangeOnPasswordError = false
            }
        }
        onRequestPasswordForLinkShare: passwordDialog.openFor(null)
        onRequestPasswordForEmailSharee: function (sharee) {
            passwordDialog.openFor(sharee)
        }
    }

    function createLinkShare() {
        root.waitingForSharesToChange = true
        shareModelBackend.createNewLinkShare()
    }

    // The page of one share, named by its id; it lives with this view, not
    // with the list row that asked for it.
    function openShareDetails(shareId) {
        if (root.rootStackView) {
            root.rootStackView.push(shareDetailsComponent, { "shareId": shareId })
        }
    }

    Component {
        id: shareDetailsComponent
        ShareDetailsPage {
            shareModel: shareModelBackend
            fileDetails: root.fileDetails
            rootStackView: root.rootStackView
            canCreateLinkShares: root.publicLinkSharingPossible
            serverAllowsResharing: shareModelBackend.serverAllowsResharing
            iconSize: root.iconSize
            onCreateLinkShare: root.createLinkShare()
        }
    }

    Frame {
        id: errorBox
        objectName: "errorBox"
        property string text: ""
        function append(message) {
            text = text === "" ? message : text + "\n\n" + message
            visible = true
        }
        function clear() {
            text = ""
            visible = false
        }
        Layout.fillWidth: true
        Layout.leftMargin: 10
        Layout.rightMargin: 10
        visible: false
        background: Rectangle {
            color: "transparent"
            border.color: "#e9322d"
            radius: 4
        }
        RowLayout {
            anchors.fill: parent
            Label {
                objectName: "errorText"
                Layout.fillWidth: true
                text: errorBox.text
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: "#e9322d"
            }
            ToolButton {
                objectName: "errorCloseButton"
                Layout.alignment: Qt.AlignTop
                icon.source: "image://svgimage-custom-color/close.svg/" + palette.windowText
                icon.color: "transparent"
                Accessible.name: qsTr("Dismiss")
                onClicked: errorBox.clear()
            }
        }
    }

    RowLayout {
        objectName: "shareOwnerRow"
        visible: shareModelBackend.displayShareOwner
        Layout.fillWidth: true
        Layout.leftMargin: 10
        Layout.rightMargin: 10
        spacing: 8
        Image {
            source: shareModelBackend.shareOwnerAvatar
            sourceSize.width: root.iconSize
            sourceSize.height: root.iconSize
            Layout.preferredWidth: root.iconSize
            Layout.preferredHeight: root.iconSize
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 0
            Label {
                Layout.fillWidth: true
                text: qsTr("Shared with you by %1").arg(shareModelBackend.shareOwnerDisplayName)
                textFormat: Text.PlainText
                elide: Text.ElideRight
            }
            Label {
                Layout.fillWidth: true
                visible: shareModelBackend.sharedWithMeExpires
                text: qsTr("Expires in %1").arg(shareModelBackend.sharedWithMeRemainingTimeString)
                textFormat: Text.PlainText
                color: palette.placeholderText
            }
        }
    }

    ShareeSearchField {
        id: shareeSearchField
        objectName: "shareeSearchField"
        Layout.fillWidth: true
        Layout.leftMargin: 10
        Layout.rightMargin: 10
        visible: root.userGroupSharingPossible
        enabled: visible && !root.loading && !shareModelBackend.isShareDisabledEncryptedFolder
        accountState: root.accountState
        shareItemIsFolder: root.fileDetails ? root.fileDetails.isFolder : false
        shareeBlocklist: shareModelBackend.sharees
        onShareeSelected: function (sharee) {
            root.waitingForSharesToChange = true
            shareModelBackend.createNewUserGroupShareFromQml(sharee)
        }
        onEnabledChanged: {
            if (enabled && root.active) {
                forceActiveFocus()
            }
        }
    }
    onActiveChanged: {
        if (active && shareeSearchField.enabled) {
            shareeSearchField.forceActiveFocus()
        }
    }

    Item {
        Layout.fillWidth: true
        Layout.fillHeight: true
        visible: root.sharingPossible

        ListView {
            id: shareList
            objectName: "shareList"
            anchors.fill: parent
            clip: true
            enabled: !root.loading
            model: SortedShareModel {
                sourceModel: shareModelBackend
            }
            ScrollBar.vertical: ScrollBar {}
            delegate: ShareDelegate {
                width: ListView.view.width
                iconSize: root.iconSize
                accentColor: root.accentColor
                canCreateLinkShares: root.publicLinkSharingPossible
                onCreateLinkShare: root.createLinkShare()
                onDetailsRequested: function (shareId) {
                    root.openShareDetails(shareId)
                }
            }
        }
        BusyIndicator {
            objectName: "shareListBusyIndicator"
            anchors.centerIn: parent
            running: root.loading
            visible: running
        }
    }

    ColumnLayout {
        objectName: "sharingDisabledBox"
        visible: !root.sharingPossible
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.margins: 10
        Label {
            Layout.fillWidth: true
            text: qsTr("Sharing is disabled")
            font.bold: true
            horizontalAlignment: Text.AlignHCenter
        }
        Label {
            Layout.fillWidth: true
            visible: !shareModelBackend.canShare
            text: qsTr("This item cannot be shared.")
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
        Label {
            Layout.fillWidth: true
            visible: !shareModelBackend.sharingEnabled
            text: qsTr("Sharing is disabled.")
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
        Item {
            Layout.fillHeight: true
        }
    }

    Dialog {
        id: passwordDialog
        objectName: "passwordDialog"
        property var sharee: null
        function openFor(recipient) {
            sharee = recipient
            open()
        }
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(parent ? parent.width - 20 : implicitWidth, implicitWidth)
        modal: true
        title: qsTr("Password required for new share")
        standardButtons: Dialog.Ok | Dialog.Cancel
        onAboutToShow: {
            passwordField.text = shareModelBackend.generatePassword()
            passwordField.forceActiveFocus()
            passwordField.selectAll()
        }
        onAccepted: {
            if (sharee) {
                shareModelBackend.createNewUserGroupShareWithPasswordFromQml(sharee, passwordField.text)
            } else {
                shareModelBackend.createNewLinkShareWithPassword(passwordField.text)
            }
            root.stopWaitingForSharesToChangeOnPasswordError = true
            sharee = null
        }
        onRejected: {
            sharee = null
            root.waitingForSharesToChange = false
        }
        TextField {
            id: passwordField
            objectName: "passwordDialogField"
            width: parent ? parent.width : implicitWidth
            placeholderText: qsTr("Share password")
            echoMode: TextInput.PasswordEchoOnEdit
            onAccepted: passwordDialog.accept()
        }
    }
}
