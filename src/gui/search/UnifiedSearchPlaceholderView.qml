import QtQuick
import QtQuick.Controls

// Shown before anything was typed.
Item {
    Column {
        anchors.centerIn: parent
        width: parent.width
        spacing: label.font.pixelSize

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
            wrapMode: Text.Wrap
            text: qsTr("Start typing to search")
        }
    }
}
