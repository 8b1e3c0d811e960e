import QtQuick
import QtQuick.Window
import QtQuick.Controls
import QtQuick.Layouts
import com.brightmere.desktopclient

// An incoming call of the chat app. Rings until the call state checker says
// the call was answered, abandoned or has rung long enough.
ApplicationWindow {
    id: callDialog

    required property string subject
    required property string conversationToken
    required property var accountState
    property string userAvatar: ""
    property var links: []

    objectName: "callNotificationDialog"
    title: qsTr("Incoming call")
    flags: Qt.Dialog | Qt.WindowTitleHint | Qt.WindowCloseButtonHint | Qt.WindowStaysOnTopHint
    width: 380
    height: 160
    visible: true

    onClosing: function(close) {
        callStateChecker.checking = false
        Systray.destroyDialog(callDialog)
        close.accepted = true
    }

    CallStateChecker {
        id: callStateChecker
        token: callDialog.conversationToken
        accountState: callDialog.accountState
        onStopNotifying: callDialog.close()
        Component.onCompleted: checking = true
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 12
        spacing: 10

        Label {
            objectName: "callSubject"
            text: callDialog.subject
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font.bold: true
            Layout.fillWidth: true
        }

        RowLayout {
            Layout.alignment: Qt.AlignRight

            Repeater {
                model: callDialog.links
                delegate: Button {
                    required property var modelData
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
