/*
 * Turns typed text into a list of possible share recipients fetched from the server.
 * setSearchString empties the list and restarts a timer; when it fires, fetch sends the request
 * and shareesFetched builds the new rows, dropping blocked recipients and closing with the global
 * search entry. searchGlobally takes the same path without the wait and with the lookup mode set
 * to global. A request counter, raised with each new text and each request, decides whether an
 * answer still counts. The rows show only while an account state is set.
 */
#include "shareemodel.h"

#include "app/accountstate.h"
#include "filedetails/ocsshareejob.h"
#include "theme.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>

namespace VRN {

Q_LOGGING_CATEGORY(lcShareeModel, "com.brightmere.shareemodel")

namespace {
    // The reply's data object and its exact object are both read by these seven keys, so with a
    // limit of 50 a reply gives at most 2 × 7 × 50 = 700 rows before the closing entry.
    const char *const groupKeys[] = { "users", "groups", "emails", "remotes", "circles", "rooms", "lookup" };
    // The results asked for per kind; a server that sends more gets no more
    // rows than that.
    constexpr int resultsPerPage = 50;
}

ShareeModel::ShareeModel(QObject *parent)
    : QAbstractListModel(parent)
{
    // One placeholder object serves for the model's whole life; insertSearchGloballyItem renames
    // and retypes it in place instead of making another.
    _searchGloballyPlaceholder = ShareePtr::create(QString(), tr("Search globally"), Sharee::LookupServerSearch, QStringLiteral("magnifying-glass.svg"));
    _searchGloballyPlaceholder->setThemedIcon(true);
    // Starting a single-shot timer that is already running restarts it, so each change of text
    // within 500 ms puts the request off again.
    _searchTimer.setSingleShot(true);
    _searchTimer.setInterval(500);
    connect(&_searchTimer, &QTimer::timeout, this, &ShareeModel::fetch);
    connect(Theme::instance(), &Theme::darkModeChanged, this, &ShareeModel::slotDarkModeChanged);
}

int ShareeModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid() || !_accountState) {
        return 0;
    }
    return _sharees.count();
}

QHash<int, QByteArray> ShareeModel::roleNames() const
{
    auto roles = QAbstractListModel::roleNames();
    roles[ShareeRole] = "sharee";
    roles[AutoCompleterStringMatchRole] = "autoCompleterStringMatch";
    roles[TypeRole] = "type";
    roles[IconRole] = "icon";
    return roles;
}

QVariant ShareeModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= _sharees.size()) {
        return {};
    }
    const auto sharee = _sharees.at(index.row());
    if (!sharee) {
        return {};
    }
    switch (role) {
    case Qt::DisplayRole:
        return sharee->format();
    case ShareeRole:
        return QVariant::fromValue(sharee);
    case AutoCompleterStringMatchRole:
        return QStringLiteral("%1 (%2)").arg(sharee->displayName(), sharee->shareWith());
    case TypeRole:
        return static_cast<int>(sharee->type());
    case IconRole:
        return sharee->iconUrlColoured();
    default:
        qCWarning(lcShareeModel) << "Got unknown role" << role << "returning null value.";
        return {};
    }
}

QVariantList ShareeModel::shareeBlocklist() const
{
    QVariantList result;
    result.reserve(_shareeBlocklist.size());
    for (const auto &sharee : _shareeBlocklist) {
        result.append(QVariant::fromValue(sharee));
    }
    return result;
}

void ShareeModel::setAccountState(AccountState *accountState)
{
    if (accountState == _accountState) {
        return;
    }
    // rowCount gives 0 without an account state although _sharees may still hold recipients, so
    // the change has to happen inside a reset; otherwise rows would appear or vanish unannounced.
    beginResetModel();
    _accountState = accountState;
    endResetModel();
    emit accountStateChanged();
}

void ShareeModel::setShareItemIsFolder(bool shareItemIsFolder)
{
    if (shareItemIsFolder == _shareItemIsFolder) {
        return;
    }
    _shareItemIsFolder = shareItemIsFolder;
    emit shareItemIsFolderChanged();
}

