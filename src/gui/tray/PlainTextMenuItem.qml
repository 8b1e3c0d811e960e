import QtQuick
import QtQuick.Controls

// A menu entry labelled with text from a server, shown as plain text.
MenuItem {
    id: control

    contentItem: PlainControlText {
        readonly property real arrowPadding: control.subMenu && control.arrow ? control.arrow.width + control.spacing : 0
        readonly property real indicatorPadding: control.checkable && control.indicator ? control.indicator.width + control.spacing : 0
        owner: control
        textColor: control.palette.windowText
        leftPadding: !control.mirrored ? indicatorPadding : arrowPadding
        rightPadding: control.mirrored ? indicatorPadding : arrowPadding
    }
}
