import QtQuick
import QtQuick.Controls

// The search field: a search icon or a busy indicator at the left, a clear
// button at the right while there is text.
TextField {
    id: field

    signal clearText()

    property bool isSearchInProgress: false
    readonly property int iconSize: Math.round(height * 0.5)

    leftPadding: iconSize * 2
    rightPadding: iconSize * 2
    selectByMouse: true

    Image {
        anchors.left: parent.left
        anchors.leftMargin: field.iconSize / 2
        anchors.verticalCenter: parent.verticalCenter
        width: field.iconSize
        height: field.iconSize
        sourceSize: Qt.size(width, height)
        source: "qrc:/client/theme/black/search.svg"
        visible: !field.isSearchInProgress
        opacity: 0.6
    }

    BusyIndicator {
        objectName: "searchBusyIndicator"
        anchors.left: parent.left
        anchors.leftMargin: field.iconSize / 4
        anchors.verticalCenter: parent.verticalCenter
        width: field.iconSize * 1.5
        height: field.iconSize * 1.5
        running: field.isSearchInProgress
        visible: running
    }

    Image {
        objectName: "clearButton"
        anchors.right: parent.right
        anchors.rightMargin: field.iconSize / 2
        anchors.verticalCenter: parent.verticalCenter
        width: field.iconSize
        height: field.iconSize
        sourceSize: Qt.size(width, height)
        source: "qrc:/client/theme/black/clear.svg"
        visible: field.text.length > 0
        opacity: 0.6

        MouseArea {
            anchors.fill: parent
            anchors.margins: -field.iconSize / 3
            onClicked: field.clearText()
        }
    }
}
