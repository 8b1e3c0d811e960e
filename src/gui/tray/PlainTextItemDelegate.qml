import QtQuick
import QtQuick.Controls

// A row labelled with text from a server, shown as plain text.
ItemDelegate {
    id: control

    contentItem: PlainControlText {
        owner: control
    }
}
