import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import com.brightmere.desktopclient

// The recipient search: typed text goes to the sharee model, whose rows
// open below the field; a picked recipient is handed on by shareeSelected.
TextField {
    id: root

    property var accountState
    property bool shareItemIsFolder: false
    property var shareeBlocklist: []
    readonly property alias shareeModel: shareeModel

    signal shareeSelected(var sharee)

    placeholderText: enabled ? qsTr("Search for users or groups…") : qsTr("Sharing is not available for this folder")
    rightPadding: 10 + (busyIndicator.visible || searchIcon.visible ? busyIndicator.width : 0) + (clearButton.visible ? clearButton.width : 0)

    ShareeModel {
        id: shareeModel
        accountState: root.accountState
        shareItemIsFolder: root.shareItemIsFolder
        searchString: root.text
        shareeBlocklist: root.shareeBlocklist
        onShareesReady: {
            if (shareeModel.rowCount() > 0 && root.activeFocus) {
                suggestionsPopup.open()
            } else if (shareeModel.rowCount() === 0) {
                suggestionsPopup.close()
            }
        }
    }

    function pick(row) {
        const index = shareeModel.index(row, 0)
        const type = shareeModel.data(index, ShareeModel.TypeRole)
        // The entry that offers (999) or reports (1000) a global search.
        if (type === 999) {
            shareeModel.searchGlobally()
            return
        }
        if (type === 1000) {
            return
        }
        const sharee = shareeModel.data(index, ShareeModel.ShareeRole)
        suggestionsPopup.close()
        root.clear()
        root.shareeSelected(sharee)
    }

    Keys.onPressed: function (event) {
        if (!suggestionsPopup.opened) {
            if (event.key === Qt.Key_Down && shareeModel.rowCount() > 0) {
                suggestionsPopup.open()
                event.accepted = true
            }
            return
        }
        if (event.key === Qt.Key_Down) {
            suggestionsList.incrementCurrentIndex()
            event.accepted = true
        } else if (event.key === Qt.Key_Up) {
            suggestionsList.decrementCurrentIndex()
            event.accepted = true
        } else if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
            if (suggestionsList.currentIndex >= 0) {
                root.pick(suggestionsList.currentIndex)
            }
            event.accepted = true
        } else if (event.key === Qt.Key_Escape) {
            suggestionsPopup.close()
            event.accepted = true
        }
    }

    Image {
        id: searchIcon
        anchors.right: clearButton.visible ? clearButton.left : parent.right
        anchors.rightMargin: 6
        anchors.verticalCenter: parent.verticalCenter
        visible: !shareeModel.fetchOngoing
        source: "image://svgimage-custom-color/search.svg/" + palette.placeholderText
        sourceSize.width: root.height / 2
        sourceSize.height: root.height / 2
    }
    BusyIndicator {
        id: busyIndicator
        objectName: "shareeBusyIndicator"
        anchors.right: clearButton.visible ? clearButton.left : parent.right
        anchors.verticalCenter: parent.verticalCenter
        height: root.height - 4
        width: height
        visible: shareeModel.fetchOngoing
        running: visible
    }
    ToolButton {
        id: clearButton
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        height: root.height
        width: height
        visible: root.text !== ""
        focusPolicy: Qt.NoFocus
        icon.source: "image://svgimage-custom-color/clear.svg/" + palette.placeholderText
        icon.color: "transparent"
        Accessible.name: qsTr("Clear")
        onClicked: root.clear()
    }

    Popup {
        id: suggestionsPopup
        objectName: "suggestionsPopup"
        y: root.height
        width: root.width
        height: Math.min(suggestionsList.contentHeight + topPadding + bottomPadding, 240)
        padding: 1
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent

        contentItem: ListView {
            id: suggestionsList
            objectName: "suggestionsList"
            Accessible.role: Accessible.List
            Accessible.name: qsTr("Suggestions")
            clip: true
            model: shareeModel
            currentIndex: 0
            highlightMoveDuration: 0
            highlight: Rectangle {
                color: palette.highlight
                opacity: 0.3
            }
            ScrollBar.vertical: ScrollBar {}
            delegate: ShareeDelegate {
                width: ListView.view.width
                onClicked: root.pick(index)
            }
        }
        onOpened: suggestionsList.currentIndex = 0
    }
}
