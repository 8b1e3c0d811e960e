/*
 * Holds the rows of the unified search and the state the view reads from them. A new term cancels
 * the old search, clears the rows and starts a wait; when the wait ends, the request half searches
 * and hands back each provider's rows, which are inserted in provider order or appended below
 * earlier pages. searchState() is computed on demand from the rows, the errors, the term and the
 * pending work, so the change signals of those inputs have to be passed on. Clicking a result
 * opens a local sync folder where one matches, and the browser otherwise.
 */
#include "unifiedsearchresultslistmodel.h"

#include "account.h"
#include "app/accountstate.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "guiutility.h"
#include "jsonapijob.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QUrlQuery>

namespace VRN {

// Messages below info level, such as the icon trace in the request half, stay off until a logging
// rule enables them.
Q_LOGGING_CATEGORY(lcUnifiedSearch, "brightmere.gui.unifiedsearch", QtInfoMsg)

namespace {
    // The theme image of the first keyword the text contains.
    QString searchKeywordImage(const QString &text, const QList<QPair<QLatin1String, QLatin1String>> &table)
    {
        // The order of the table decides when a text contains several keywords: an id with both
        // "korrin" and "comment" gets korrin.svg, because that entry comes first.
        for (const auto &[keyword, file] : table) {
            if (text.contains(keyword, Qt::CaseInsensitive)) {
                return file;
            }
        }
        return QStringLiteral("change.svg");
    }

    // The image is chosen from the provider id alone, so it needs no reply data: an id such as
    // "files" contains "file" and gets edit.svg in the colour that suits the scheme.
    QString searchPlaceholderImage(const QString &providerId, bool darkScheme)
    {
        static const QList<QPair<QLatin1String, QLatin1String>> table = {
            { QLatin1String("message"), QLatin1String("wizard-vocle.svg") },
            { QLatin1String("vocle"), QLatin1String("wizard-vocle.svg") },
            { QLatin1String("file"), QLatin1String("edit.svg") },
            { QLatin1String("korrin"), QLatin1String("korrin.svg") },
            { QLatin1String("calendar"), QLatin1String("calendar.svg") },
            { QLatin1String("mail"), QLatin1String("email.svg") },
            { QLatin1String("comment"), QLatin1String("comment.svg") },
        };
        const auto base = darkScheme ? QStringLiteral(":/client/theme/white/") : QStringLiteral(":/client/theme/black/");
        return base + searchKeywordImage(providerId, table);
    }

    // Qt opens at most six connections to a server; the search takes no
    // more than half of them, whatever its back end makes them wait for.
    constexpr int searchMaxRunningRequests = 3;

    // Whether `path` is `root` or lies below it; both absolute and clean.
    bool searchPathIsInside(const QString &path, const QString &root)
    {
        // The added slash keeps siblings apart: "/data/sync2/a" starts with "/data/sync" but not
        // with "/data/sync/".
        const auto prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
        return path == root || path.startsWith(prefix);
    }
}

UnifiedSearchResultsListModel::UnifiedSearchResultsListModel(AccountState *accountState, QObject *parent)
    : QAbstractListModel(parent)
    , _requests(searchMaxRunningRequests)
    , _accountState(accountState)
{
    // searchState() stores nothing, so each signal that can alter its result is forwarded as
    // searchStateChanged. A new input to that method needs a connection here, or an emit by hand
    // as for the provider list request.
    for (auto signal : { &UnifiedSearchResultsListModel::isSearchInProgressChanged,
             &UnifiedSearchResultsListModel::currentFetchMoreInProgressProviderIdChanged,
             &UnifiedSearchResultsListModel::searchTermChanged, &UnifiedSearchResultsListModel::errorStringChanged,
             &UnifiedSearchResultsListModel::waitingForSearchTermEditEndChanged }) {
        connect(this, signal, this, &UnifiedSearchResultsListModel::searchStateChanged);
    }
    connect(this, &QAbstractItemModel::rowsInserted, this, &UnifiedSearchResultsListModel::searchStateChanged);
    connect(this, &QAbstractItemModel::rowsRemoved, this, &UnifiedSearchResultsListModel::searchStateChanged);
    connect(this, &QAbstractItemModel::modelReset, this, &UnifiedSearchResultsListModel::searchStateChanged);
    connect(this, &UnifiedSearchResultsListModel::currentFetchMoreInProgressProviderIdChanged, this,
        &UnifiedSearchResultsListModel::canEditSearchChanged);
    if (accountState) {
        connect(accountState, &AccountState::isConnectedChanged, this, &UnifiedSearchResultsListModel::canEditSearchChanged);
    }
}

// A closed search window asks for nothing more: its requests are aborted.
UnifiedSearchResultsListModel::~UnifiedSearchResultsListModel()
{
    // The connections are cut before cancelAll(), because aborting a reply can make its job finish
    // at once and call back into a model that is being destroyed.
    for (const auto &running : std::as_const(_searchJobConnections)) {
        disconnect(running.connection);
    }
    if (_providersJob) {
        disconnect(_providersJob, nullptr, this, nullptr);
    }
    _requests.cancelAll();
}

int UnifiedSearchResultsListModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: a valid parent is itself a row and has no children.
    return parent.isValid() ? 0 : int(_results.size());
}

