import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A button labelled with text from a server, shown as plain text.
Button {
    id: control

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
            owner: control
            textColor: control.flat ? control.palette.windowText : control.palette.buttonText
            textColorOnDark: control.palette.brightText
            horizontalAlignment: Text.AlignHCenter
            Layout.fillWidth: true
        }
    }
}
