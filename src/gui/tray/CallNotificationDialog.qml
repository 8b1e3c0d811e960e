import QtQuick
import QtQuick.Window
import QtQuick.Controls
import QtQuick.Layouts
import com.brightmere.desktopclient

// An incoming call of the chat app, in the corner beside the tray icon. Rings
// until the call state checker says the call was answered, abandoned or has
// rung long enough, or until the user answers or declines it here.
ApplicationWindow {
    id: callDialog

    required property var accountState
    required property var vocleNotificationData
    required property var links
    required property string subject
    property url link
    readonly property string ringtonePath: "qrc:///client/theme/call-notification.wav"
    readonly property int spacing: Math.round(fontMetrics.height / 2)
    readonly property int avatarSize: Math.round(fontMetrics.height * 3)

    objectName: "callNotificationDialog"
    title: qsTr("Incoming call")
    flags: Qt.Dialog | Qt.WindowTitleHint | Qt.WindowCloseButtonHint | Qt.WindowStaysOnTopHint
    width: Math.round(fontMetrics.averageCharacterWidth * 52)
    height: content.implicitHeight + spacing * 4
    visible: false

    FontMetrics {
        id: fontMetrics
    }

    Component.onCompleted: {
        // A size and a native window first, then the corner beside the icon.
        Systray.forceWindowInit(callDialog)
        Systray.positionNotificationWindow(callDialog)
        callDialog.show()
        ringtone.play()
        callStateChecker.checking = true
    }

    onClosing: function(close) {
        ringtone.stop()
        callStateChecker.checking = false
        Systray.destroyDialog(callDialog)
        close.accepted = true
    }

    NotificationSoundPlayer {
        id: ringtone
        objectName: "ringtone"
        source: callDialog.ringtonePath
        // About 45 seconds of ringing.
        loops: 9
    }

    CallStateChecker {
        id: callStateChecker
        token: callDialog.vocleNotificationData.conversationToken
        accountState: callDialog.accountState
        onStopNotifying: callDialog.close()
    }

    ColumnLayout {
        id: content
        anchors.fill: parent
        anchors.margins: callDialog.spacing * 2
        spacing: callDialog.spacing

        RowLayout {
            Layout.fillWidth: true
            spacing: callDialog.spacing * 2

            Image {
                objectName: "callerAvatar"
                source: callDialog.vocleNotificationData.userAvatar !== "" ? callDialog.vocleNotificationData.userAvatar
                                                                           : "image://avatars/fallbackBlack"
                sourceSize.width: callDialog.avatarSize
                sourceSize.height: callDialog.avatarSize
                Layout.preferredWidth: callDialog.avatarSize
                Layout.preferredHeight: callDialog.avatarSize
                fillMode: Image.PreserveAspectFit
                asynchronous: true
                onStatusChanged: if (status === Image.Error) source = "image://avatars/fallbackBlack"
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 0

                Label {
                    text: qsTr("Incoming call")
                    opacity: 0.7
                }
                Label {
                    objectName: "callSubject"
                    text: callDialog.subject
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    font.bold: true
                    Layout.fillWidth: true
                }
            }
        }

        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: callDialog.spacing

            Repeater {
                model: callDialog.links
                delegate: PlainTextButton {
                    required property var modelData
                    objectName: "callLink" + index
                    required property int index
                    text: modelData.label
                    highlighted: modelData.primary
                    onClicked: {
                        Systray.openUrlInBrowser(modelData.link)
                        callDialog.close()
                    }
                }
            }

            Button {
                objectName: "declineCall"
                text: qsTr("Decline")
                onClicked: callDialog.close()
            }
        }
    }
}
