import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// One recipient offered by the search: its icon (when it has one) and name.
ItemDelegate {
    id: root

    required property int index
    required property string display
    required property string icon
    required property int type

    objectName: "sharee_" + index
    focusPolicy: Qt.NoFocus
    hoverEnabled: true

    contentItem: RowLayout {
        spacing: 8
        Image {
            visible: root.icon !== ""
            source: root.icon
            sourceSize.width: 16
            sourceSize.height: 16
            Layout.preferredWidth: 16
            Layout.preferredHeight: 16
        }
        Label {
            Layout.fillWidth: true
            text: root.display
            textFormat: Text.PlainText
            elide: Text.ElideRight
        }
    }
}
