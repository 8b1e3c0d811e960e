#pragma once

#include "searchrequestqueue.h"
#include "searchresultentry.h"

#include <QAbstractListModel>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QPointer>
#include <QTimer>

namespace VRN {

class AccountState;
class JsonApiJob;

// The list behind one account's search window: the term is sent to every
// search provider of the server 800 ms after the last edit, and the answers
// are shown as one block of rows per provider, ordered by the providers'
// order and name, each with a row that loads more while the provider has
// further pages. GUI thread only; lives as long as its account state.
class UnifiedSearchResultsListModel : public QAbstractListModel
{
    Q_OBJECT

    Q_PROPERTY(bool isSearchInProgress READ isSearchInProgress NOTIFY isSearchInProgressChanged)
    Q_PROPERTY(QString currentFetchMoreInProgressProviderId READ currentFetchMoreInProgressProviderId NOTIFY currentFetchMoreInProgressProviderIdChanged)
    Q_PROPERTY(QString errorString READ errorString NOTIFY errorStringChanged)
    Q_PROPERTY(QString searchTerm READ searchTerm WRITE setSearchTerm NOTIFY searchTermChanged)
    Q_PROPERTY(bool waitingForSearchTermEditEnd READ waitingForSearchTermEditEnd NOTIFY waitingForSearchTermEditEndChanged)
    Q_PROPERTY(bool isFetchMoreInProgress READ isFetchMoreInProgress NOTIFY currentFetchMoreInProgressProviderIdChanged)
    Q_PROPERTY(bool hasSearchTerm READ hasSearchTerm NOTIFY searchTermChanged)
    Q_PROPERTY(bool hasSearchError READ hasSearchError NOTIFY errorStringChanged)
    Q_PROPERTY(bool canEditSearch READ canEditSearch NOTIFY canEditSearchChanged)
    Q_PROPERTY(bool isAccountConnected READ isAccountConnected NOTIFY canEditSearchChanged)
    Q_PROPERTY(SearchState searchState READ searchState NOTIFY searchStateChanged)

public:
    enum class SearchState {
        None,
        Placeholder,
        Skeleton,
        NothingFound,
        Results,
        SearchError,
    };
    Q_ENUM(SearchState)

    enum DataRole {
        ProviderNameRole = Qt::UserRole + 1,
        ProviderIdRole,
        DarkImagePlaceholderRole,
        LightImagePlaceholderRole,
        DarkIconsRole,
        LightIconsRole,
        DarkIconsIsThumbnailRole,
        LightIconsIsThumbnailRole,
        TitleRole,
        SublineRole,
        ResourceUrlRole,
        RoundedRole,
        TypeRole,
        TypeAsStringRole,
    };

    explicit UnifiedSearchResultsListModel(AccountState *accountState, QObject *parent = nullptr);
    ~UnifiedSearchResultsListModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    bool isSearchInProgress() const { return !_searchJobConnections.isEmpty(); }
    QString currentFetchMoreInProgressProviderId() const { return _currentFetchMoreInProgressProviderId; }
    QString errorString() const { return _errorString; }
    QString searchTerm() const { return _searchTerm; }
    bool waitingForSearchTermEditEnd() const { return _waitingForSearchTermEditEnd; }
    bool isFetchMoreInProgress() const { return !_currentFetchMoreInProgressProviderId.isEmpty(); }
    bool hasSearchTerm() const { return !_searchTerm.isEmpty(); }
    bool hasSearchError() const { return !_errorString.isEmpty(); }
    bool canEditSearch() const { return isAccountConnected() && !isFetchMoreInProgress(); }
    bool isAccountConnected() const;
    SearchState searchState() const;

    Q_INVOKABLE void resultClicked(const QString &providerId, const QUrl &resourceUrl) const;
    Q_INVOKABLE void fetchMoreTriggerClicked(const QString &providerId);

    // The image list of one row ("a;b") and whether it begins with a server
    // thumbnail.
    struct IconsResult
    {
        QString icons;
        bool isThumbnail = false;
    };
    static IconsResult iconsFromThumbnailAndFallbackIcon(const QString &thumbnailUrl, const QString &fallbackIcon,
        const QUrl &serverUrl, bool darkScheme);
    // A server-relative URL made absolute against the server URL.
    static QUrl absoluteResourceUrl(const QUrl &resourceUrl, const QUrl &serverUrl);
    // The 800 ms wait after the last edit; tests shorten it.
    void setEditWaitForTest(std::chrono::milliseconds wait) { _editWait = wait; }
    // The requests on their way to the server, and those waiting for one of them.
    const SearchRequestQueue &requestQueue() const { return _requests; }

signals:
    void currentFetchMoreInProgressProviderIdChanged();
    void isSearchInProgressChanged();
    void errorStringChanged();
    void searchTermChanged();
    void waitingForSearchTermEditEndChanged();
    void canEditSearchChanged();
    void searchStateChanged();

public slots:
    void setSearchTerm(const QString &term);

private slots:
    void slotSearchTermEditingFinished();
    void slotFetchProvidersFinished(const QJsonDocument &json, int statusCode);
    void slotSearchForProviderFinished(const QJsonDocument &json, int statusCode);

private:
    void startFetchProviders();
    void searchAllProviders();
    void searchProvider(const QString &providerId, int cursor);
    void cancelRunningSearches();
    void appendErrorLine(const QString &line);
    void parseProviderResults(const QJsonObject &data, const QString &providerId, bool appendingPage);
    void insertProviderResults(const QList<SearchResultEntry> &results, const SearchProviderEntry &provider);
    void appendMoreProviderResults(const QList<SearchResultEntry> &results, const SearchProviderEntry &provider);
    void removeFetchMoreRow(const QString &providerId);
    void clearRows();
    QUrl serverUrl() const;
    bool openLocalFolderOfResult(const QString &serverPath) const;

    QMap<QString, SearchProviderEntry> _providers;
    QList<SearchResultEntry> _results;
    QString _searchTerm;
    QString _errorString;
    bool _waitingForSearchTermEditEnd = false;
    QString _currentFetchMoreInProgressProviderId;
    // A provider's search counts as running while its entry is here, also
    // while its request waits in the queue.
    struct SearchJobConnection
    {
        QMetaObject::Connection connection;
        QPointer<JsonApiJob> job;
    };
    QMap<QString, SearchJobConnection> _searchJobConnections;
    // The provider-list request on its way; one at a time.
    QPointer<JsonApiJob> _providersJob;
    SearchRequestQueue _requests;
    QTimer _editTimer;
    QPointer<AccountState> _accountState;
    std::chrono::milliseconds _editWait { 800 };
};

}