QVariant UnifiedSearchResultsListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.parent().isValid() || index.column() != 0 || index.row() < 0 || index.row() >= _results.size()) {
        return {};
    }
    const auto &entry = _results.at(index.row());
    switch (role) {
    case ProviderNameRole:
        return entry.providerName;
    case ProviderIdRole:
        return entry.providerId;
    case DarkImagePlaceholderRole:
        return searchPlaceholderImage(entry.providerId, true);
    case LightImagePlaceholderRole:
        return searchPlaceholderImage(entry.providerId, false);
    case DarkIconsRole:
        return entry.darkIcons;
    case LightIconsRole:
        return entry.lightIcons;
    case DarkIconsIsThumbnailRole:
        return entry.darkIconsIsThumbnail;
    case LightIconsIsThumbnailRole:
        return entry.lightIconsIsThumbnail;
    case TitleRole:
        return entry.title;
    case SublineRole:
        return entry.subline;
    case ResourceUrlRole:
        return entry.resourceUrl;
    case RoundedRole:
        return entry.isRounded;
    case TypeRole:
        return int(entry.type);
    case TypeAsStringRole:
        // The switch has no default, so a compiler that checks enum switches can point out a type
        // added later; the line after it covers values outside the enum.
        switch (entry.type) {
        case SearchResultEntry::Default:
            return QStringLiteral("Default");
        case SearchResultEntry::FetchMoreTrigger:
            return QStringLiteral("FetchMoreTrigger");
        }
        return QString();
    default:
        return {};
    }
}

// These names are what the view's delegates bind to, so renaming one breaks them without a compile
// error. Some differ from their role, such as "resultTitle" for TitleRole.
QHash<int, QByteArray> UnifiedSearchResultsListModel::roleNames() const
{
    auto roles = QAbstractListModel::roleNames();
    roles.insert({
        { ProviderNameRole, "providerName" },
        { ProviderIdRole, "providerId" },
        { DarkImagePlaceholderRole, "darkImagePlaceholder" },
        { LightImagePlaceholderRole, "lightImagePlaceholder" },
        { DarkIconsRole, "darkIcons" },
        { LightIconsRole, "lightIcons" },
        { DarkIconsIsThumbnailRole, "darkIconsIsThumbnail" },
        { LightIconsIsThumbnailRole, "lightIconsIsThumbnail" },
        { TitleRole, "resultTitle" },
        { SublineRole, "subline" },
        { ResourceUrlRole, "resourceUrlRole" },
        { RoundedRole, "isRounded" },
        { TypeRole, "type" },
        { TypeAsStringRole, "typeAsString" },
    });
    return roles;
}

bool UnifiedSearchResultsListModel::isAccountConnected() const
{
    return _accountState && _accountState->isConnected();
}

// The order of the checks sets the priority. Rows win over errors, so one failing provider does
// not hide what others found; an error is held back as None while requests still run; NothingFound
// is left for a term with no rows, no error and nothing pending.
UnifiedSearchResultsListModel::SearchState UnifiedSearchResultsListModel::searchState() const
{
    if (!_results.isEmpty()) {
        return SearchState::Results;
    }
    if (hasSearchError()) {
        return isSearchInProgress() || isFetchMoreInProgress() ? SearchState::None : SearchState::SearchError;
    }
    if (!hasSearchTerm()) {
        return SearchState::Placeholder;
    }
    // The provider list on its way is the search's first step.
    if (isSearchInProgress() || _waitingForSearchTermEditEnd || _providersJob) {
        return SearchState::Skeleton;
    }
    return SearchState::NothingFound;
}

