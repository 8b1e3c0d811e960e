import QtQuick
import QtQuick.Window
import QtQuick.Controls
import QtQuick.Layouts
import com.brightmere.desktopclient

// The unified search of one account; every decision is the model's.
ApplicationWindow {
    id: searchWindow

    property var account: null
    property var searchModel: null

    readonly property string headline: qsTr("Search")
    readonly property int searchState: searchModel ? searchModel.searchState : UnifiedSearchResultsListModel.Placeholder
    readonly property bool isSearchInProgress: searchModel !== null && searchModel.isSearchInProgress
    readonly property bool canEditSearch: searchModel !== null && searchModel.canEditSearch
    readonly property bool isAccountConnected: searchModel !== null && searchModel.isAccountConnected

    // Sizes follow the font, not fixed pixels.
    readonly property int spacing: Math.round(fontMetrics.height / 2)
    readonly property int itemHeight: Math.round(fontMetrics.height * 3.2)

    title: ""
    width: Math.round(fontMetrics.averageCharacterWidth * 70)
    height: Math.round(fontMetrics.height * 30)
    minimumWidth: Math.round(fontMetrics.averageCharacterWidth * 45)
    minimumHeight: Math.round(fontMetrics.height * 16)
    LayoutMirroring.enabled: Qt.application.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true

    FontMetrics {
        id: fontMetrics
    }

    function focusSearchField() {
        Qt.callLater(function() {
            if (searchWindow.visible && searchField.enabled) {
                searchField.forceActiveFocus()
            }
        })
    }

    Component.onCompleted: focusSearchField()
    onVisibleChanged: if (visible) focusSearchField()

    Shortcut {
        sequences: [StandardKey.Cancel]
        onActivated: searchWindow.close()
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: searchWindow.spacing * 2
        spacing: searchWindow.spacing

        RowLayout {
            id: accountHeader
            Layout.fillWidth: true
            spacing: searchWindow.spacing

            Label {
                text: searchWindow.headline
                // The style's font, larger: in pixels or in points, as the
                // style gives it.
                font: {
                    const base = fontMetrics.font
                    const headline = { family: base.family, bold: true }
                    if (base.pixelSize > 0) {
                        headline.pixelSize = Math.round(base.pixelSize * 1.4)
                    } else {
                        headline.pointSize = base.pointSize * 1.4
                    }
                    return Qt.font(headline)
                }
                Layout.fillWidth: true
            }
            // The account searched: its avatar, name and server.
            Image {
                objectName: "accountAvatar"
                visible: searchWindow.account !== null
                source: searchWindow.account && searchWindow.account.avatar ? searchWindow.account.avatar : "image://avatars/fallbackBlack"
                sourceSize.width: fontMetrics.height * 2
                sourceSize.height: fontMetrics.height * 2
                Layout.preferredWidth: fontMetrics.height * 2
                Layout.preferredHeight: fontMetrics.height * 2
                cache: false
            }
            ColumnLayout {
                visible: searchWindow.account !== null
                spacing: 0
                Layout.maximumWidth: searchWindow.width / 2

                Label {
                    objectName: "accountName"
                    text: searchWindow.account ? searchWindow.account.name : ""
                    textFormat: Text.PlainText
                    elide: Text.ElideMiddle
                    Layout.fillWidth: true
                }
                Label {
                    objectName: "accountServer"
                    text: searchWindow.account && searchWindow.account.server ? searchWindow.account.server : ""
                    textFormat: Text.PlainText
                    elide: Text.ElideMiddle
                    opacity: 0.7
                    Layout.fillWidth: true
                }
            }
        }

        UnifiedSearchInputContainer {
            id: searchField
            objectName: "searchField"
            Layout.fillWidth: true
            Layout.preferredHeight: Math.round(fontMetrics.height * 2.2)
            enabled: searchWindow.searchModel !== null
            readOnly: !searchWindow.canEditSearch
            isSearchInProgress: searchWindow.isSearchInProgress
            text: searchWindow.searchModel ? searchWindow.searchModel.searchTerm : ""
            placeholderText: searchWindow.account && !searchWindow.isAccountConnected
                ? qsTr("Search is available when this account is connected")
                : qsTr("Search files, messages, events …")
            onTextEdited: if (searchWindow.searchModel) searchWindow.searchModel.searchTerm = text
            onClearText: if (searchWindow.searchModel) searchWindow.searchModel.searchTerm = ""
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: palette.mid
        }

        Item {
            id: resultArea
            Layout.fillWidth: true
            Layout.fillHeight: true

            Label {
                objectName: "errorBox"
                visible: searchWindow.searchState === UnifiedSearchResultsListModel.SearchError
                anchors.top: parent.top
                anchors.left: parent.left
                anchors.right: parent.right
                padding: searchWindow.spacing
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                color: "white"
                text: searchWindow.searchModel ? searchWindow.searchModel.errorString.trim() : ""
                background: Rectangle {
                    color: "#c0392b"
                    radius: 3
                }
            }

            UnifiedSearchPlaceholderView {
                objectName: "placeholderView"
                anchors.fill: parent
                visible: searchWindow.searchState === UnifiedSearchResultsListModel.Placeholder
            }

            UnifiedSearchResultNothingFound {
                objectName: "nothingFoundView"
                anchors.fill: parent
                visible: searchWindow.searchState === UnifiedSearchResultsListModel.NothingFound
                text: searchWindow.searchModel ? searchWindow.searchModel.searchTerm : ""
            }

            Loader {
                objectName: "skeletonLoader"
                anchors.fill: parent
                asynchronous: true
                active: searchWindow.searchState === UnifiedSearchResultsListModel.Skeleton
                visible: active
                sourceComponent: UnifiedSearchResultItemSkeletonContainer {
                    itemHeight: searchWindow.itemHeight
                    spacing: searchWindow.spacing
                }
            }

            ScrollView {
                anchors.fill: parent
                visible: searchWindow.searchState === UnifiedSearchResultsListModel.Results
                ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

                ListView {
                    id: resultsList
                    objectName: "resultsList"
                    spacing: searchWindow.spacing / 2
                    clip: true
                    keyNavigationEnabled: true
                    reuseItems: true
                    model: searchWindow.searchModel
                    Accessible.role: Accessible.List
                    Accessible.name: qsTr("Search results list")

                    section.property: "providerName"
                    section.criteria: ViewSection.FullString
                    section.delegate: UnifiedSearchResultSectionItem {
                        width: resultsList.width
                    }

                    delegate: UnifiedSearchResultListItem {
                        width: resultsList.width
                        height: searchWindow.itemHeight
                        isSearchInProgress: searchWindow.isSearchInProgress
                        currentFetchMoreInProgressProviderId: searchWindow.searchModel
                            ? searchWindow.searchModel.currentFetchMoreInProgressProviderId : ""
                        onFetchMoreClicked: function(providerId) {
                            searchWindow.searchModel.fetchMoreTriggerClicked(providerId)
                        }
                        onResultClicked: function(providerId, resourceUrl) {
                            searchWindow.searchModel.resultClicked(providerId, resourceUrl)
                        }
                    }
                }
            }
        }
    }
}
