import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// One recipient offered by the search: its icon (when it has one) and name.
ItemDelegate {
    id: root

    // The row's roles; "icon" would clash with the delegate's own icon.
    readonly property string shareeIcon: model.icon
    readonly property string shareeText: model.display

    objectName: "sharee_" + index
    Accessible.name: shareeText
    focusPolicy: Qt.NoFocus
    hoverEnabled: true

    contentItem: RowLayout {
        spacing: 8
        Image {
            visible: root.shareeIcon !== ""
            source: root.shareeIcon
            sourceSize.width: 16
            sourceSize.height: 16
            Layout.preferredWidth: 16
            Layout.preferredHeight: 16
        }
        Label {
            Layout.fillWidth: true
            text: root.shareeText
            textFormat: Text.PlainText
            elide: Text.ElideRight
        }
    }
}
