import QtQuick
import QtQuick.Window
import QtQuick.Controls
import QtQuick.Layouts
import com.brightmere.desktopclient

// Sensitivity, retention and legal-hold labels of one synced file. Each
// label type has its model and its request for the labels on offer; the
// models decide what to send.
ApplicationWindow {
    id: root

    required property var account
    required property string fileName
    required property string fileId
    property string lastError: ""

    readonly property bool anyBusy: sensitivityModel.busy || retentionModel.busy || legalHoldModel.busy
    readonly property bool anyPending: sensitivityModel.hasPendingChanges || retentionModel.hasPendingChanges
                                       || legalHoldModel.hasPendingChanges

    objectName: "governanceLabelsDialog"
    title: qsTr("Apply labels")
    flags: Qt.Window | Qt.Dialog
    visible: true
    width: 400
    height: 300
    minimumWidth: content.implicitWidth + 48
    minimumHeight: content.implicitHeight + 48 + 40
    LayoutMirroring.enabled: Qt.application.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true

    onClosing: function (close) {
        Systray.destroyDialog(root)
        close.accepted = true
    }

    // One model and one request per label type.
    component LabelSource: QtObject {
        id: source
        required property int labelType
        required property int labelBehavior
        property bool asked: false
        readonly property GovernanceLabelsListModel model: GovernanceLabelsListModel {
            account: root.account
            entityId: root.fileId
            labelType: source.labelType
            labelBehavior: source.labelBehavior
            onRefreshAvailableLabelsData: function (labelType, entityId) {
                source.asked = true
                source.request.start(labelType, entityId)
            }
            onDisplayError: function (errorMessage) {
                root.lastError = errorMessage
            }
        }
        readonly property GetAvailableGovernanceLabels request: GetAvailableGovernanceLabels {
            account: root.account
            onStarted: root.lastError = ""
            onFinished: function (reply) {
                source.model.setAvailableLabelsJsonData(reply)
            }
            onFinishedWithError: function (errorCode, errorMessage) {
                root.lastError = errorMessage
            }
        }
        // Once every binding is set, each model asks for its labels: the
        // order the engine sets them in must not decide that.
        Component.onCompleted: {
            if (!asked) {
                model.requestData()
            }
        }
    }

    LabelSource {
        id: sensitivity
        labelType: Governance.Sensitivity
        labelBehavior: GovernanceLabelsListModel.UniqueLabel
    }
    LabelSource {
        id: retention
        labelType: Governance.Retention
        labelBehavior: GovernanceLabelsListModel.MultipleLabels
    }
    LabelSource {
        id: legalHold
        labelType: Governance.LegalHold
        labelBehavior: GovernanceLabelsListModel.MultipleLabels
    }
    property alias sensitivityModel: sensitivity.model
    property alias retentionModel: retention.model
    property alias legalHoldModel: legalHold.model

    component LabelComboBox: ComboBox {
        id: combo
        required property var labelModel
        Layout.fillWidth: true
        model: labelModel
        textRole: "name"
        valueRole: "id"
        enabled: !labelModel.isEmpty
        Accessible.role: Accessible.ComboBox
        onActivated: function (index) {
            labelModel.toggleLabel(index)
        }
        // The first label shows until the user picks one; a model that was
        // empty at first leaves the index unset otherwise.
        onCountChanged: {
            if (count > 0 && currentIndex < 0) {
                currentIndex = 0
            }
        }
        delegate: Component {
            PlainTextCheckDelegate {
                required property int index
                required property string name
                required property bool isSelected
                width: combo.width
                text: name
                checked: isSelected
                // The model flips the choice; the check mark only shows it.
                checkable: false
                highlighted: combo.highlightedIndex === index
            }
        }
        popup.height: Math.min(popup.contentItem.implicitHeight + popup.topPadding + popup.bottomPadding,
                               6 * (combo.implicitHeight) + popup.topPadding + popup.bottomPadding)
    }

    ColumnLayout {
        id: content
        anchors.fill: parent
        anchors.margins: 24
        spacing: 14
        enabled: !root.anyBusy

        Label {
            Layout.fillWidth: true
            // Wraps within the dialog's default width less its margins.
            Layout.preferredWidth: 400 - 2 * 24
            text: qsTr("Assign labels to the file to manage its sensitivity, retention, and legal hold policies.")
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            color: palette.placeholderText
        }
        Label {
            objectName: "errorLine"
            Layout.fillWidth: true
            visible: text !== ""
            text: root.lastError
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            color: "#e9322d"
        }
        Label {
            text: qsTr("Sensitivity labels")
            textFormat: Text.PlainText
            color: palette.placeholderText
        }
        LabelComboBox {
            objectName: "sensitivityComboBox"
            labelModel: root.sensitivityModel
            Accessible.name: qsTr("Select sensitivity label")
        }
        Label {
            text: qsTr("Retention labels")
            textFormat: Text.PlainText
            color: palette.placeholderText
        }
        LabelComboBox {
            objectName: "retentionComboBox"
            labelModel: root.retentionModel
            Accessible.name: qsTr("Select retention label")
        }
        Label {
            text: qsTr("Legal hold labels")
            textFormat: Text.PlainText
            color: palette.placeholderText
        }
        LabelComboBox {
            objectName: "legalHoldComboBox"
            labelModel: root.legalHoldModel
            Accessible.name: qsTr("Select legal hold label")
        }
        Item {
            Layout.fillHeight: true
        }
        DialogButtonBox {
            objectName: "buttonBox"
            Layout.fillWidth: true
            enabled: !root.anyBusy && root.anyPending
            Button {
                objectName: "resetButton"
                text: qsTr("Reset")
                DialogButtonBox.buttonRole: DialogButtonBox.ResetRole
            }
            Button {
                objectName: "applyButton"
                text: qsTr("Apply")
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }
            onReset: {
                root.sensitivityModel.reset()
                root.retentionModel.reset()
                root.legalHoldModel.reset()
            }
            onAccepted: {
                root.sensitivityModel.apply()
                root.retentionModel.apply()
                root.legalHoldModel.apply()
            }
        }
    }
}
