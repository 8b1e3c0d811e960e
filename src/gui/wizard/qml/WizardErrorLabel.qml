import QtQuick
import QtQuick.Controls

// An error of the wizard; the controller escapes what the server sent.
Label {
    visible: text !== ""
    color: "#c0392b"
    wrapMode: Text.Wrap
    textFormat: Text.StyledText
}
