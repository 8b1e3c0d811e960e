import QtQuick
import QtQuick.Controls

// One skeleton row: a round icon and two bars.
Item {
    id: skeleton

    property real sweepWidth: width

    Accessible.role: Accessible.ListItem
    Accessible.name: qsTr("Search result skeleton.")

    Label {
        id: metrics
        visible: false
        text: "M"
    }

    UnifiedSearchResultItemSkeletonGradientRectangle {
        id: icon
        x: skeleton.height * 0.125
        anchors.verticalCenter: parent.verticalCenter
        width: skeleton.height * 0.5
        height: width
        radius: width / 2
        sweepWidth: skeleton.sweepWidth
    }
    Column {
        anchors.left: icon.right
        anchors.leftMargin: skeleton.height * 0.25
        anchors.right: parent.right
        anchors.rightMargin: skeleton.height * 0.25
        anchors.verticalCenter: parent.verticalCenter
        spacing: metrics.implicitHeight / 4
        UnifiedSearchResultItemSkeletonGradientRectangle {
            width: parent.width * 0.6
            height: metrics.implicitHeight * 0.8
            sweepWidth: skeleton.sweepWidth
        }
        UnifiedSearchResultItemSkeletonGradientRectangle {
            width: parent.width * 0.4
            height: metrics.implicitHeight * 0.7
            sweepWidth: skeleton.sweepWidth
        }
    }
}
