import QtQuick

// A grey shape with a light band sweeping across it, in step with all others.
Rectangle {
    id: shape

    property real sweepWidth: width
    readonly property color progressColor: Qt.darker(systemPalette.light, 1.1)

    SystemPalette {
        id: systemPalette
    }

    color: systemPalette.light
    clip: true

    Rectangle {
        id: band
        width: shape.sweepWidth
        height: shape.height
        x: offset - shape.mapToItem(null, 0, 0).x
        property real offset: 0
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0.0; color: "transparent" }
            GradientStop { position: 0.4; color: shape.progressColor }
            GradientStop { position: 0.6; color: shape.progressColor }
            GradientStop { position: 1.0; color: "transparent" }
        }
        NumberAnimation on offset {
            from: -shape.sweepWidth
            to: shape.sweepWidth
            duration: 1000
            loops: Animation.Infinite
        }
    }
}
