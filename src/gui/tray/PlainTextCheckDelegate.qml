import QtQuick
import QtQuick.Controls

// A check row labelled with text from a server, shown as plain text.
CheckDelegate {
    id: control

    contentItem: PlainControlText {
        owner: control
        leftPadding: control.mirrored && control.indicator ? control.indicator.width + control.spacing : 0
        rightPadding: !control.mirrored && control.indicator ? control.indicator.width + control.spacing : 0
    }
}
