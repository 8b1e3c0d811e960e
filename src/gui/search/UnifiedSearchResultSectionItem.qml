import QtQuick
import QtQuick.Controls

// The heading of one provider's block.
Label {
    required property string section

    topPadding: Math.round(font.pixelSize * 0.8)
    bottomPadding: Math.round(font.pixelSize * 0.3)
    leftPadding: Math.round(font.pixelSize * 0.5)
    text: section
    textFormat: Text.PlainText
    font.bold: true
    color: palette.dark
    elide: Text.ElideRight
    Accessible.name: qsTr("Search results section %1").arg(section)
}
