import QtQuick
import QtQuick.Window
import QtQuick.Controls
import QtQuick.Layouts
import com.brightmere.desktopclient

// The assistant conversation of one account: the questions and answers so
// far, what is under way, and a field for the next question. The account's
// user object sends, polls and keeps the conversation.
ApplicationWindow {
    id: assistantWindow

    required property int userIndex
    required property var currentUser

    readonly property int spacing: Math.round(fontMetrics.height / 2)

    objectName: "assistantWindow"
    title: qsTr("Assistant")
    width: Math.round(fontMetrics.averageCharacterWidth * 70)
    height: Math.round(fontMetrics.height * 32)
    minimumWidth: Math.round(fontMetrics.averageCharacterWidth * 45)
    minimumHeight: Math.round(fontMetrics.height * 18)
    LayoutMirroring.enabled: Qt.application.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true

    FontMetrics {
        id: fontMetrics
    }

    function send() {
        if (questionField.text.trim() === "" || !assistantWindow.currentUser) {
            return
        }
        // A question that was not taken (one is still being answered) stays
        // in the field.
        if (assistantWindow.currentUser.submitAssistantQuestion(questionField.text)) {
            questionField.clear()
        }
    }

    onVisibleChanged: if (visible) Qt.callLater(questionField.forceActiveFocus)

    Shortcut {
        sequences: [StandardKey.Cancel]
        onActivated: assistantWindow.close()
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: assistantWindow.spacing * 2
        spacing: assistantWindow.spacing

        RowLayout {
            Layout.fillWidth: true
            spacing: assistantWindow.spacing

            Label {
                text: assistantWindow.title
                font.bold: true
                font.pointSize: fontMetrics.font.pointSize * 1.4
                Layout.fillWidth: true
            }
            Label {
                objectName: "accountName"
                text: assistantWindow.currentUser ? assistantWindow.currentUser.name : ""
                textFormat: Text.PlainText
                elide: Text.ElideMiddle
                opacity: 0.7
                Layout.maximumWidth: assistantWindow.width / 2
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: assistantWindow.palette.mid
        }

        ListView {
            id: messageList
            objectName: "assistantMessages"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: assistantWindow.spacing
            model: assistantWindow.currentUser ? assistantWindow.currentUser.assistantMessages : []
            ScrollBar.vertical: ScrollBar {}
            Accessible.role: Accessible.List
            Accessible.name: qsTr("Conversation with the assistant")
            onCountChanged: Qt.callLater(positionViewAtEnd)

            delegate: Item {
                required property var modelData
                readonly property bool fromUser: modelData.role === "user"
                width: messageList.width
                height: bubble.height

                Rectangle {
                    id: bubble
                    anchors.right: parent.fromUser ? parent.right : undefined
                    anchors.left: parent.fromUser ? undefined : parent.left
                    width: Math.min(messageText.implicitWidth, messageList.width * 0.8) + assistantWindow.spacing * 2
                    height: messageText.implicitHeight + assistantWindow.spacing * 2
                    radius: assistantWindow.spacing
                    color: parent.fromUser ? assistantWindow.palette.highlight : assistantWindow.palette.alternateBase
                    border.color: assistantWindow.palette.mid

                    Label {
                        id: messageText
                        anchors.fill: parent
                        anchors.margins: assistantWindow.spacing
                        text: modelData.text
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        color: parent.parent.fromUser ? assistantWindow.palette.highlightedText : assistantWindow.palette.text
                    }
                }
            }

            Label {
                anchors.centerIn: parent
                width: parent.width * 0.8
                horizontalAlignment: Text.AlignHCenter
                visible: messageList.count === 0 && !busyRow.visible
                text: qsTr("Ask the assistant of your server anything.")
                wrapMode: Text.Wrap
                opacity: 0.7
            }
        }

        RowLayout {
            id: busyRow
            objectName: "assistantProgress"
            visible: assistantWindow.currentUser && assistantWindow.currentUser.assistantRequestInProgress
            Layout.fillWidth: true
            spacing: assistantWindow.spacing

            BusyIndicator {
                running: busyRow.visible
                Layout.preferredWidth: fontMetrics.height * 1.5
                Layout.preferredHeight: fontMetrics.height * 1.5
            }
            Label {
                text: assistantWindow.currentUser ? assistantWindow.currentUser.assistantResponse : ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }

        Label {
            objectName: "assistantError"
            visible: text !== ""
            text: assistantWindow.currentUser ? assistantWindow.currentUser.assistantError : ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: "#c0392b"
            Layout.fillWidth: true
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: assistantWindow.spacing

            TextField {
                id: questionField
                objectName: "questionField"
                placeholderText: qsTr("Ask a question …")
                enabled: assistantWindow.currentUser && assistantWindow.currentUser.isAssistantEnabled
                Layout.fillWidth: true
                onAccepted: assistantWindow.send()
            }
            Button {
                objectName: "sendButton"
                text: qsTr("Send")
                highlighted: true
                enabled: questionField.text.trim() !== "" && assistantWindow.currentUser
                         && !assistantWindow.currentUser.assistantRequestInProgress
                onClicked: assistantWindow.send()
            }
            Button {
                objectName: "clearButton"
                text: qsTr("Clear")
                enabled: messageList.count > 0 || busyRow.visible
                onClicked: assistantWindow.currentUser.clearAssistantResponse()
            }
        }
    }
}
