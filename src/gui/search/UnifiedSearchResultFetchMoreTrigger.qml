import QtQuick
import QtQuick.Controls

// The row that loads the next page of a provider.
Item {
    id: trigger

    property bool isFetchMoreInProgress: false
    property bool isWithinViewPort: true

    Label {
        anchors.fill: parent
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.Wrap
        text: qsTr("Load more results")
        visible: !trigger.isFetchMoreInProgress
    }

    BusyIndicator {
        objectName: "fetchMoreBusyIndicator"
        anchors.centerIn: parent
        width: trigger.height * 0.7
        height: trigger.height * 0.7
        running: trigger.isFetchMoreInProgress && trigger.isWithinViewPort
        visible: running
    }
}
