import QtQuick
import QtQuick.Window
import QtQuick.Controls
import QtQuick.Layouts
import com.brightmere.desktopclient

// Lists every conflict of an account; the model decides what a choice does.
ApplicationWindow {
    id: conflictsDialog

    required property var allConflicts

    title: qsTr("Solve sync conflicts")
    flags: Qt.Dialog | Qt.WindowTitleHint | Qt.WindowCloseButtonHint
    visible: true
    width: 720
    height: 480
    minimumWidth: 600
    minimumHeight: 300
    LayoutMirroring.enabled: Qt.application.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true

    onClosing: function(close) {
        Systray.destroyDialog(conflictsDialog)
        close.accepted = true
    }

    // Return settles the conflicts as the default button of a dialog does.
    Shortcut {
        sequences: ["Return", "Enter"]
        onActivated: buttonBox.accepted()
    }
    Shortcut {
        sequences: [StandardKey.Cancel]
        onActivated: buttonBox.rejected()
    }

    SyncConflictsModel {
        id: realModel
        conflictActivities: conflictsDialog.allConflicts
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        anchors.topMargin: 10
        anchors.bottomMargin: 5
        spacing: 15

        Label {
            objectName: "conflictsHeadline"
            text: qsTr("%1 files in conflict", "", conflictsList.count).arg(conflictsList.count)
            font.bold: true
            font.pixelSize: 20
            Layout.fillWidth: true
        }

        Label {
            text: qsTr("Choose if you want to keep the local version, server version, or both. If you choose both, the local file will have a number added to its name.")
            wrapMode: Text.WordWrap
            font.pixelSize: 15
            Layout.fillWidth: true
        }

        RowLayout {
            Layout.fillWidth: true

            CheckBox {
                objectName: "allLocalVersions"
                focus: true
                text: qsTr("All local versions")
                checked: realModel.allConflictingSelected
                onToggled: realModel.selectAllConflicting(checked)
                Layout.fillWidth: true
            }

            CheckBox {
                objectName: "allServerVersions"
                text: qsTr("All server versions")
                checked: realModel.allExistingsSelected
                onToggled: realModel.selectAllExisting(checked)
                Layout.fillWidth: true
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: conflictsDialog.palette.mid
        }

        ListView {
            id: conflictsList
            objectName: "conflictsList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: realModel
            ScrollBar.vertical: ScrollBar {}
            ScrollBar.horizontal: null
            spacing: 10
            delegate: ConflictDelegate {
                width: conflictsList.width
                height: Math.max(100, implicitHeight)
            }
        }

        Label {
            objectName: "nothingChosenNotice"
            text: realModel.notice
            textFormat: Text.PlainText
            visible: text !== ""
            color: conflictsDialog.palette.highlight
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
        }

        DialogButtonBox {
            id: buttonBox
            Layout.fillWidth: true

            Button {
                objectName: "resolveButton"
                text: qsTr("Resolve conflicts")
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }
            Button {
                text: qsTr("Cancel")
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }

            onAccepted: {
                // Nothing ticked: the model says so and the window stays.
                if (realModel.applySolution()) {
                    Systray.destroyDialog(conflictsDialog)
                }
            }
            onRejected: Systray.destroyDialog(conflictsDialog)
        }
    }
}
