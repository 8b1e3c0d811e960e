import QtQuick
import QtQuick.Controls

// Grey rows standing in for results while a search runs.
Column {
    id: container

    property int itemHeight: 40

    clip: true

    SystemPalette {
        id: systemPalette
    }

    Rectangle {
        width: dummyText.implicitWidth
        height: dummyText.implicitHeight
        color: systemPalette.light
        Label {
            id: dummyText
            visible: false
            text: "Dummy text"
            font.bold: true
        }
    }

    Repeater {
        model: Math.ceil(container.height / container.itemHeight)
        UnifiedSearchResultItemSkeleton {
            width: container.width
            height: container.itemHeight
            sweepWidth: container.width
        }
    }
}
