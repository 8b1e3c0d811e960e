import QtQuick
import QtQuick.Window
import QtQuick.Controls
import QtQuick.Layouts
import com.brightmere.desktopclient

// The activities window of one account: the accounts to switch between, the
// account's header and sync state, and its activities, notifications and
// sync results in the tray's order. Every decision lies with the models.
ApplicationWindow {
    id: trayWindow

    required property var account
    required property var activityUser
    required property var activityModel
    required property var syncStatusModel

    // The row of this window's account in the user model.
    readonly property int userIndex: UserModel.count >= 0 ? UserModel.indexOfUser(activityUser) : -1
    readonly property int spacing: Math.round(fontMetrics.height / 2)
    readonly property int iconSize: Math.round(fontMetrics.height * 2)

    objectName: "trayWindow"
    title: Systray.windowTitle
    flags: Qt.Dialog | Qt.WindowTitleHint | Qt.WindowCloseButtonHint
    width: Math.round(fontMetrics.averageCharacterWidth * 64)
    height: Math.round(fontMetrics.height * 38)
    minimumWidth: Math.round(fontMetrics.averageCharacterWidth * 46)
    minimumHeight: Math.round(fontMetrics.height * 24)
    LayoutMirroring.enabled: Qt.application.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true

    FontMetrics {
        id: fontMetrics
    }

    // Theme icons without a colour of their own take the window's text colour.
    function tinted(source) {
        const prefix = "image://svgimage-custom-color/"
        if (!source || !source.startsWith(prefix)) {
            return source ? source : ""
        }
        const name = source.substring(prefix.length).replace(/\/+$/, "")
        return name.indexOf("/") >= 0 ? source : prefix + name + "/" + trayWindow.palette.windowText
    }

    Shortcut {
        sequences: [StandardKey.Cancel]
        onActivated: trayWindow.close()
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: trayWindow.spacing * 2
        spacing: trayWindow.spacing

        // The accounts: the window's own is marked, another one takes its place.
        Flow {
            objectName: "accountSwitcher"
            visible: UserModel.count > 1
            Layout.fillWidth: true
            spacing: trayWindow.spacing

            Repeater {
                model: UserModel

                delegate: PlainTextButton {
                    id: accountButton
                    required property string name
                    required property string server
                    required property int id

                    objectName: "account" + id
                    text: name
                    flat: id !== trayWindow.userIndex
                    highlighted: id === trayWindow.userIndex
                    PlainToolTip {
                        visible: accountButton.hovered
                        text: accountButton.server
                    }
                    Accessible.name: qsTr("Switch to account %1").arg(name)
                    onClicked: Systray.switchActivitiesWindow(trayWindow, id)
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: trayWindow.spacing

            // The avatar, faded and marked while the account cannot reach
            // its server.
            Item {
                readonly property bool offline: !trayWindow.activityUser || !trayWindow.activityUser.isConnected
                Layout.preferredWidth: trayWindow.iconSize * 1.5
                Layout.preferredHeight: trayWindow.iconSize * 1.5

                Image {
                    objectName: "currentAvatar"
                    anchors.fill: parent
                    source: trayWindow.activityUser && trayWindow.activityUser.avatar !== ""
                            ? trayWindow.activityUser.avatar : "image://avatars/fallbackBlack"
                    sourceSize.width: trayWindow.iconSize * 1.5
                    sourceSize.height: trayWindow.iconSize * 1.5
                    opacity: parent.offline ? 0.5 : 1
                    cache: false
                }
                // Ringed in the window's colour, to stand out from the avatar.
                Rectangle {
                    visible: badge.visible
                    anchors.centerIn: badge
                    width: badge.width + 4
                    height: width
                    radius: width / 2
                    color: trayWindow.palette.window
                }
                Image {
                    id: badge
                    objectName: "avatarOfflineBadge"
                    visible: parent.offline
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    width: Math.round(parent.width * 0.45)
                    height: width
                    source: Theme.stateOfflineImageSource
                    sourceSize.width: width
                    sourceSize.height: height
                    Accessible.role: Accessible.Graphic
                    Accessible.name: qsTr("Disconnected")
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 0

                Label {
                    objectName: "currentUserName"
                    text: trayWindow.activityUser ? trayWindow.activityUser.name : ""
                    textFormat: Text.PlainText
                    font.bold: true
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
                Label {
                    objectName: "currentUserServer"
                    text: trayWindow.activityUser ? trayWindow.activityUser.server : ""
                    textFormat: Text.PlainText
                    elide: Text.ElideMiddle
                    opacity: 0.7
                    Layout.fillWidth: true
                }
                AbstractButton {
                    id: statusButton
                    objectName: "currentUserStatus"
                    readonly property string statusText: trayWindow.activityUser
                        ? (trayWindow.activityUser.statusEmoji + " " + trayWindow.activityUser.statusMessage).trim() : ""
                    visible: trayWindow.activityUser && trayWindow.activityUser.serverHasUserStatus && trayWindow.activityUser.isConnected
                    text: statusText !== "" ? statusText : qsTr("Set online status")
                    Layout.fillWidth: true
                    Accessible.role: Accessible.Button
                    onClicked: Systray.showUserStatusWindow(trayWindow.userIndex)
                    contentItem: RowLayout {
                        spacing: trayWindow.spacing / 2
                        Image {
                            source: trayWindow.activityUser ? trayWindow.activityUser.statusIcon : ""
                            visible: status === Image.Ready
                            sourceSize.width: fontMetrics.height
                            sourceSize.height: fontMetrics.height
                        }
                        Label {
                            text: statusButton.text
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            font.underline: statusButton.hovered || statusButton.activeFocus
                            Layout.fillWidth: true
                        }
                    }
                }
            }
        }

        // What the account offers besides its activities.
        RowLayout {
            Layout.fillWidth: true
            spacing: trayWindow.spacing / 2

            Button {
                objectName: "localFolderButton"
                text: qsTr("Local folder")
                icon.source: trayWindow.tinted("image://svgimage-custom-color/folder.svg")
                visible: trayWindow.activityUser && trayWindow.activityUser.hasLocalFolder
                onClicked: trayWindow.activityUser.openLocalFolder()
            }
            Button {
                objectName: "searchButton"
                text: qsTr("Search")
                icon.source: trayWindow.tinted("image://svgimage-custom-color/search.svg")
                onClicked: Systray.showSearchWindow(trayWindow.userIndex)
            }
            Button {
                objectName: "assistantButton"
                text: qsTr("Assistant")
                icon.source: trayWindow.tinted("image://svgimage-custom-color/bm-assistant-app.svg")
                visible: trayWindow.activityUser && trayWindow.activityUser.isAssistantEnabled
                onClicked: Systray.showAssistantWindow(trayWindow.userIndex)
            }
            Item {
                Layout.fillWidth: true
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: trayWindow.palette.mid
        }

        // The sync state of the account.
        RowLayout {
            Layout.fillWidth: true
            spacing: trayWindow.spacing

            Image {
                source: trayWindow.syncStatusModel ? trayWindow.syncStatusModel.syncIcon : ""
                sourceSize.width: trayWindow.iconSize
                sourceSize.height: trayWindow.iconSize
                Layout.preferredWidth: trayWindow.iconSize
                Layout.preferredHeight: trayWindow.iconSize
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 0

                Label {
                    objectName: "syncStatus"
                    text: trayWindow.syncStatusModel ? trayWindow.syncStatusModel.syncStatusString : ""
                    textFormat: Text.PlainText
                    font.bold: true
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
                Label {
                    objectName: "syncStatusDetail"
                    visible: text !== ""
                    text: trayWindow.syncStatusModel ? trayWindow.syncStatusModel.syncStatusDetailString : ""
                    textFormat: Text.PlainText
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

        // The account's alert, with the way out where there is one. The sync
        // state is the header's: an alert that only repeats a header line is
        // left out here.
        RowLayout {
            objectName: "alertRow"
            readonly property var alert: trayWindow.activityUser ? trayWindow.activityUser.accountAlert : ({})
            readonly property string title: {
                const title = alert && alert.title ? alert.title : ""
                const header = trayWindow.syncStatusModel
                return header && (title === header.syncStatusString || title === header.syncStatusDetailString) ? "" : title
            }
            visible: alertLabel.text !== "" || resolveButton.visible
            Layout.fillWidth: true
            spacing: trayWindow.spacing

            Image {
                source: parent.alert && parent.alert.icon ? parent.alert.icon : ""
                visible: alertLabel.text !== ""
                sourceSize.width: fontMetrics.height
                sourceSize.height: fontMetrics.height
            }
            Label {
                id: alertLabel
                objectName: "accountAlert"
                text: parent.title
                textFormat: Text.PlainText
                font.bold: true
                wrapMode: Text.WordWrap
                Layout.fillWidth: true
            }
            Button {
                id: resolveButton
                objectName: "resolveConflictsButton"
                text: qsTr("Resolve conflicts")
                highlighted: true
                visible: trayWindow.activityUser && trayWindow.activityUser.canResolveConflicts
                // The most urgent thing to do takes the keyboard first.
                focus: visible
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
                onClicked: trayWindow.activityUser.resolveConflicts()
            }
        }

        ListView {
            id: activityList
            objectName: "activityList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: trayWindow.spacing / 2
            keyNavigationEnabled: true
            activeFocusOnTab: true
            // Rows that come above the shown ones by the thousand take the
            // delegates of the rows they push out of sight, instead of new ones.
            reuseItems: true
            ScrollBar.vertical: ScrollBar {}
            Accessible.role: Accessible.List
            Accessible.name: qsTr("Activity list")

            model: SortedActivityListModel {
                id: sortedActivities
                sourceModel: trayWindow.activityModel
            }

            // The row the user acted on stays the current one by what it is,
            // and the row at the top stays where it is, while rows come, go
            // and are sorted above them. At the very top the list stays at
            // its top, where new rows show.
            property bool pinnedToTop: true
            property real topOffset: 0
            property bool restoring: false

            onCurrentIndexChanged: currentRow.row = currentIndex
            onContentYChanged: noteTop()
            onHeightChanged: noteTop()

            function noteTop() {
                if (restoring || topRow.settling) {
                    return
                }
                pinnedToTop = atYBeginning
                let row = indexAt(width / 2, contentY)
                if (row < 0) {
                    row = indexAt(width / 2, contentY + spacing)
                }
                const item = row >= 0 ? itemAtIndex(row) : null
                topRow.row = item ? row : -1
                topOffset = item ? contentY - item.y : 0
            }

            KeptRow {
                id: currentRow
                model: sortedActivities
                // Gone with its item: nothing is current, rather than the
                // row that took its place.
                onRowChanged: if (activityList.currentIndex !== row) activityList.currentIndex = row
                // The list's own first choice, before the user made one.
                onSettled: if (row < 0 && activityList.currentIndex >= 0) row = activityList.currentIndex
            }

            KeptRow {
                id: topRow
                model: sortedActivities
                onSettled: {
                    activityList.restoring = true
                    if (activityList.pinnedToTop) {
                        activityList.positionViewAtBeginning()
                    } else if (row >= 0) {
                        activityList.positionViewAtIndex(row, ListView.Beginning)
                        activityList.contentY = Math.min(activityList.contentY + activityList.topOffset,
                                                         Math.max(activityList.originY, activityList.originY + activityList.contentHeight - activityList.height))
                    }
                    activityList.restoring = false
                }
            }

            delegate: ActivityItem {
                width: activityList.width
                activityModel: trayWindow.activityModel
                spacing: trayWindow.spacing
                iconSize: trayWindow.iconSize
                tint: trayWindow.tinted
            }

            Label {
                anchors.centerIn: parent
                visible: activityList.count === 0
                text: qsTr("No activities yet")
                opacity: 0.7
            }
        }
    }
}
