// The network half of the unified search model: the provider list, one
// request per provider, reading the replies, and the rows' image sources.

#include "unifiedsearchresultslistmodel.h"

#include "account.h"
#include "app/accountstate.h"
#include "providersearchjob.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QLoggingCategory>
#include <QUrlQuery>

namespace VRN {

// Turns a settled search term into network jobs and their replies into rows. If no provider list
// is held yet, it is fetched first; then each provider gets its own job, and the job carries the
// provider id as a property so that the reply can be matched to it. A reply updates the paging
// state in _providers, and its rows are inserted or appended by the list half of the class.
// _searchJobConnections holds the searches still under way, so an entry is added before its job is
// queued and removed when the reply arrives. The helpers at the top hold no state and only build
// image sources.
Q_DECLARE_LOGGING_CATEGORY(lcUnifiedSearch)

namespace {
    const auto searchProvidersPath = QStringLiteral("ocs/v2.php/search/providers");
    // Always the listing of conversations just opened; never searched.
    const auto searchCurrentConversationProvider = QStringLiteral("vocle-message-current");
    constexpr int searchMinimumPageEntries = 5;
    constexpr int searchOcsOk = 200;

    // The theme folder is named after the colour of the icons, not of the background: a dark
    // scheme takes the white set.
    QString searchThemeBase(bool darkScheme)
    {
        return darkScheme ? QStringLiteral(":/client/theme/white/") : QStringLiteral(":/client/theme/black/");
    }

    // A server-absolute path (with an optional query) on the server's URL.
    QString searchServerPathSource(const QString &text, const QUrl &serverUrl, Qt::SplitBehavior behavior)
    {
        // The query is split off first because setPath() would escape a "?" as part of the path.
        // With SkipEmptyParts "/a?" gives just "/a", while KeepEmptyParts keeps the trailing "?".
        const auto pieces = text.split(QLatin1Char('?'), behavior);
        if (pieces.isEmpty()) {
            return {};
        }
        QUrl url = serverUrl;
        // This replaces the whole path of the server URL: with a server at "/cloud", the text
        // "/apps/x.svg" becomes "/apps/x.svg" on that host, without the "/cloud" prefix.
        url.setPath(pieces.first());
        auto result = url.toString();
        if (pieces.size() > 1) {
            result += QLatin1Char('?') + pieces.at(1);
        }
        return result;
    }

    // What the server names as an image, made safe as one candidate of the
    // tray's image list: ";" separates candidates there, and names starting
    // with ":" are the client's own resources (":/fileicon/<path>" would
    // make it look at local files).
    QString searchServerImageName(QString text)
    {
        // The empty result makes callers treat such a name as absent, so the other image, if there
        // is one, is used alone.
        if (text.startsWith(QLatin1Char(':'))) {
            return {};
        }
        return text.replace(QLatin1Char(';'), QLatin1String("%3B"));
    }

    bool searchIsServerPath(const QString &text)
    {
        return text.startsWith(QLatin1Char('/')) || text.startsWith(QLatin1Char('\\'));
    }