// Resets everything that belongs to the old term and starts the wait anew, so a search begins only
// when typing has paused for _editWait. A running request for the provider list is left alone,
// since its reply uses the term current at that time.
void UnifiedSearchResultsListModel::setSearchTerm(const QString &term)
{
    if (term == _searchTerm) {
        return;
    }
    _searchTerm = term;
    emit searchTermChanged();

    if (!_errorString.isEmpty()) {
        _errorString.clear();
        emit errorStringChanged();
    }

    cancelRunningSearches();

    // The cancelled job's reply no longer arrives to clear this mark, and
    // fetchMoreTriggerClicked() refuses clicks while it is set.
    if (!_currentFetchMoreInProgressProviderId.isEmpty()) {
        _currentFetchMoreInProgressProviderId.clear();
        emit currentFetchMoreInProgressProviderIdChanged();
    }

    // Without this, each change during the wait would add another connection: typing "a" and then
    // "ab" would make one timeout run the search twice.
    disconnect(&_editTimer, &QTimer::timeout, this, &UnifiedSearchResultsListModel::slotSearchTermEditingFinished);
    if (_editTimer.isActive()) {
        _editTimer.stop();
        _waitingForSearchTermEditEnd = false;
        emit waitingForSearchTermEditEndChanged();
    }

    if (!_searchTerm.isEmpty()) {
        _editTimer.setInterval(_editWait);
        connect(&_editTimer, &QTimer::timeout, this, &UnifiedSearchResultsListModel::slotSearchTermEditingFinished);
        _editTimer.start();
        _waitingForSearchTermEditEnd = true;
        emit waitingForSearchTermEditEndChanged();
    }

    // Rows go last, when the wait flag is already set. While they exist the state stays Results,
    // and the reset then leads straight to Skeleton for a non-empty term, not to NothingFound.
    clearRows();
}

void UnifiedSearchResultsListModel::clearRows()
{
    // An empty list is not reset, which spares the view a needless reset signal.
    if (_results.isEmpty()) {
        return;
    }
    beginResetModel();
    _results.clear();
    endResetModel();
}

// The replies of a search that is no longer shown are not waited for:
// their requests are aborted, so that they free their connections.
void UnifiedSearchResultsListModel::cancelRunningSearches()
{
    if (_searchJobConnections.isEmpty()) {
        return;
    }
    // The table is emptied before any job is aborted, so code that runs during an abort sees no
    // search under way. Each connection is cut before its job is cancelled, so that no aborted
    // reply is reported as a failed search.
    const auto running = std::exchange(_searchJobConnections, {});
    for (const auto &search : running) {
        if (search.connection) {
            disconnect(search.connection);
        }
        _requests.cancel(search.job);
    }
    emit isSearchInProgressChanged();
}

// Adds the first page of a provider as one block, with a fetch-more row at its end if a further
// page can be asked for. Blocks are kept sorted by order and then by provider name, whatever
// sequence the replies arrive in.
void UnifiedSearchResultsListModel::insertProviderResults(const QList<SearchResultEntry> &results, const SearchProviderEntry &provider)
{
    auto rows = results;
    if (provider.cursor > 0 && provider.isPaginated) {
        SearchResultEntry fetchMore;
        fetchMore.providerId = provider.id;
        fetchMore.providerName = provider.name;
        fetchMore.order = provider.order;
        fetchMore.type = SearchResultEntry::FetchMoreTrigger;
        rows.append(fetchMore);
    }
    if (rows.isEmpty()) {
        return;
    }
    if (_results.isEmpty()) {
        beginInsertRows({}, 0, int(rows.size()) - 1);
        _results = rows;
        endInsertRows();
        return;
    }
    // Finds the first row that belongs after this provider. With row orders 1, 1, 5 and a provider
    // of order 3 that is index 2; if there is none, the block goes to the end.
    const auto position = std::find_if(_results.cbegin(), _results.cend(), [&provider](const SearchResultEntry &row) {
        return row.order > provider.order || (row.order == provider.order && row.providerName.compare(provider.name) > 0);
    });
    const int first = int(position - _results.cbegin());
    // The range must be announced before _results changes and must match the inserted rows
    // exactly: 4 rows at index 2 are announced as 2 to 5.
    beginInsertRows({}, first, first + int(rows.size()) - 1);
    for (int i = 0; i < rows.size(); ++i) {
        _results.insert(first + i, rows.at(i));
    }
    endInsertRows();
}

void UnifiedSearchResultsListModel::appendMoreProviderResults(const QList<SearchResultEntry> &results, const SearchProviderEntry &provider)
{
    if (results.isEmpty()) {
        return;
    }
    // The search for the provider's last result row skips its fetch-more row, so new rows land
    // above that one. With the last result at 4 and 5 new rows, they take 5 to 9 and the
    // fetch-more row moves to 10.
    int last = -1;
    for (auto i = _results.size() - 1; i >= 0; --i) {
        if (_results.at(i).providerId == provider.id && _results.at(i).type == SearchResultEntry::Default) {
            last = int(i);
            break;
        }
    }
    // With no row of this provider left there is no place to append to, and the page is dropped.
    if (last < 0) {
        return;
    }
    beginInsertRows({}, last + 1, last + int(results.size()));
    for (int i = 0; i < results.size(); ++i) {
        _results.insert(last + 1 + i, results.at(i));
    }
    endInsertRows();
    if (!provider.isPaginated) {
        removeFetchMoreRow(provider.id);
    }
}

