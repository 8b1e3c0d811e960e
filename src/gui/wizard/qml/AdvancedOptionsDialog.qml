import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The two questions asked before syncing new large folders or external
// storage; every change goes to the controller at once.
Dialog {
    id: advancedDialog

    required property var controller

    objectName: "advancedOptionsDialog"
    modal: true
    padding: 16
    anchors.centerIn: parent
    width: Math.min(parent.width - 40, implicitWidth)
    closePolicy: Popup.CloseOnEscape

    ColumnLayout {
        spacing: 10

        Label {
            text: qsTr("Advanced options")
            font.bold: true
            font.pixelSize: 18
        }
        RowLayout {
            visible: advancedDialog.controller.showLargeFolderConfirmation
            spacing: 8
            CheckBox {
                id: largeFolderBox
                objectName: "largeFolderBox"
                text: qsTr("Ask before syncing folders larger than")
                checked: advancedDialog.controller.askBeforeLargeFolders
                onToggled: advancedDialog.controller.setAskBeforeLargeFolders(checked)
            }
            SpinBox {
                from: 0
                to: 1048576
                editable: true
                value: advancedDialog.controller.largeFolderThresholdMb
                enabled: largeFolderBox.checked
                textFromValue: function(value) { return qsTr("%1 MB").arg(value) }
                valueFromText: function(text) { return parseInt(text) }
                onValueModified: advancedDialog.controller.setLargeFolderThresholdMb(value)
            }
        }
        CheckBox {
            visible: advancedDialog.controller.showExternalStorageConfirmation
            text: qsTr("Ask before syncing external storage")
            checked: advancedDialog.controller.askBeforeExternalStorage
            onToggled: advancedDialog.controller.setAskBeforeExternalStorage(checked)
        }
        Button {
            text: qsTr("Done")
            highlighted: true
            Layout.alignment: Qt.AlignRight
            onClicked: advancedDialog.close()
        }
    }
}
