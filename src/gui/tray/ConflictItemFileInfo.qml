import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// One version of a conflicted file: tick box, icon, label, date and size.
RowLayout {
    id: root

    property bool itemSelected
    property url itemPreviewUrl
    property string itemVersionLabel
    property string itemDateTime
    property string itemFileSize

    signal selectedChangeRequested(bool selected)

    spacing: 10

    CheckBox {
        checked: root.itemSelected
        onToggled: root.selectedChangeRequested(checked)
    }

    Image {
        source: root.itemPreviewUrl
        sourceSize.width: 48
        sourceSize.height: 48
        Layout.preferredWidth: 48
        Layout.preferredHeight: 48
        fillMode: Image.PreserveAspectFit
    }

    ColumnLayout {
        Layout.fillWidth: true
        Layout.alignment: Qt.AlignVCenter

        Label {
            text: root.itemVersionLabel
            textFormat: Text.PlainText
            font.pixelSize: 15
            Layout.fillWidth: true
        }
        Label {
            text: root.itemDateTime
            textFormat: Text.PlainText
            font.pixelSize: 15
            elide: Text.ElideRight
            Layout.fillWidth: true
        }
        Label {
            text: root.itemFileSize
            textFormat: Text.PlainText
            font.pixelSize: 15
            Layout.fillWidth: true
        }
    }
}
