import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import com.brightmere.desktopclient

// The activities of one file, oldest first.
ListView {
    id: root

    property alias accountState: activityModel.accountState
    property alias localPath: activityModel.localPath
    readonly property bool isFileActivityList: true

    clip: true
    spacing: 4
    model: FileActivityListModel {
        id: activityModel
    }

    // Fetches what is new since the list was loaded.
    function reload() {
        activityModel.load()
    }

    ScrollBar.vertical: ScrollBar {}

    delegate: ItemDelegate {
        id: activityDelegate
        required property string subject
        required property string message
        required property var dateTime
        required property int index
        objectName: "activity_" + index
        width: ListView.view.width
        contentItem: ColumnLayout {
            spacing: 2
            Label {
                Layout.fillWidth: true
                text: activityDelegate.subject
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
            }
            Label {
                Layout.fillWidth: true
                visible: text !== ""
                text: activityDelegate.message
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: palette.placeholderText
            }
            Label {
                Layout.fillWidth: true
                visible: text !== ""
                text: activityDelegate.dateTime ? String(activityDelegate.dateTime) : ""
                textFormat: Text.PlainText
                font.pointSize: Qt.application.font.pointSize * 0.9
                color: palette.placeholderText
            }
        }
    }

    Label {
        anchors.centerIn: parent
        visible: root.count === 0
        text: qsTr("No activity yet")
        color: palette.placeholderText
    }
}
