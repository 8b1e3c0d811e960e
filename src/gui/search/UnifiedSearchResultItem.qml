import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects

// An ordinary result: image, title and subline.
RowLayout {
    id: resultItem

    property string title
    property string subline
    property string icons
    property bool iconsIsThumbnail: false
    property string iconPlaceholder
    property bool isRounded: false

    readonly property int imageSize: Math.round(height * (icons !== "" && iconsIsThumbnail ? 0.75 : 0.5))

    spacing: Math.round(height / 5)
    Accessible.role: Accessible.ListItem
    Accessible.name: title

    Item {
        Layout.preferredWidth: resultItem.height * 0.75
        Layout.fillHeight: true
        Image {
            id: resultImage
            objectName: "resultImage"
            anchors.centerIn: parent
            width: resultItem.imageSize
            height: resultItem.imageSize
            sourceSize: Qt.size(width, height)
            asynchronous: true
            fillMode: Image.PreserveAspectFit
            // The provider takes the whole list: a server thumbnail comes
            // through the account, the fallback icon when the server has none.
            source: resultItem.icons !== ""
                ? "image://tray-image-provider/" + resultItem.icons
                : (resultItem.iconPlaceholder !== "" ? "image://tray-image-provider/" + resultItem.iconPlaceholder : "")
            // A thumbnail is masked: a circle where the server asks for it
            // (people), otherwise slightly rounded corners.
            layer.enabled: resultItem.icons !== "" && resultItem.iconsIsThumbnail
            layer.effect: OpacityMask {
                maskSource: Rectangle {
                    width: resultImage.width
                    height: resultImage.height
                    radius: resultItem.isRounded ? width / 2 : 3
                }
            }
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
