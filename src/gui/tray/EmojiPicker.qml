import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import com.brightmere.desktopclient

// Category tabs over a grid of emoji; a pick is remembered in the history.
ColumnLayout {
    id: picker

    signal chosen(string emoji)

    spacing: 0

    EmojiModel {
        id: emojiModel
    }

    Row {
        id: tabs
        objectName: "emojiCategories"
        property int currentIndex: 0
        Layout.fillWidth: true
        Layout.preferredHeight: Math.round(tabMetrics.height * 2.2)

        Repeater {
            id: tabRepeater
            model: emojiModel.emojiCategoriesModel
            delegate: ToolButton {
                required property string emoji
                required property string label
                required property int index
                objectName: "category_" + label
                width: tabs.width / Math.max(1, tabRepeater.count)
                height: tabs.height
                text: emoji
                checked: tabs.currentIndex === index
                onClicked: {
                    tabs.currentIndex = index
                    emojiModel.setCategory(label)
                }
            }
        }
    }

    FontMetrics {
        id: tabMetrics
    }

    GridView {
        id: grid
        objectName: "emojiGrid"
        Layout.fillWidth: true
        Layout.fillHeight: true
        clip: true
        cellWidth: Math.round(tabMetrics.height * 2.2)
        cellHeight: cellWidth
        model: emojiModel.model
        ScrollBar.vertical: ScrollBar {}
        delegate: ToolButton {
            required property var modelData
            width: grid.cellWidth
            height: grid.cellHeight
            padding: 0
            text: modelData.unicode
            font.pixelSize: Math.round(grid.cellHeight * 0.55)
            ToolTip.visible: hovered
            ToolTip.text: modelData.shortname
            onClicked: {
                emojiModel.emojiUsed(modelData)
                picker.chosen(modelData.unicode)
            }
        }
    }

    Label {
        Layout.fillWidth: true
        Layout.margins: tabMetrics.height
        visible: grid.count === 0
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: qsTr("No recent emojis")
    }
}
