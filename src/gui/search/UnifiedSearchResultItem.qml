import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// An ordinary result: image, title and subline.
RowLayout {
    id: resultItem

    property string title
    property string subline
    property string icons
    property bool iconsIsThumbnail: false
    property string iconPlaceholder
    property bool isRounded: false

    // The tray image provider shows compiled-in images; the first of them in
    // the list is taken, else the provider's placeholder.
    readonly property string localIcon: {
        const sources = icons.split(";")
        for (let i = 0; i < sources.length; ++i) {
            if (sources[i].startsWith(":/")) {
                return sources[i]
            }
        }
        return ""
    }
    readonly property int imageSize: Math.round(height * (icons !== "" && iconsIsThumbnail ? 0.75 : 0.5))

    spacing: Math.round(height / 5)
    Accessible.role: Accessible.ListItem
    Accessible.name: title

    Item {
        Layout.preferredWidth: resultItem.height * 0.75
        Layout.fillHeight: true
        Image {
            anchors.centerIn: parent
            width: resultItem.imageSize
            height: resultItem.imageSize
            sourceSize: Qt.size(width, height)
            asynchronous: true
            fillMode: Image.PreserveAspectFit
            source: resultItem.localIcon !== ""
                ? "image://tray-image-provider/" + resultItem.localIcon
                : (resultItem.iconPlaceholder !== "" ? "image://tray-image-provider/" + resultItem.iconPlaceholder : "")
        }
    }

    ColumnLayout {
        Layout.fillWidth: true
        Layout.alignment: Qt.AlignVCenter
        spacing: 0

        Label {
            objectName: "resultTitle"
            Layout.fillWidth: true
            text: resultItem.title.replace(/[\r\n]+/g, " ")
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: palette.buttonText
        }
        Label {
            Layout.fillWidth: true
            visible: text !== ""
            text: resultItem.subline.replace(/[\r\n]+/g, " ")
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: palette.dark
        }
    }
}