void ShareeModel::setLookupMode(LookupMode lookupMode)
{
    if (lookupMode == _lookupMode) {
        return;
    }
    _lookupMode = lookupMode;
    emit lookupModeChanged();
}

void ShareeModel::clearRows()
{
    beginResetModel();
    _sharees.clear();
    endResetModel();
    emit shareesReady();
}

void ShareeModel::setSearchString(const QString &searchString)
{
    if (searchString == _searchString) {
        return;
    }
    clearRows();
    // A request still running was made for the old text; its answer no
    // longer counts. A global search ends with it: it was asked for the old
    // text only, and its answer would have switched back to local search.
    ++_requestGeneration;
    if (_fetchOngoing) {
        _fetchOngoing = false;
        emit fetchOngoingChanged();
        setLookupMode(LookupMode::LocalSearch);
    }
    _searchString = searchString;
    emit searchStringChanged();
    _searchTimer.start();
}

void ShareeModel::searchGlobally()
{
    // fetch reads the mode when it builds the request, so it has to be set first. shareesFetched
    // returns it to local once the list is built.
    setLookupMode(LookupMode::GlobalSearch);
    clearRows();
    fetch();
}

void ShareeModel::fetch()
{
    // With empty text nothing is sent; setSearchString has by then emptied the list and made an
    // earlier request outdated.
    if (!_accountState || !_accountState->account() || _searchString.isEmpty()) {
        // The text may be somebody's address: its length only.
        qCInfo(lcShareeModel) << "Not fetching sharees for searchString: " << _searchString.size() << "characters";
        return;
    }
    _fetchOngoing = true;
    emit fetchOngoingChanged();

    // The number is copied into both handlers. If request 4 is still running when this one becomes
    // 5, the answer to 4 finds 4 != 5 and is dropped, and _fetchOngoing stays true until 5 is
    // answered.
    const auto generation = ++_requestGeneration;
    auto job = new OcsShareeJob(_accountState->account());
    connect(job, &OcsShareeJob::shareeJobFinished, this, [this, generation](const QJsonDocument &reply) {
        if (generation == _requestGeneration) {
            shareesFetched(reply);
        }
    });
    connect(job, &OcsJob::ocsError, this, [this, generation](int code, const QString &message) {
        if (generation != _requestGeneration) {
            return;
        }
        _fetchOngoing = false;
        emit fetchOngoingChanged();
        emit displayErrorMessage(code, message);
    });
    job->getSharees(_searchString, _shareItemIsFolder ? QStringLiteral("folder") : QStringLiteral("file"), 1, resultsPerPage,
        _lookupMode == LookupMode::GlobalSearch);
}

ShareePtr ShareeModel::readSharee(const QJsonObject &entry)
{
    // Missing or wrongly typed fields do not fail here: the JSON classes give an empty object, an
    // empty text or 0, so an incomplete entry still becomes a recipient object and the result is
    // never null.
    const auto value = entry.value(QStringLiteral("value")).toObject();
    auto displayName = entry.value(QStringLiteral("label")).toString();
    const auto shareWith = value.value(QStringLiteral("shareWith")).toString();
    const auto type = value.value(QStringLiteral("shareType")).toInt();
    const auto additionalInfo = value.value(QStringLiteral("shareWithAdditionalInfo")).toString();
    if (!additionalInfo.isEmpty()) {
        displayName = tr("%1 (%2)", "sharee (shareWithAdditionalInfo)").arg(displayName, additionalInfo);
    }
    return ShareePtr::create(shareWith, displayName, static_cast<Sharee::Type>(type));
}

QString ShareeModel::blockKey(Sharee::Type type, const QString &shareWith)
{
    // The number holds no colon, so the first colon ends the type and two different recipients
    // cannot share a key: type 0 with ann gives 0:ann.
    return QString::number(static_cast<int>(type)) + QLatin1Char(':') + shareWith;
}

bool ShareeModel::isBlocked(const ShareePtr &sharee) const
{
    return _blockedKeys.contains(blockKey(sharee->type(), sharee->shareWith()));
}

