import QtQuick
import QtQuick.Window
import QtQuick.Controls
import com.brightmere.desktopclient

// The details of one synced file or folder: its header, activity and
// sharing. Every decision lies in the back ends the pages create.
ApplicationWindow {
    id: root

    property var accountState
    property string localPath

    objectName: "fileDetailsWindow"
    title: qsTr("File details of %1 · %2").arg(fileDetailsView.fileName).arg(Systray.windowTitle)
    width: 400
    height: 500
    minimumWidth: 300
    minimumHeight: 300
    LayoutMirroring.enabled: Qt.application.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true

    FileDetailsView {
        id: fileDetailsView
        anchors.fill: parent
        accountState: root.accountState
        localPath: root.localPath
    }
}
