import QtQuick
import QtQuick.Window
import QtQuick.Controls
import QtQuick.Layouts
import com.brightmere.desktopclient

// The tray window: the accounts, the current account's sync state, its
// notifications and its recent activity. A view over the user model and the
// sync status summary; every decision lies with them.
ApplicationWindow {
    id: trayWindow

    required property var syncStatusModel
    readonly property var currentUser: UserModel.currentUser

    objectName: "trayWindow"
    title: Systray.windowTitle
    flags: Qt.Dialog | Qt.WindowTitleHint | Qt.WindowCloseButtonHint
    width: 420
    height: 560
    minimumWidth: 320
    minimumHeight: 400
    LayoutMirroring.enabled: Qt.application.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true

    onClosing: function(close) {
        Systray.isOpen = false
        close.accepted = true
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 10
        spacing: 8

        // The accounts; a click makes one current.
        Flow {
            objectName: "accountSwitcher"
            Layout.fillWidth: true
            spacing: 6

            Repeater {
                model: UserModel

                delegate: Button {
                    required property string name
                    required property string server
                    required property int id
                    required property bool isCurrentUser
                    required property bool isConnected

                    objectName: "account" + id
                    text: name
                    checkable: true
                    checked: isCurrentUser
                    highlighted: isCurrentUser
                    ToolTip.visible: hovered
                    ToolTip.text: server
                    onClicked: UserModel.setCurrentUserId(id)
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 10

            Image {
                objectName: "currentAvatar"
                source: trayWindow.currentUser && trayWindow.currentUser.avatar !== ""
                        ? trayWindow.currentUser.avatar : "image://avatars/fallbackBlack"
                sourceSize.width: 48
                sourceSize.height: 48
                Layout.preferredWidth: 48
                Layout.preferredHeight: 48
                cache: false
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2

                Label {
                    objectName: "currentUserName"
                    text: trayWindow.currentUser ? trayWindow.currentUser.name : qsTr("No account")
                    textFormat: Text.PlainText
                    font.bold: true
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
                Label {
                    objectName: "currentUserServer"
                    text: trayWindow.currentUser ? trayWindow.currentUser.server : ""
                    textFormat: Text.PlainText
                    elide: Text.ElideMiddle
                    Layout.fillWidth: true
                }
                Label {
                    objectName: "currentUserStatus"
                    visible: text !== ""
                    text: trayWindow.currentUser ? (trayWindow.currentUser.statusEmoji + " " + trayWindow.currentUser.statusMessage).trim() : ""
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: trayWindow.palette.mid
        }

        // The sync state of the current account.
        RowLayout {
            Layout.fillWidth: true
            spacing: 10

            Image {
                source: trayWindow.syncStatusModel ? trayWindow.syncStatusModel.syncIcon : ""
                sourceSize.width: 32
                sourceSize.height: 32
                Layout.preferredWidth: 32
                Layout.preferredHeight: 32
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2

                Label {
                    objectName: "syncStatus"
                    text: trayWindow.syncStatusModel ? trayWindow.syncStatusModel.syncStatusString : ""
                    font.bold: true
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
                Label {
                    objectName: "syncStatusDetail"
                    visible: text !== ""
                    text: trayWindow.syncStatusModel ? trayWindow.syncStatusModel.syncStatusDetailString : ""
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
                ProgressBar {
                    visible: trayWindow.syncStatusModel && trayWindow.syncStatusModel.syncing
                    value: trayWindow.syncStatusModel ? trayWindow.syncStatusModel.syncProgress : 0
                    Layout.fillWidth: true
                }
            }
        }

        Label {
            objectName: "accountAlert"
            readonly property var alert: trayWindow.currentUser ? trayWindow.currentUser.accountAlert : ({})
            visible: text !== ""
            text: alert && alert.title ? alert.title : ""
            color: "#b00020"
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
        }

        Label {
            text: qsTr("Notifications")
            font.bold: true
            visible: notificationList.count > 0
        }

        ListView {
            id: notificationList
            objectName: "notificationList"
            model: trayWindow.currentUser ? trayWindow.currentUser.trayNotifications : []
            visible: count > 0
            clip: true
            spacing: 4
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(contentHeight, trayWindow.height / 3)

            delegate: ItemDelegate {
                required property var modelData
                width: ListView.view.width
                contentItem: ColumnLayout {
                    spacing: 0
                    Label {
                        text: modelData.title
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                    }
                    Label {
                        visible: text !== ""
                        text: modelData.subtitle
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        opacity: 0.7
                        Layout.fillWidth: true
                    }
                }
            }
        }

        Label {
            text: qsTr("Recent activity")
            font.bold: true
        }

        ListView {
            id: recentList
            objectName: "recentActivityList"
            model: trayWindow.currentUser ? trayWindow.currentUser.recentActivities : []
            clip: true
            spacing: 4
            Layout.fillWidth: true
            Layout.fillHeight: true

            delegate: ItemDelegate {
                required property var modelData
                width: ListView.view.width
                contentItem: ColumnLayout {
                    spacing: 0
                    Label {
                        text: modelData.title
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                    }
                    Label {
                        visible: text !== ""
                        text: modelData.subtitle + (modelData.dateTime ? " · " + modelData.dateTime : "")
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        opacity: 0.7
                        Layout.fillWidth: true
                    }
                }
            }

            Label {
                anchors.centerIn: parent
                visible: recentList.count === 0
                text: qsTr("No recent activity")
                opacity: 0.7
            }
        }
    }
}
