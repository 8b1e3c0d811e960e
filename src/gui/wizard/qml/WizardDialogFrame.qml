import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The wizard's page frame: a body above a footer row of buttons.
Item {
    id: frame

    property alias body: bodyHolder.data
    property alias footer: footerHolder.data

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 20
        spacing: 12

        Item {
            id: bodyHolder
            Layout.fillWidth: true
            Layout.fillHeight: true
        }

        Item {
            id: footerHolder
            Layout.fillWidth: true
            implicitHeight: childrenRect.height
        }
    }
}