    // Finds the image for an icon that is not a server path. A name with a URL scheme is returned
    // unchanged; an "icon-" name is tried as a theme file and then by keyword; whatever is left
    // gets change.svg, so the result is not empty for a non-empty name.
    QString searchThemeIcon(const QString &name, bool darkScheme)
    {
        const QUrl asUrl(name, QUrl::TolerantMode);
        if (asUrl.isValid() && !asUrl.scheme().isEmpty()) {
            return name;
        }
        const auto base = searchThemeBase(darkScheme);
        if (name.startsWith(QLatin1String("icon-"))) {
            // Only the part after the first dash counts: "icon-calendar-dark" looks for
            // calendar.svg, first in the folder of the colour scheme and then in the theme's root
            // folder.
            const auto parts = name.split(QLatin1Char('-'));
            if (parts.size() >= 2) {
                for (const auto &candidate : { base + parts.at(1) + QStringLiteral(".svg"),
                         QStringLiteral(":/client/theme/") + parts.at(1) + QStringLiteral(".svg") }) {
                    if (QFileInfo::exists(candidate)) {
                        return candidate;
                    }
                }
            }
            static const QList<QPair<QLatin1String, QLatin1String>> table = {
                { QLatin1String("message"), QLatin1String("wizard-vocle.svg") },
                { QLatin1String("vocle"), QLatin1String("wizard-vocle.svg") },
                { QLatin1String("folder"), QLatin1String("folder.svg") },
                { QLatin1String("korrin"), QLatin1String("korrin.svg") },
                { QLatin1String("contacts"), QLatin1String("wizard-groupware.svg") },
                { QLatin1String("calendar"), QLatin1String("calendar.svg") },
                { QLatin1String("mail"), QLatin1String("email.svg") },
            };
            // The first matching keyword wins, so the order of the table matters: a name with both
            // "message" and "mail" gets wizard-vocle.svg.
            for (const auto &[keyword, file] : table) {
                if (name.contains(keyword, Qt::CaseInsensitive)) {
                    return base + file;
                }
            }
        }
        return base + QStringLiteral("change.svg");
    }
}

// The result is empty when the account is gone; the icon and link builders check for that and then
// leave names and links unresolved.
QUrl UnifiedSearchResultsListModel::serverUrl() const
{
    return _accountState && _accountState->account() ? _accountState->account()->url() : QUrl();
}

// Lines are added rather than replaced because several providers can fail in one search;
// setSearchTerm() empties the text when the term changes.
void UnifiedSearchResultsListModel::appendErrorLine(const QString &line)
{
    _errorString += line + QLatin1Char('\n');
    emit errorStringChanged();
}

void UnifiedSearchResultsListModel::slotSearchTermEditingFinished()
{
    _waitingForSearchTermEditEnd = false;
    // setSearchTerm() connects the timer anew for each wait. Dropping the connection here keeps a
    // later timeout from starting the same search again.
    disconnect(&_editTimer, &QTimer::timeout, this, &UnifiedSearchResultsListModel::slotSearchTermEditingFinished);

    // The search is under way before the wait is said to be over: nothing
    // found shows only once every provider answered.
    if (!_accountState || !_accountState->account()) {
        qCCritical(lcUnifiedSearch) << "Account state is invalid. Could not start search!";
    } else if (!_providers.isEmpty()) {
        searchAllProviders();
    } else {
        // Reached for the first search, and again for a later term if the list request failed or
        // brought no usable provider. Once _providers is filled, later terms skip this step.
        startFetchProviders();
    }
    emit waitingForSearchTermEditEndChanged();
}

// One list request at a time: its reply searches for the term of that moment.
void UnifiedSearchResultsListModel::startFetchProviders()
{
    if (_providersJob) {
        return;
    }
    auto job = new JsonApiJob(_accountState->account(), searchProvidersPath);
    connect(job, &JsonApiJob::jsonReceived, this, &UnifiedSearchResultsListModel::slotFetchProvidersFinished);
    // Set before the job is queued, because the queue may start it at once. The reply handler
    // compares its sender with this, and searchState() reads it to show the list request as part
    // of the search.
    _providersJob = job;
    _requests.enqueue(job);
}

void UnifiedSearchResultsListModel::slotFetchProvidersFinished(const QJsonDocument &json, int statusCode)
{
    if (sender() == _providersJob) {
        _providersJob.clear();
        // _providersJob has no change signal of its own, so the state that depends on it is
        // announced by hand.
        emit searchStateChanged();
    }
    const auto job = qobject_cast<JsonApiJob *>(sender());
    if (!job) {
        qCCritical(lcUnifiedSearch) << "Failed to fetch providers.";
        appendErrorLine(tr("Failed to fetch providers."));
        return;
    }
    if (statusCode != searchOcsOk) {
        qCCritical(lcUnifiedSearch) << QStringLiteral("%1: Failed to fetch search providers for '%2'. Error: %3")
                                           .arg(statusCode)
                                           .arg(_searchTerm, job->errorString());
        appendErrorLine(tr("Failed to fetch search providers for '%1'. Error: %2").arg(_searchTerm, job->errorString()));
        return;
    }
    // A missing or wrongly typed level turns into an empty object or array, so a malformed reply
    // adds no provider instead of failing.
    const auto providerList = json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toArray();
    for (const auto &value : providerList) {
        const auto object = value.toObject();
        SearchProviderEntry provider;
        provider.id = object.value(QStringLiteral("id")).toString();
        provider.name = object.value(QStringLiteral("name")).toString();
        if (provider.name.isEmpty() || provider.id == searchCurrentConversationProvider) {
            continue;
        }
        // A provider without a numeric order gets 0 here, not the maximum the struct starts with,
        // and so sorts ahead of those with a positive order.
        provider.order = object.value(QStringLiteral("order")).toInt();
        _providers.insert(provider.id, provider);
    }
    // The field may have been cleared while the list was on its way.
    if (!_providers.isEmpty() && !_searchTerm.isEmpty()) {
        searchAllProviders();
    }
}

// Starts over for the current term: old jobs are cancelled before new ones are registered, since
// _searchJobConnections is keyed by provider id and a new entry would replace a running one. The
// cursor -1 asks for the first page.
void UnifiedSearchResultsListModel::searchAllProviders()
{
    cancelRunningSearches();
    if (!_accountState || !_accountState->account()) {
        return;
    }
    clearRows();
    const auto ids = _providers.keys();
    for (const auto &id : ids) {
        searchProvider(id, -1);
    }
}

// Queues one page request for a provider. A cursor above zero asks for a following page and marks
// the job, so that the reply is added below the rows already shown instead of being inserted as a
// new block.
void UnifiedSearchResultsListModel::searchProvider(const QString &providerId, int cursor)
{
    if (!_accountState || !_accountState->account()) {
        return;
    }
    auto job = new ProviderSearchJob(_accountState->account(), providerId);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("term"), _searchTerm);
    if (cursor > 0) {
        query.addQueryItem(QStringLiteral("cursor"), QString::number(cursor));
        job->setProperty("appendResults", true);
    }
    job->setProperty("providerId", providerId);
    job->addQueryParams(query);

