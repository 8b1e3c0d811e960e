import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects
import com.brightmere.desktopclient

// One row of the share list.
ItemDelegate {
    id: root

    // The row's roles; some names would clash with the delegate's own.
    readonly property string shareText: model.display
    readonly property int shareType: model.shareType
    readonly property string shareId: model.shareId
    readonly property string iconUrl: model.iconUrl
    readonly property string avatarUrl: model.avatarUrl
    readonly property var link: model.link

    property int iconSize: 32
    property color accentColor: palette.highlight
    property bool canCreateLinkShares: false

    readonly property bool isPlaceholderLinkShare: shareType === ShareModel.ShareTypePlaceholderLink
                                                   || shareType === ShareModel.ShareTypeSecureFileDropPlaceholderLink
    readonly property bool isLinkShare: shareType === ShareModel.ShareTypeLink
    readonly property bool isInternalLinkShare: shareType === ShareModel.ShareTypeInternalLink

    signal createLinkShare
    // The share's page is asked for by the share's id: the row this
    // delegate shows may be another share's once the list is sorted again.
    signal detailsRequested(string shareId)

    objectName: "share_" + shareId
    hoverEnabled: true
    focusPolicy: Qt.NoFocus

    contentItem: RowLayout {
        spacing: 10

        Item {
            id: avatarBox
            // The picture once it is there; the type icon while it loads,
            // when there is none and when it cannot be had.
            readonly property bool avatarShown: root.avatarUrl !== "" && avatar.status === Image.Ready && avatar.implicitWidth > 0
            Layout.preferredWidth: root.iconSize
            Layout.preferredHeight: root.iconSize
            Image {
                id: avatar
                objectName: "shareAvatar"
                anchors.fill: parent
                visible: avatarBox.avatarShown
                source: root.avatarUrl
                sourceSize.width: root.iconSize
                sourceSize.height: root.iconSize
                fillMode: Image.PreserveAspectCrop
                // Cut to a circle.
                layer.enabled: visible
                layer.effect: OpacityMask {
                    maskSource: Rectangle {
                        width: avatar.width
                        height: avatar.height
                        radius: width / 2
                    }
                }
            }
            Rectangle {
                objectName: "shareTypeIcon"
                anchors.fill: parent
                visible: !avatarBox.avatarShown
                radius: width / 2
                color: root.accentColor
                Image {
                    anchors.centerIn: parent
                    source: root.iconUrl !== "" ? root.iconUrl + "/white" : ""
                    sourceSize.width: root.iconSize / 2
                    sourceSize.height: root.iconSize / 2
                }
            }
        }

        Label {
            objectName: "shareName"
            Layout.fillWidth: true
            text: root.shareText
            textFormat: Text.PlainText
            elide: Text.ElideRight
        }

        ToolButton {
            objectName: "createLinkButton"
            visible: root.isPlaceholderLinkShare && root.canCreateLinkShares
            icon.source: "image://svgimage-custom-color/add.svg/" + palette.windowText
            icon.color: "transparent"
            Accessible.name: qsTr("Create a new share link")
            ToolTip.visible: hovered
            ToolTip.text: Accessible.name
            onClicked: root.createLinkShare()
        }

        ToolButton {
            id: copyButton
            objectName: "copyLinkButton"
            property bool copied: false
            visible: root.isLinkShare || root.isInternalLinkShare
            text: copied ? qsTr("Copied!") : qsTr("Copy")
            Accessible.name: qsTr("Copy share link location")
            onClicked: {
                clipboardHelper.text = String(root.link)
                clipboardHelper.selectAll()
                clipboardHelper.copy()
                clipboardHelper.text = ""
                copied = true
                copiedTimer.restart()
            }
            Timer {
                id: copiedTimer
                interval: 3000
                onTriggered: copyButton.copied = false
            }
            TextEdit {
                id: clipboardHelper
                visible: false
            }
        }

        ToolButton {
            objectName: "moreButton"
            visible: !root.isPlaceholderLinkShare && !root.isInternalLinkShare
            icon.source: "image://svgimage-custom-color/more.svg/" + palette.windowText
            icon.color: "transparent"
            Accessible.name: qsTr("Share options")
            ToolTip.visible: hovered
            ToolTip.text: Accessible.name
            onClicked: root.detailsRequested(root.shareId)
        }
    }
}
