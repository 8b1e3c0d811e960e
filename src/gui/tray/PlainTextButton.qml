import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A button labelled with text from a server, shown as plain text.
Button {
    id: control

    // The label is too long for the button's width and shows cut short.
    readonly property bool labelCutShort: label.truncated

    contentItem: RowLayout {
        spacing: control.spacing

        Image {
            visible: control.icon.source.toString() !== ""
            source: control.icon.source
            sourceSize.width: control.icon.width
            sourceSize.height: control.icon.height
            Layout.preferredWidth: control.icon.width
            Layout.preferredHeight: control.icon.height
        }
        PlainControlText {
            id: label
            owner: control
            textColor: control.flat ? control.palette.windowText : control.palette.buttonText
            textColorOnDark: control.palette.brightText
            horizontalAlignment: Text.AlignHCenter
            Layout.fillWidth: true
        }
    }
}