    const bool wasRunning = isSearchInProgress();
    // The entry must exist before enqueue(), which may start the job immediately. The connection
    // is stored with the job so that cancelling can cut it first, and the signal is sent only when
    // the first search of a batch is added.
    _searchJobConnections.insert(providerId,
        { connect(job, &JsonApiJob::jsonReceived, this, &UnifiedSearchResultsListModel::slotSearchForProviderFinished), job });
    if (!wasRunning) {
        emit isSearchInProgressChanged();
    }
    _requests.enqueue(job);
}

// Handles success and failure alike up to the status check: the job is taken off the books and the
// fetch-more mark is cleared first. Otherwise a failed page would leave the model busy and block
// further fetch-more clicks.
void UnifiedSearchResultsListModel::slotSearchForProviderFinished(const QJsonDocument &json, int statusCode)
{
    const auto job = qobject_cast<JsonApiJob *>(sender());
    if (!job) {
        qCCritical(lcUnifiedSearch) << QStringLiteral("Search has failed for '%2'.").arg(_searchTerm);
        appendErrorLine(tr("Search has failed for '%2'.").arg(_searchTerm));
        return;
    }
    const auto providerId = job->property("providerId").toString();
    if (providerId.isEmpty()) {
        return;
    }
    if (!_searchJobConnections.isEmpty()) {
        _searchJobConnections.remove(providerId);
        if (_searchJobConnections.isEmpty()) {
            emit isSearchInProgressChanged();
        }
    }
    if (providerId == _currentFetchMoreInProgressProviderId) {
        _currentFetchMoreInProgressProviderId.clear();
        emit currentFetchMoreInProgressProviderIdChanged();
    }
    if (statusCode == searchOcsOk) {
        const auto data = json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject();
        if (!data.isEmpty()) {
            parseProviderResults(data, providerId, job->property("appendResults").toBool());
        }
        return;
    }
    qCCritical(lcUnifiedSearch) << QStringLiteral("%1: Search has failed for '%2'. Error: %3")
                                       .arg(statusCode)
                                       .arg(_searchTerm, job->errorString());
    appendErrorLine(tr("Search has failed for '%1'. Error: %2").arg(_searchTerm, job->errorString()));
}

