import QtQuick
import QtQuick.Controls

// A stack of pages: the file's details first, a share's details pushed on top.
StackView {
    id: root

    property alias accountState: fileDetailsPage.accountState
    property alias localPath: fileDetailsPage.localPath
    property alias showCloseButton: fileDetailsPage.showCloseButton
    property alias accentColor: fileDetailsPage.accentColor
    readonly property alias fileName: fileDetailsPage.fileName
    property bool backgroundsVisible: true

    signal closeButtonClicked

    objectName: "fileDetailsView"
    initialItem: fileDetailsPage

    FileDetailsPage {
        id: fileDetailsPage
        rootStackView: root
        backgroundsVisible: root.backgroundsVisible
        onCloseButtonClicked: root.closeButtonClicked()
    }
}
