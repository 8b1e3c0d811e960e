import QtQml
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import com.brightmere.desktopclient

// One row of the activity list: its icon or preview, subject, message, where
// and when, its action buttons, the reply field of a chat message, and the
// menu of its further actions. A click runs the row's default action.
ItemDelegate {
    id: root

    required property var activityModel
    required property int index
    // The row's record: every action names its row by it, so that a row
    // that moved since (rows above it gone) is still the one acted on.
    required property var activity
    required property string subject
    required property string message
    required property string dateTime
    required property string displayLocation
    // The row's roles, for those whose names the delegate's own properties
    // take ("icon").
    required property var model
    required property var thumbnail
    required property var linksForActionButtons
    required property var linksContextMenu
    required property bool isDismissable
    required property string openablePath
    required property bool showFileDetails
    required property string conversationToken
    required property string messageSent

    property int iconSize: 32
    property var tint: function(source) { return source }
    property bool replying: false

    objectName: "activityRow" + index
    // Taken for another row, the delegate starts afresh: no half-written
    // reply, no menu of the row it showed before.
    ListView.onPooled: moreMenu.close()
    ListView.onReused: {
        replying = false
        replyField.text = ""
    }
    padding: spacing / 2
    highlighted: ListView.isCurrentItem && ListView.view.activeFocus
    Accessible.name: subject
    onClicked: {
        makeCurrent()
        activityModel.slotTriggerDefaultActionFor(root.activity)
    }

    // The highlight goes with the row the user acts on: a click does not
    // move the list's current row by itself, nor give the list the keyboard,
    // which the highlight follows.
    function makeCurrent() {
        if (ListView.view) {
            ListView.view.currentIndex = index
            ListView.view.forceActiveFocus(Qt.MouseFocusReason)
        }
    }

    contentItem: RowLayout {
        spacing: root.spacing

        Item {
            Layout.preferredWidth: root.iconSize
            Layout.preferredHeight: root.iconSize
            Layout.alignment: Qt.AlignTop

            Image {
                id: preview
                anchors.fill: parent
                visible: status === Image.Ready
                source: root.thumbnail && root.thumbnail.source ? root.thumbnail.source : ""
                sourceSize.width: root.iconSize
                sourceSize.height: root.iconSize
                fillMode: Image.PreserveAspectFit
                asynchronous: true
            }
            Image {
                anchors.fill: preview.visible ? undefined : parent
                anchors.right: preview.visible ? parent.right : undefined
                anchors.bottom: preview.visible ? parent.bottom : undefined
                width: preview.visible ? root.iconSize / 2 : root.iconSize
                height: width
                source: root.tint(root.model.icon)
                sourceSize.width: width
                sourceSize.height: height
                fillMode: Image.PreserveAspectFit
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 0

            Label {
                objectName: "activitySubject"
                text: root.subject
                textFormat: Text.PlainText
                font.bold: true
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            Label {
                objectName: "activityMessage"
                visible: text !== ""
                text: root.message
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                maximumLineCount: 3
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            RowLayout {
                spacing: root.spacing / 2
                Layout.fillWidth: true

                Label {
                    objectName: "activityLocation"
                    visible: text !== ""
                    // Escaped by the model for rich text.
                    text: root.displayLocation
                    textFormat: Text.StyledText
                    elide: Text.ElideMiddle
                    opacity: 0.7
                    Layout.maximumWidth: root.width / 2
                }
                Label {
                    objectName: "activityTime"
                    visible: text !== ""
                    text: root.dateTime
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    opacity: 0.7
                    Layout.fillWidth: true
                }
            }
            Label {
                objectName: "replySent"
                visible: root.messageSent !== ""
                text: qsTr("You replied: %1").arg(root.messageSent)
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                opacity: 0.7
                Layout.fillWidth: true
            }

            Flow {
                objectName: "actionButtons"
                visible: root.linksForActionButtons.length > 0
                spacing: root.spacing / 2
                Layout.fillWidth: true
                Layout.topMargin: root.spacing / 2

                Repeater {
                    model: root.linksForActionButtons
                    delegate: PlainTextButton {
                        id: actionButton
                        required property var modelData
                        objectName: "actionButton" + modelData.actionIndex
                        // A long label from the server is cut short instead
                        // of running past the row's edge.
                        width: Math.min(implicitWidth, parent ? parent.width : implicitWidth)
                        text: modelData.label
                        highlighted: modelData.primary
                        icon.source: modelData.verb === "REPLY" ? root.tint(modelData.imageSource) : ""
                        PlainToolTip {
                            visible: actionButton.hovered && actionButton.labelCutShort
                            text: actionButton.text
                        }
                        // A reply is written here before it goes out.
                        onClicked: {
                            root.makeCurrent()
                            if (modelData.verb === "REPLY") {
                                root.replying = true
                                replyField.forceActiveFocus()
                            } else {
                                root.activityModel.slotTriggerActionFor(root.activity, modelData.actionIndex)
                            }
                        }
                    }
                }
            }

            TextField {
                id: replyField
                objectName: "replyField"
                visible: root.replying && root.conversationToken !== ""
                placeholderText: qsTr("Reply to …")
                Layout.fillWidth: true
                onAccepted: {
                    root.activityModel.slotSendReplyFor(root.activity, text)
                    text = ""
                    root.replying = false
                }
            }
        }

        ColumnLayout {
            Layout.alignment: Qt.AlignTop
            spacing: 0

            ToolButton {
                objectName: "dismissButton"
                visible: root.isDismissable
                icon.source: root.tint("image://svgimage-custom-color/close.svg")
                display: AbstractButton.IconOnly
                text: qsTr("Dismiss")
                ToolTip.visible: hovered
                ToolTip.text: text
                onClicked: {
                    root.makeCurrent()
                    root.activityModel.slotTriggerDismissFor(root.activity)
                }
            }
            ToolButton {
                id: moreButton
                objectName: "moreButton"
                visible: root.linksContextMenu.length > 0 || root.openablePath !== "" || root.showFileDetails
                icon.source: root.tint("image://svgimage-custom-color/more.svg")
                display: AbstractButton.IconOnly
                text: qsTr("More actions")
                ToolTip.visible: hovered
                ToolTip.text: text
                onClicked: {
                    root.makeCurrent()
                    moreMenu.popup(moreButton, 0, moreButton.height)
                }

                Menu {
                    id: moreMenu
                    objectName: "moreMenu"

                    MenuItem {
                        objectName: "showInFolder"
                        text: qsTr("Show in folder")
                        visible: root.openablePath !== ""
                        height: visible ? implicitHeight : 0
                        onTriggered: Systray.openPath(root.openablePath)
                    }
                    MenuItem {
                        objectName: "fileDetails"
                        text: qsTr("File details")
                        visible: root.showFileDetails
                        height: visible ? implicitHeight : 0
                        onTriggered: Systray.presentShareViewInTray(root.openablePath)
                    }
                    Instantiator {
                        model: root.linksContextMenu
                        delegate: PlainTextMenuItem {
                            required property var modelData
                            text: modelData.label
                            onTriggered: root.activityModel.slotTriggerActionFor(root.activity, modelData.actionIndex)
                        }
                        onObjectAdded: function(index, object) { moreMenu.insertItem(index + 2, object) }
                        onObjectRemoved: function(index, object) { moreMenu.removeItem(object) }
                    }
                }
            }
        }
    }
}
