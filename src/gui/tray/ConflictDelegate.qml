import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// One conflict: the file name above its local and its server version.
Item {
    id: root

    required property string existingFileName
    required property string existingSize
    required property string conflictSize
    required property string existingDate
    required property string conflictDate
    required property bool existingSelected
    required property bool conflictSelected
    required property url existingPreviewUrl
    required property url conflictPreviewUrl
    required property var model

    implicitHeight: rows.implicitHeight

    ColumnLayout {
        id: rows
        anchors.fill: parent

        Label {
            text: root.existingFileName
            textFormat: Text.PlainText
            elide: Text.ElideMiddle
            font.bold: true
            font.pixelSize: 15
            Layout.fillWidth: true
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true

            ConflictItemFileInfo {
                Layout.fillWidth: true
                Layout.fillHeight: true
                itemSelected: root.conflictSelected
                itemPreviewUrl: root.conflictPreviewUrl
                itemVersionLabel: qsTr("Local version")
                itemDateTime: root.conflictDate
                itemFileSize: root.conflictSize
                onSelectedChangeRequested: function(selected) { root.model.conflictSelected = selected }
            }

            ConflictItemFileInfo {
                Layout.fillWidth: true
                Layout.fillHeight: true
                itemSelected: root.existingSelected
                itemPreviewUrl: root.existingPreviewUrl
                itemVersionLabel: qsTr("Server version")
                itemDateTime: root.existingDate
                itemFileSize: root.existingSize
                onSelectedChangeRequested: function(selected) { root.model.existingSelected = selected }
            }
        }
    }
}
