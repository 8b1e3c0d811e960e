import QtQuick
import QtQuick.Window
import QtQuick.Controls
import QtQuick.Layouts
import com.brightmere.desktopclient

// The "Online status" window of one user; the model decides and sends.
ApplicationWindow {
    id: statusWindow

    property int userIndex: -1
    property bool emojiPickerOpen: false
    readonly property int spacing: Math.round(fontMetrics.height / 2)

    title: qsTr("Online status")
    width: Math.round(fontMetrics.averageCharacterWidth * 64)
    height: Math.round(fontMetrics.height * 34)
    minimumWidth: Math.round(fontMetrics.averageCharacterWidth * 50)
    minimumHeight: Math.round(fontMetrics.height * 26)
    LayoutMirroring.enabled: Qt.application.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true

    FontMetrics {
        id: fontMetrics
    }

    function setStatusMessage() {
        userStatusModel.userStatusMessage = messageField.text
        userStatusModel.setUserStatus()
    }

    UserStatusSelectorModel {
        id: userStatusModel
        objectName: "userStatusModel"
        finishOnOnlineStatusSet: false
        userIndex: statusWindow.userIndex >= 0 ? statusWindow.userIndex : -1
        onFinished: statusWindow.close()
    }

    Shortcut {
        sequences: [StandardKey.Cancel]
        onActivated: statusWindow.close()
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: statusWindow.spacing * 2
        spacing: statusWindow.spacing

        Label {
            text: qsTr("Online status")
            font.bold: true
        }

        GridLayout {
            columns: 2
            Layout.fillWidth: true
            columnSpacing: statusWindow.spacing
            rowSpacing: statusWindow.spacing

            Repeater {
                model: [
                    { state: UserStatus.Online, label: qsTr("Online"), detail: "", icon: userStatusModel.onlineIcon, shown: true },
                    { state: UserStatus.Away, label: qsTr("Away"), detail: "", icon: userStatusModel.awayIcon, shown: true },
                    { state: UserStatus.Busy, label: qsTr("Busy"), detail: "", icon: userStatusModel.busyIcon,
                      shown: userStatusModel.busyStatusSupported },
                    { state: UserStatus.DoNotDisturb, label: qsTr("Do not disturb"), detail: qsTr("Mute all notifications"),
                      icon: userStatusModel.dndIcon, shown: true },
                    { state: UserStatus.Invisible, label: qsTr("Invisible"), detail: qsTr("Appear offline"),
                      icon: userStatusModel.invisibleIcon, shown: true }
                ]
                delegate: Button {
                    required property var modelData
                    objectName: "onlineStatus" + modelData.state
                    visible: modelData.shown
                    Layout.fillWidth: true
                    checkable: true
                    checked: userStatusModel.onlineStatus === modelData.state
                        || (modelData.state === UserStatus.Invisible && userStatusModel.onlineStatus === UserStatus.Offline)
                    icon.source: modelData.icon
                    icon.width: Math.round(fontMetrics.height)
                    icon.height: Math.round(fontMetrics.height)
                    text: modelData.detail === "" ? modelData.label : modelData.label + "\n" + modelData.detail
                    onClicked: {
                        if (userStatusModel.userStatusLoaded && userStatusModel.onlineStatus !== modelData.state) {
                            userStatusModel.onlineStatus = modelData.state
                        }
                        checked = Qt.binding(function() { return userStatusModel.onlineStatus === modelData.state })
                    }
                }
            }
        }

        Label {
            text: qsTr("Status message")
            font.bold: true
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: statusWindow.spacing

            PlainTextButton {
                id: emojiButton
                objectName: "emojiButton"
                text: userStatusModel.userStatusEmoji !== "" ? userStatusModel.userStatusEmoji : "\u{1F600}"
                checkable: true
                checked: statusWindow.emojiPickerOpen
                onClicked: statusWindow.emojiPickerOpen = !statusWindow.emojiPickerOpen
            }
            TextField {
                id: messageField
                objectName: "messageField"
                Layout.fillWidth: true
                placeholderText: qsTr("What is your status?")
                text: userStatusModel.userStatusMessage
                selectByMouse: true
                onEditingFinished: userStatusModel.userStatusMessage = text
                // Return in the field sets the message, as the highlighted button does.
                onAccepted: statusWindow.setStatusMessage()
            }
        }

        EmojiPicker {
            id: emojiPicker
            objectName: "emojiPicker"
            visible: statusWindow.emojiPickerOpen
            Layout.fillWidth: true
            Layout.fillHeight: true
            onChosen: function(emoji) {
                userStatusModel.userStatusEmoji = emoji
                statusWindow.emojiPickerOpen = false
            }
        }

        ListView {
            objectName: "predefinedStatuses"
            visible: !statusWindow.emojiPickerOpen
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: userStatusModel.predefinedStatuses
            delegate: PlainTextItemDelegate {
                required property var modelData
                width: ListView.view.width
                text: modelData.icon + "  " + modelData.message + "  \u2013  " + userStatusModel.clearAtReadable(modelData)
                onClicked: userStatusModel.setPredefinedStatus(modelData)
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: statusWindow.spacing
            Label {
                text: qsTr("Clear status message after")
            }
            ComboBox {
                objectName: "clearAtBox"
                Layout.fillWidth: true
                model: userStatusModel.clearStageTypes
                textRole: "display"
                valueRole: "clearStageType"
                displayText: userStatusModel.clearAtDisplayString
                onActivated: userStatusModel.setClearAt(currentValue)
            }
        }

        Label {
            objectName: "errorMessage"
            Layout.fillWidth: true
            visible: userStatusModel.errorMessage !== ""
            text: userStatusModel.errorMessage
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: "#c0392b"
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: statusWindow.spacing
            Button {
                objectName: "clearStatusButton"
                Layout.fillWidth: true
                text: qsTr("Clear status message")
                enabled: userStatusModel.userStatusLoaded
                onClicked: userStatusModel.clearUserStatus()
            }
            Button {
                objectName: "setStatusButton"
                Layout.fillWidth: true
                highlighted: true
                text: qsTr("Set status message")
                enabled: userStatusModel.userStatusLoaded
                onClicked: statusWindow.setStatusMessage()
            }
        }
    }
}
