import QtQuick
import QtQuick.Controls
import com.brightmere.desktopclient

// One row of the result list: a result or the row that loads more.
MouseArea {
    id: listItem

    required property string providerId
    required property string providerName
    required property string resultTitle
    required property string subline
    required property url resourceUrlRole
    required property string darkIcons
    required property string lightIcons
    required property bool darkIconsIsThumbnail
    required property bool lightIconsIsThumbnail
    required property string darkImagePlaceholder
    required property string lightImagePlaceholder
    required property bool isRounded
    required property string typeAsString

    property bool isSearchInProgress: false
    property string currentFetchMoreInProgressProviderId: ""

    readonly property bool isFetchMoreTrigger: typeAsString === "FetchMoreTrigger"
    readonly property bool isFetchMoreInProgress: currentFetchMoreInProgressProviderId === providerId
    property bool isPooled: false

    signal fetchMoreClicked(string providerId)
    signal resultClicked(string providerId, url resourceUrl)

    enabled: !isSearchInProgress
    hoverEnabled: enabled

    ListView.onPooled: isPooled = true
    ListView.onReused: isPooled = false

    SystemPalette {
        id: systemPalette
    }

    PlainToolTip {
        objectName: "resultToolTip"
        visible: listItem.containsMouse
        text: listItem.isFetchMoreTrigger ? qsTr("Load more results") : listItem.resultTitle + "\n\n" + listItem.subline
        delay: Qt.styleHints.mousePressAndHoldInterval
    }

    Rectangle {
        anchors.fill: parent
        color: listItem.containsMouse ? systemPalette.highlight : "transparent"
    }

    Loader {
        anchors.fill: parent
        active: !listItem.isFetchMoreTrigger
        sourceComponent: UnifiedSearchResultItem {
            title: listItem.resultTitle
            subline: listItem.subline
            // The server's icons for a dark or a light scheme.
            icons: Theme.darkMode ? listItem.darkIcons : listItem.lightIcons
            iconsIsThumbnail: Theme.darkMode ? listItem.darkIconsIsThumbnail : listItem.lightIconsIsThumbnail
            iconPlaceholder: Theme.darkMode ? listItem.darkImagePlaceholder : listItem.lightImagePlaceholder
            isRounded: listItem.isRounded
        }
    }

    Loader {
        anchors.fill: parent
        active: listItem.isFetchMoreTrigger
        sourceComponent: UnifiedSearchResultFetchMoreTrigger {
            isFetchMoreInProgress: listItem.isFetchMoreInProgress
            isWithinViewPort: !listItem.isPooled
        }
    }

    onClicked: {
        if (isFetchMoreTrigger) {
            fetchMoreClicked(providerId)
        } else {
            resultClicked(providerId, resourceUrlRole)
        }
    }
}
