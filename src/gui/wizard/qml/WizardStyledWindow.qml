import QtQuick
import QtQuick.Window
import QtQuick.Controls

// A top-level window in the wizard's look: title bar, system menu, close and
// minimize buttons, and the wizard's sizes.
ApplicationWindow {
    id: styledWindow

    // The wizard style's window sizes.
    readonly property int wizardWidth: 600
    readonly property int compactWizardHeight: 420
    readonly property int tallWizardHeight: 520

    flags: Qt.Window | Qt.WindowTitleHint | Qt.WindowSystemMenuHint | Qt.WindowCloseButtonHint | Qt.WindowMinimizeButtonHint
    title: ""
    width: wizardWidth
    minimumWidth: wizardWidth
    height: compactWizardHeight
    minimumHeight: compactWizardHeight
    LayoutMirroring.enabled: Qt.application.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true
}
