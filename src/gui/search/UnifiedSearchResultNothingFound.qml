import QtQuick
import QtQuick.Controls

// Shown when a finished search found nothing.
Item {
    id: nothingFound

    property string text

    Column {
        anchors.centerIn: parent
        width: parent.width
        spacing: label.font.pixelSize / 2

        Image {
            anchors.horizontalCenter: parent.horizontalCenter
            width: label.font.pixelSize * 4
            height: width
            sourceSize: Qt.size(width, height)
            source: "qrc:/client/theme/black/magnifying-glass.svg"
            opacity: 0.7
        }
        Label {
            id: label
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: qsTr("No results for")
        }
        Label {
            objectName: "searchedTerm"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: nothingFound.text
            textFormat: Text.PlainText
            font.bold: true
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
        }
    }
}
