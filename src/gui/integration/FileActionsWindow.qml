import QtQuick
import QtQuick.Window
import QtQuick.Controls
import QtQuick.Layouts
import com.brightmere.desktopclient

// The actions server apps offer for one file; the model decides and runs
// them, the window only shows the list and the server's answer.
ApplicationWindow {
    id: root

    property var accountState
    property string localPath
    property string shortLocalPath
    property string fileId
    property string remoteItemPath

    readonly property color textColor: palette.windowText
    readonly property int radius: Systray.useNormalWindow ? 0 : 10
    readonly property int spacing: 10
    readonly property int rowHeight: 32
    readonly property int iconSize: 24

    // An image source drawn in the window's text colour.
    function tinted(source) {
        return source === "" ? "" : source + (source.endsWith("/") ? "" : "/") + root.textColor
    }

    title: qsTr("File actions for %1").arg(root.shortLocalPath)
    width: 380
    height: 350
    color: "transparent"
    flags: Systray.useNormalWindow ? Qt.Window : Qt.Dialog | Qt.FramelessWindowHint

    FileActionsModel {
        id: fileActionsModel
        objectName: "fileActionsModel"
        accountState: root.accountState
        localPath: root.localPath
        fileId: root.fileId
        remoteItemPath: root.remoteItemPath
    }

    background: Rectangle {
        color: palette.window
        radius: root.radius
        border.width: 1
        border.color: palette.dark
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: root.spacing
        spacing: root.spacing

        RowLayout {
            Layout.fillWidth: true
            spacing: root.spacing

            Image {
                // The server's file-type icon, recoloured by the tray's provider.
                source: fileActionsModel.fileIcon === "" ? "" : root.tinted("image://tray-image-provider/" + fileActionsModel.fileIcon)
                sourceSize.width: root.iconSize
                sourceSize.height: root.iconSize
                Layout.preferredWidth: root.iconSize
                Layout.preferredHeight: root.iconSize
            }
            Label {
                objectName: "fileName"
                text: root.shortLocalPath
                textFormat: Text.PlainText
                font.bold: true
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            ToolButton {
                objectName: "closeButton"
                flat: true
                icon.source: root.tinted("image://svgimage-custom-color/close.svg/")
                icon.color: "transparent"
                onClicked: root.close()
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: palette.dark
        }

        ListView {
            id: actionsList
            objectName: "actionsList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: fileActionsModel
            spacing: 2

            delegate: ItemDelegate {
                id: actionDelegate
                required property int index
                required property string name
                required property string actionIcon
                objectName: "action_" + index
                width: ListView.view.width
                height: root.rowHeight
                hoverEnabled: true
                background: Rectangle {
                    color: "transparent"
                    radius: 4
                    border.width: actionDelegate.hovered ? 1 : 0
                    border.color: palette.highlight
                }
                contentItem: RowLayout {
                    spacing: root.spacing
                    Image {
                        source: root.tinted(actionDelegate.actionIcon)
                        sourceSize.width: root.iconSize
                        sourceSize.height: root.iconSize
                        Layout.preferredWidth: root.iconSize
                        Layout.preferredHeight: root.iconSize
                    }
                    Label {
                        text: actionDelegate.name
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                    }
                }
                onClicked: fileActionsModel.createRequest(index)
            }
        }

        ItemDelegate {
            id: responseButton
            objectName: "responseButton"
            visible: fileActionsModel.responseLabel !== ""
            Layout.fillWidth: true
            Layout.minimumHeight: root.rowHeight
            background: null
            contentItem: RowLayout {
                spacing: root.spacing
                Image {
                    source: root.tinted("image://svgimage-custom-color/backup.svg/")
                    sourceSize.width: root.iconSize
                    sourceSize.height: root.iconSize
                    Layout.preferredWidth: root.iconSize
                    Layout.preferredHeight: root.iconSize
                    Layout.alignment: Qt.AlignTop
                }
                Label {
                    objectName: "responseLabel"
                    text: fileActionsModel.responseLabel
                    // Server text: never markup.
                    textFormat: Text.PlainText
                    font.underline: true
                    wrapMode: Text.WordWrap
                    Layout.fillWidth: true
                }
            }
            onClicked: {
                Systray.openUrlInBrowser(fileActionsModel.responseUrl)
                root.close()
            }
        }
    }
}