void ShareeModel::shareesFetched(const QJsonDocument &reply)
{
    _fetchOngoing = false;
    emit fetchOngoingChanged();

    const auto data = reply.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject();
    const auto exact = data.value(QStringLiteral("exact")).toObject();

    QList<ShareePtr> fetched;
    const auto readGroups = [&](const QJsonObject &source) {
        for (const auto key : groupKeys) {
            const auto entries = source.value(QLatin1String(key)).toArray();
            // The page asked for, not what the server chose to send.
            const auto taken = std::min<qsizetype>(entries.size(), resultsPerPage);
            for (qsizetype i = 0; i < taken; ++i) {
                const auto sharee = readSharee(entries.at(i).toObject());
                if (!isBlocked(sharee)) {
                    fetched.append(sharee);
                }
            }
        }
    };
    // exact is itself a key of data, but groupKeys leaves it out, so its entries are read by the
    // second call and come last.
    readGroups(data);
    readGroups(exact);
    // The recipients' names and addresses stay out of the log.
    qCInfo(lcShareeModel) << "Reply: " << fetched.size() << "recipients";

    beginResetModel();
    _sharees = fetched;
    // The closing entry goes in within the same reset, and while _lookupMode still tells what kind
    // of search this was; the mode returns to local only after the views have the list.
    insertSearchGloballyItem(fetched);
    endResetModel();
    emit shareesReady();
    setLookupMode(LookupMode::LocalSearch);
}

void ShareeModel::insertSearchGloballyItem(const QList<ShareePtr> &newShareesFetched)
{
    const auto placeholder = std::find_if(_sharees.begin(), _sharees.end(), [](const ShareePtr &sharee) {
        return sharee && (sharee->type() == Sharee::LookupServerSearch || sharee->type() == Sharee::LookupServerSearchResults);
    });
    if (placeholder != _sharees.end()) {
        _sharees.erase(placeholder);
    }
    _sharees.append(_searchGloballyPlaceholder);
    // After a local search the entry offers the global one. After a global search it reports the
    // outcome, which is No results found also when the server sent recipients but all of them were
    // blocked.
    if (_lookupMode != LookupMode::GlobalSearch) {
        _searchGloballyPlaceholder->setDisplayName(tr("Search globally"));
        _searchGloballyPlaceholder->setType(Sharee::LookupServerSearch);
    } else {
        _searchGloballyPlaceholder->setDisplayName(newShareesFetched.isEmpty() ? tr("No results found") : tr("Global search results"));
        _searchGloballyPlaceholder->setType(Sharee::LookupServerSearchResults);
    }
}

void ShareeModel::setShareeBlocklist(const QVariantList &shareeBlocklist)
{
    _shareeBlocklist.clear();
    _blockedKeys.clear();
    _shareeBlocklist.reserve(shareeBlocklist.size());
    _blockedKeys.reserve(shareeBlocklist.size());
    for (const auto &value : shareeBlocklist) {
        const auto sharee = value.value<ShareePtr>();
        _shareeBlocklist.append(sharee);
        if (sharee) {
            _blockedKeys.insert(blockKey(sharee->type(), sharee->shareWith()));
        }
    }
    emit shareeBlocklistChanged();
    filterSharees();
}

void ShareeModel::filterSharees()
{
    // The row number advances only when nothing was removed, because a removal moves the next
    // recipient into the same row: with rows 1 and 2 both blocked, row 1 is removed twice.
    for (int row = 0; row < _sharees.size();) {
        const auto sharee = _sharees.at(row);
        if (sharee && isBlocked(sharee)) {
            // Without an account state the views see no rows to remove.
            const bool shown = _accountState;
            if (shown) {
                beginRemoveRows({}, row, row);
            }
            _sharees.removeAt(row);
            if (shown) {
                endRemoveRows();
            }
        } else {
            ++row;
        }
    }
    emit shareesReady();
}

void ShareeModel::slotDarkModeChanged()
{
    for (int row = 0; row < _sharees.size(); ++row) {
        // The icon is updated before the account state is tested, so hidden rows also have the
        // right colour once they are shown.
        if (_sharees.at(row) && _sharees.at(row)->updateIconUrlColoured() && _accountState) {
            emit dataChanged(index(row), index(row), { IconRole });
        }
    }
}

}