// Removes at most one row, which suffices because insertProviderResults() adds a single fetch-more
// row per block. If there is none, nothing happens.
void UnifiedSearchResultsListModel::removeFetchMoreRow(const QString &providerId)
{
    for (auto i = _results.size() - 1; i >= 0; --i) {
        if (_results.at(i).providerId == providerId && _results.at(i).type == SearchResultEntry::FetchMoreTrigger) {
            beginRemoveRows({}, int(i), int(i));
            _results.removeAt(i);
            endRemoveRows();
            return;
        }
    }
}

void UnifiedSearchResultsListModel::fetchMoreTriggerClicked(const QString &providerId)
{
    // One page at a time, and none while a search runs: a second job for the same provider would
    // replace the first one's entry in _searchJobConnections.
    if (isSearchInProgress() || isFetchMoreInProgress()) {
        return;
    }
    // value() returns a default entry for an unknown id, where operator[] would add one to the
    // table; the empty id in that default is what the next check catches.
    const auto provider = _providers.value(providerId);
    if (provider.id.isEmpty() || provider.id != providerId || !provider.isPaginated) {
        return;
    }
    _currentFetchMoreInProgressProviderId = providerId;
    emit currentFetchMoreInProgressProviderIdChanged();
    searchProvider(providerId, provider.cursor);
}

// Opens a file result in the local file manager if its link names both a folder and a file, as in
// "dir=/Docs&scrollto=a.txt". If no local folder could be opened, or for other results, the link
// goes to the browser. A file result without an account opens nothing.
void UnifiedSearchResultsListModel::resultClicked(const QString &providerId, const QUrl &resourceUrl) const
{
    const QUrlQuery query(resourceUrl);
    const auto dir = query.queryItemValue(QStringLiteral("dir"), QUrl::FullyDecoded);
    const auto scrollTo = query.queryItemValue(QStringLiteral("scrollto"), QUrl::FullyDecoded);

    if (providerId.contains(QLatin1String("file"), Qt::CaseInsensitive) && !dir.isEmpty() && !scrollTo.isEmpty()) {
        if (!_accountState || !_accountState->account()) {
            return;
        }
        if (openLocalFolderOfResult(dir + QLatin1Char('/') + scrollTo)) {
            return;
        }
    }
    Utility::openBrowser(resourceUrl);
}

// The server names a file; its folder is opened in the file manager when an
// own sync folder holds it. The names are server text: the path is cleaned
// first, and what is opened must be a directory inside that sync folder,
// symbolic links resolved, so that nothing else is handed to the desktop.
bool UnifiedSearchResultsListModel::openLocalFolderOfResult(const QString &serverPath) const
{
    const auto cleaned = QDir::cleanPath(serverPath.startsWith(QLatin1Char('/')) ? serverPath : QLatin1Char('/') + serverPath);
    // cleanPath() folds "/a/../b" to "/b"; a ".." that is still there afterwards points above the
    // root and is refused.
    if (cleaned.split(QLatin1Char('/')).contains(QLatin1String(".."))) {
        qCWarning(lcUnifiedSearch) << "Not opening a path outside the server's root:" << serverPath;
        return false;
    }
    // The parent folder is looked up, not the file: "/Docs/a.txt" asks for "/Docs", so the file
    // itself need not exist locally.
    const auto folderPath = QFileInfo(cleaned).path();
    const auto account = _accountState->account();
    const auto candidates = FolderMan::instance()->findFileInLocalFolders(folderPath, account);
    if (candidates.isEmpty()) {
        return false;
    }
    const auto local = QFileInfo(candidates.first());
    // Both sides of the comparison below use canonical paths. A link inside the sync folder that
    // leads elsewhere is thus judged by its target, and a sync folder that is itself reached
    // through a link still matches.
    const auto canonical = local.canonicalFilePath();
    bool inside = false;
    for (auto folder : FolderMan::instance()->map()) {
        // Only folders of the model's own account count, as several accounts can have sync folders
        // on one machine.
        if (folder->accountState() && folder->accountState()->account() == account
            && searchPathIsInside(canonical, QFileInfo(folder->path()).canonicalFilePath())) {
            inside = true;
            break;
        }
    }
    // isDir() turns away a plain file at that path, which the desktop would otherwise open with
    // its default application.
    if (!inside || !local.isDir()) {
        qCWarning(lcUnifiedSearch) << "Not opening" << candidates.first() << "outside the account's sync folders";
        return false;
    }
    qCInfo(lcUnifiedSearch) << "Opening file:" << canonical;
    // The resolved path that was checked is the one opened, not the candidate as it was found.
    QDesktopServices::openUrl(QUrl::fromLocalFile(canonical));
    return true;
}

}
