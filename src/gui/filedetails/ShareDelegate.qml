import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import com.brightmere.desktopclient

// One row of the share list.
ItemDelegate {
    id: root

    // The row's roles; some names would clash with the delegate's own.
    readonly property string shareText: model.display
    readonly property var share: model.share
    readonly property int shareType: model.shareType
    readonly property string shareId: model.shareId
    readonly property string iconUrl: model.iconUrl
    readonly property string avatarUrl: model.avatarUrl
    readonly property var link: model.link

    property int iconSize: 32
    property var shareModel
    property var fileDetails
    property StackView rootStackView
    property bool canCreateLinkShares: false
    property bool serverAllowsResharing: false

    readonly property bool isPlaceholderLinkShare: shareType === ShareModel.ShareTypePlaceholderLink
                                                   || shareType === ShareModel.ShareTypeSecureFileDropPlaceholderLink
    readonly property bool isLinkShare: shareType === ShareModel.ShareTypeLink
    readonly property bool isInternalLinkShare: shareType === ShareModel.ShareTypeInternalLink

    signal createLinkShare

    objectName: "share_" + shareId
    hoverEnabled: true
    focusPolicy: Qt.NoFocus

    function openDetails() {
        if (!rootStackView) {
            return
        }
        rootStackView.push(shareDetailsComponent)
    }

    Component {
        id: shareDetailsComponent
        ShareDetailsPage {
            shareModel: root.shareModel
            fileDetails: root.fileDetails
            shareId: root.shareId
            rootStackView: root.rootStackView
            canCreateLinkShares: root.canCreateLinkShares
            serverAllowsResharing: root.serverAllowsResharing
            iconSize: root.iconSize
            onCreateLinkShare: root.createLinkShare()
        }
    }

    contentItem: RowLayout {
        spacing: 10

        Item {
            Layout.preferredWidth: root.iconSize
            Layout.preferredHeight: root.iconSize
            Image {
                anchors.fill: parent
                visible: root.avatarUrl !== ""
                source: root.avatarUrl
                sourceSize.width: root.iconSize
                sourceSize.height: root.iconSize
            }
            Rectangle {
                anchors.fill: parent
                visible: root.avatarUrl === ""
                radius: width / 2
                color: palette.highlight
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
            onClicked: root.openDetails()
        }
    }
}