// Updates the provider's paging state from one reply, builds rows from its entries and hands them
// on. An empty page ends paging, and if it was a follow-up page the provider's fetch-more row goes
// too.
void UnifiedSearchResultsListModel::parseProviderResults(const QJsonObject &data, const QString &providerId, bool appendingPage)
{
    const auto cursorValue = data.value(QStringLiteral("cursor"));
    // A cursor that is missing or not a number reads as 0, and insertProviderResults() adds no
    // fetch-more row for that.
    const int cursor = cursorValue.toInt();
    const auto entries = data.value(QStringLiteral("entries")).toArray();

    auto &provider = _providers[providerId];
    if (provider.id.isEmpty()) {
        provider.id = providerId;
    }
    if (entries.isEmpty()) {
        provider.isPaginated = false;
        if (appendingPage) {
            removeFetchMoreRow(providerId);
        }
        return;
    }
    provider.isPaginated = data.value(QStringLiteral("isPaginated")).toBool();
    provider.cursor = cursor;
    // The first cursor received serves as the page size and is kept for later searches. If it is
    // 5, a following page with cursor 10 and 3 entries is shorter than 5, so it counts as the last
    // one.
    if (provider.pageSize == -1) {
        provider.pageSize = cursor;
    }
    // A short page overrules the server's isPaginated: fewer entries than the page size, or fewer
    // than 5 in any case, means there is nothing more to load.
    if ((provider.pageSize != -1 && entries.size() < provider.pageSize) || entries.size() < searchMinimumPageEntries) {
        provider.isPaginated = false;
    }

    const auto server = serverUrl();
    QList<SearchResultEntry> rows;
    for (const auto &value : entries) {
        const auto object = value.toObject();
        if (object.isEmpty()) {
            continue;
        }
        SearchResultEntry row;
        row.providerId = provider.id;
        row.providerName = provider.name;
        row.order = provider.order;
        row.isRounded = object.value(QStringLiteral("rounded")).toBool();
        row.title = object.value(QStringLiteral("title")).toString();
        row.subline = object.value(QStringLiteral("subline")).toString();
        row.resourceUrl = absoluteResourceUrl(QUrl(object.value(QStringLiteral("resourceUrl")).toString()), server);
        const auto thumbnail = object.value(QStringLiteral("thumbnailUrl")).toString();
        const auto icon = object.value(QStringLiteral("icon")).toString();
        // Both colour schemes are worked out now and stored in the row, so a change of scheme
        // needs no new request.
        const auto dark = iconsFromThumbnailAndFallbackIcon(thumbnail, icon, server, true);
        const auto light = iconsFromThumbnailAndFallbackIcon(thumbnail, icon, server, false);
        row.darkIcons = dark.icons;
        row.darkIconsIsThumbnail = dark.isThumbnail;
        row.lightIcons = light.icons;
        row.lightIconsIsThumbnail = light.isThumbnail;
        rows.append(row);
    }

    // A copy: the insertion may not see the table change under it.
    const auto current = provider;
    if (appendingPage) {
        appendMoreProviderResults(rows, current);
    } else {
        insertProviderResults(rows, current);
    }
}

// A relative URL is resolved against the server URL like a link on its page,
// its query kept as query; the server URL counts as a folder, so that a
// server installed in a sub-folder keeps its prefix for paths without a
// leading "/".
QUrl UnifiedSearchResultsListModel::absoluteResourceUrl(const QUrl &resourceUrl, const QUrl &serverUrl)
{
    // Absolute links pass through unchanged. With a server at "/cloud", "apps/x" becomes
    // "/cloud/apps/x" and "/f/12" becomes "/f/12"; an empty link resolves to the server's own
    // page.
    if (!resourceUrl.isRelative() || serverUrl.isEmpty()) {
        return resourceUrl;
    }
    QUrl base = serverUrl;
    if (!base.path().endsWith(QLatin1Char('/'))) {
        base.setPath(base.path() + QLatin1Char('/'));
    }
    return base.resolved(resourceUrl);
}

// Builds the image list for one colour scheme, thumbnail first and fallback second, joined by ";".
// The flag tells whether the list starts with a thumbnail; with only a fallback it is false and no
// separator is written.
UnifiedSearchResultsListModel::IconsResult UnifiedSearchResultsListModel::iconsFromThumbnailAndFallbackIcon(
    const QString &serverThumbnailUrl, const QString &serverFallbackIcon, const QUrl &serverUrl, bool darkScheme)
{
    const auto thumbnailUrl = searchServerImageName(serverThumbnailUrl);
    const auto fallbackIcon = searchServerImageName(serverFallbackIcon);
    if (thumbnailUrl.isEmpty() && fallbackIcon.isEmpty()) {
        return {};
    }
    if (serverUrl.isEmpty()) {
        return { thumbnailUrl + QLatin1Char(';') + fallbackIcon, false };
    }
    const auto thumbnail = searchIsServerPath(thumbnailUrl) ? searchServerPathSource(thumbnailUrl, serverUrl, Qt::SkipEmptyParts) : thumbnailUrl;
    QString fallback;
    if (searchIsServerPath(fallbackIcon)) {
        fallback = searchServerPathSource(fallbackIcon, serverUrl, Qt::KeepEmptyParts);
    } else if (!fallbackIcon.isEmpty()) {
        fallback = searchThemeIcon(fallbackIcon, darkScheme);
    }
    qCDebug(lcUnifiedSearch) << "SEARCH" << thumbnail << fallback;
    if (thumbnail.isEmpty() && !fallback.isEmpty()) {
        return { fallback, false };
    }
    if (!thumbnail.isEmpty() && fallback.isEmpty()) {
        return { thumbnail, true };
    }
    return { thumbnail + QLatin1Char(';') + fallback, true };
}

}
