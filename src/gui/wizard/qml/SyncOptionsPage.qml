import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Who is logged in where, what to sync and into which local folder.
ColumnLayout {
    id: syncOptionsPage

    required property var controller

    spacing: 8

    RowLayout {
        spacing: 12
        Layout.fillWidth: true

        Item {
            Layout.preferredWidth: 48
            Layout.preferredHeight: 48

            Rectangle {
                anchors.fill: parent
                radius: width / 2
                color: "#0082c9"
                visible: avatar.status !== Image.Ready
                Label {
                    anchors.centerIn: parent
                    text: syncOptionsPage.controller.userDisplayName.charAt(0).toUpperCase()
                    color: "white"
                    font.bold: true
                    font.pixelSize: 22
                }
            }
            Image {
                id: avatar
                anchors.fill: parent
                source: syncOptionsPage.controller.avatarUrl
                sourceSize.width: 96
                sourceSize.height: 96
                visible: status === Image.Ready
            }
        }
        ColumnLayout {
            spacing: 0
            Layout.fillWidth: true
            Label {
                objectName: "userDisplayNameLabel"
                text: syncOptionsPage.controller.userDisplayName
                textFormat: Text.PlainText
                font.bold: true
                font.pixelSize: 16
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            Label {
                text: syncOptionsPage.controller.serverDisplayName !== ""
                      ? syncOptionsPage.controller.serverDisplayName
                      : syncOptionsPage.controller.serverUrl.replace(/^https?:\/\//, "").replace(/\/$/, "")
                textFormat: Text.PlainText
                opacity: 0.7
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
        }
    }

    ButtonGroup { id: syncModeGroup }

    SyncOptionRow {
        objectName: "virtualFilesOption"
        visible: syncOptionsPage.controller.canUseVirtualFiles
        title: syncOptionsPage.controller.isUsingFileProvider ? qsTr("File Provider") : qsTr("Virtual files")
        description: qsTr("Download files on-demand")
        group: syncModeGroup
        checked: syncOptionsPage.controller.syncMode === 2
        onClicked: syncOptionsPage.controller.setSyncMode(2)
    }
    SyncOptionRow {
        objectName: "syncEverythingOption"
        title: qsTr("Synchronize everything")
        description: syncOptionsPage.controller.syncEverythingDescription
        enabled: syncOptionsPage.controller.canUseClassicMode
        group: syncModeGroup
        checked: syncOptionsPage.controller.syncMode === 0
        onClicked: syncOptionsPage.controller.setSyncMode(0)
    }
    SyncOptionRow {
        objectName: "selectiveSyncOption"
        title: qsTr("Choose what to sync")
        enabled: syncOptionsPage.controller.canUseClassicMode
        group: syncModeGroup
        checked: syncOptionsPage.controller.syncMode === 1
        onClicked: {
            checked = Qt.binding(function() { return syncOptionsPage.controller.syncMode === 1 })
            syncOptionsPage.controller.openSelectiveSync()
        }
    }

    ColumnLayout {
        visible: syncOptionsPage.controller.localSyncFolderRequired
        spacing: 4
        Layout.fillWidth: true
        Layout.topMargin: 6

        Label {
            text: qsTr("Local sync folder")
            font.bold: true
            Layout.fillWidth: true
        }
        RowLayout {
            spacing: 8
            Layout.fillWidth: true
            Label {
                objectName: "localSyncFolderLabel"
                text: syncOptionsPage.controller.localSyncFolderDisplay
                textFormat: Text.PlainText
                elide: Text.ElideMiddle
                Layout.fillWidth: true
            }
            Button {
                objectName: "chooseLocalFolderButton"
                text: qsTr("Choose")
                enabled: syncOptionsPage.controller.canUseClassicMode
                onClicked: syncOptionsPage.controller.chooseLocalSyncFolder()
            }
        }
        Label {
            text: syncOptionsPage.controller.localSyncFolderFreeSpace
            visible: text !== ""
            textFormat: Text.PlainText
            opacity: 0.7
            Layout.fillWidth: true
        }
        Label {
            objectName: "localSyncFolderErrorLabel"
            text: syncOptionsPage.controller.localSyncFolderError
            visible: text !== ""
            textFormat: Text.PlainText
            color: "#c0392b"
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }

    WizardErrorLabel {
        objectName: "syncOptionsErrorLabel"
        text: syncOptionsPage.controller.errorText
        Layout.fillWidth: true
    }
    WizardBusyLine {
        running: syncOptionsPage.controller.busy
        text: syncOptionsPage.controller.authStatusText
        Layout.fillWidth: true
    }

    Item { Layout.fillHeight: true }
}
