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
    readonly property string fileName: fileDetails.name

    signal closeButtonClicked

    objectName: "fileDetailsPage"
    padding: 0

    FileDetails {
        id: fileDetails
        localPath: root.localPath
    }

    function showPage(page) {
        if (page === Systray.Sharing && fileDetails.sharingAvailable) {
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
                source: fileDetails.iconUrl
                sourceSize.width: root.iconSize
                sourceSize.height: root.iconSize
                fillMode: Image.PreserveAspectFit
            }
            Label {
                objectName: "fileNameLabel"
                Layout.fillWidth: true
                text: fileDetails.name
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
                text: fileDetails.sizeString + " · " + fileDetails.lastChangedString
                textFormat: Text.PlainText
                color: palette.placeholderText
                elide: Text.ElideRight
            }
            Label {
                objectName: "lockLabel"
                Layout.columnSpan: 2
                Layout.fillWidth: true
                visible: fileDetails.lockExpireString !== ""
                text: fileDetails.lockExpireString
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
                visible: fileDetails.fileTagModel !== null && fileDetails.fileTagModel.totalTags > 0

                Component.onCompleted: {
                    if (fileDetails.fileTagModel) {
                        fileDetails.fileTagModel.maxTags = 3
                    }
                }
                Connections {
                    target: fileDetails
                    function onFileTagModelChanged() {
                        if (fileDetails.fileTagModel) {
                            fileDetails.fileTagModel.maxTags = 3
                        }
                    }
                }

                Repeater {
                    model: fileDetails.fileTagModel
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
                    readonly property int hidden: fileDetails.fileTagModel ? fileDetails.fileTagModel.totalTags - fileDetails.fileTagModel.maxTags : 0
                    visible: fileDetails.fileTagModel !== null && fileDetails.fileTagModel.maxTags > 0 && hidden > 0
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
                    ToolTip.visible: overflowHover.hovered
                    ToolTip.text: fileDetails.fileTagModel ? fileDetails.fileTagModel.overflowTagsString : ""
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
            }
            TabButton {
                id: sharingTab
                objectName: "sharingTab"
                text: qsTr("Sharing")
                visible: fileDetails.sharingAvailable
                width: visible ? implicitWidth : 0
            }
        }
    }

    StackLayout {
        id: swipeView
        anchors.fill: parent
        currentIndex: tabBar.currentIndex

        FileActivityView {
            objectName: "fileActivityView"
            accountState: root.accountState
            localPath: root.localPath
        }

        Loader {
            objectName: "shareViewLoader"
            active: fileDetails.sharingAvailable
            sourceComponent: ShareView {
                accountState: root.accountState
                localPath: root.localPath
                fileDetails: fileDetails
                rootStackView: root.rootStackView
                iconSize: root.iconSize
                active: swipeView.currentIndex === 1
            }
        }
    }
}
