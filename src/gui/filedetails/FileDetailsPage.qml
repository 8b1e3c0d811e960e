import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import com.brightmere.desktopclient

// Header (icon, name, size and age, lock, tags) and the Activity and
// Sharing tabs of one file.
Page {
    id: root

    property var accountState
    property string localPath
    property bool showCloseButton: false
    property bool backgroundsVisible: true
    property color accentColor: palette.highlight
    property StackView rootStackView
    property int iconSize: 32
    readonly property string fileName: fileDetailsBackend.name

    signal closeButtonClicked

    objectName: "fileDetailsPage"
    padding: 0

    FileDetails {
        id: fileDetailsBackend
        localPath: root.localPath
    }

    function showPage(page) {
        if (page === Systray.Sharing && fileDetailsBackend.sharingAvailable) {
            tabBar.currentIndex = sharingTab.TabBar.index
        } else if (page === Systray.Activity) {
            tabBar.currentIndex = activityTab.TabBar.index
        }
    }

    Connections {
        target: Systray
        function onShowFileDetailsPage(fileLocalPath, page) {
            if (fileLocalPath === root.localPath) {
                root.showPage(page)
                // Asked for again: what happened to the file since it opened.
                fileActivityView.reload()
            }
        }
    }

    background: Rectangle {
        color: palette.window
        visible: root.backgroundsVisible
    }

    header: ColumnLayout {
        spacing: 4

        GridLayout {
            Layout.fillWidth: true
            Layout.margins: 10
            columns: 3
            columnSpacing: 10
            rowSpacing: 2

            Image {
                objectName: "fileIcon"
                Layout.rowSpan: 4
                Layout.alignment: Qt.AlignTop
                Layout.preferredWidth: root.iconSize
                Layout.preferredHeight: root.iconSize
                source: fileDetailsBackend.iconUrl
                sourceSize.width: root.iconSize
                sourceSize.height: root.iconSize
                fillMode: Image.PreserveAspectFit
            }
            Label {
                objectName: "fileNameLabel"
                Layout.fillWidth: true
                text: fileDetailsBackend.name
                textFormat: Text.PlainText
                font.bold: true
                elide: Text.ElideRight
            }
            ToolButton {
                objectName: "closeButton"
                visible: root.showCloseButton
                icon.source: "image://svgimage-custom-color/close.svg/" + palette.windowText
                icon.color: "transparent"
                onClicked: root.closeButtonClicked()
                Accessible.name: qsTr("Close")
            }
            Item {
                visible: !root.showCloseButton
                Layout.preferredWidth: 1
            }
            Label {
                objectName: "fileDetailsLabel"
                Layout.columnSpan: 2
                Layout.fillWidth: true
                text: fileDetailsBackend.sizeString + " · " + fileDetailsBackend.lastChangedString
                textFormat: Text.PlainText
                color: palette.placeholderText
                elide: Text.ElideRight
            }
            Label {
                objectName: "lockLabel"
                Layout.columnSpan: 2
                Layout.fillWidth: true
                visible: fileDetailsBackend.lockExpireString !== ""
                text: fileDetailsBackend.lockExpireString
                textFormat: Text.PlainText
                color: palette.placeholderText
                wrapMode: Text.Wrap
            }
            Flow {
                id: tagRow
                objectName: "tagRow"
                Layout.columnSpan: 2
                Layout.fillWidth: true
                spacing: 4
                visible: fileDetailsBackend.fileTagModel !== null && fileDetailsBackend.fileTagModel.totalTags > 0

                Component.onCompleted: {
                    if (fileDetailsBackend.fileTagModel) {
                        fileDetailsBackend.fileTagModel.maxTags = 3
                    }
                }
                Connections {
                    target: fileDetailsBackend
                    function onFileTagModelChanged() {
                        if (fileDetailsBackend.fileTagModel) {
                            fileDetailsBackend.fileTagModel.maxTags = 3
                        }
                    }
                }

                Repeater {
                    model: fileDetailsBackend.fileTagModel
                    delegate: Label {
                        required property string display
                        objectName: "tag_" + display
                        text: display
                        textFormat: Text.PlainText
                        leftPadding: 6
                        rightPadding: 6
                        topPadding: 2
                        bottomPadding: 2
                        background: Rectangle {
                            radius: height / 2
                            color: "transparent"
                            border.color: palette.mid
                        }
                    }
                }
                Label {
                    id: overflowTag
                    objectName: "overflowTag"
                    readonly property int hidden: fileDetailsBackend.fileTagModel ? fileDetailsBackend.fileTagModel.totalTags - fileDetailsBackend.fileTagModel.maxTags : 0
                    visible: fileDetailsBackend.fileTagModel !== null && fileDetailsBackend.fileTagModel.maxTags > 0 && hidden > 0
                    text: "+" + hidden
                    textFormat: Text.PlainText
                    leftPadding: 6
                    rightPadding: 6
                    topPadding: 2
                    bottomPadding: 2
                    background: Rectangle {
                        radius: height / 2
                        color: "transparent"
                        border.color: palette.mid
                    }
                    HoverHandler {
                        id: overflowHover
                    }
                    // The tags are the server's text: shown as it is, never
                    // read as markup (which would fetch its images).
                    ToolTip {
                        id: overflowToolTip
                        objectName: "overflowTagsToolTip"
                        visible: overflowHover.hovered && text !== ""
                        text: fileDetailsBackend.fileTagModel ? fileDetailsBackend.fileTagModel.overflowTagsString : ""
                        contentItem: Label {
                            objectName: "overflowTagsToolTipText"
                            text: overflowToolTip.text
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                        }
                    }
                }
            }
        }

        TabBar {
            id: tabBar
            objectName: "tabBar"
            Layout.fillWidth: true

            TabButton {
                id: activityTab
                objectName: "activityTab"
                text: qsTr("Activity")
                width: sharingTab.visible ? root.width / 2 : root.width
            }
            TabButton {
                id: sharingTab
                objectName: "sharingTab"
                text: qsTr("Sharing")
                visible: fileDetailsBackend.sharingAvailable
                width: visible ? root.width / 2 : 0
            }
        }
    }

    StackLayout {
        id: swipeView
        anchors.fill: parent
        currentIndex: tabBar.currentIndex

        FileActivityView {
            id: fileActivityView
            objectName: "fileActivityView"
            accountState: root.accountState
            localPath: root.localPath
        }

        Loader {
            objectName: "shareViewLoader"
            active: fileDetailsBackend.sharingAvailable
            sourceComponent: ShareView {
                accountState: root.accountState
                localPath: root.localPath
                fileDetails: fileDetailsBackend
                rootStackView: root.rootStackView
                iconSize: root.iconSize
                accentColor: root.accentColor
                active: swipeView.currentIndex === 1
            }
        }
    }
}
