/*
 * Offers QML a list of the actions the server declares for one file, runs the chosen one and keeps
 * a single response to show. Account, local path and file ID may arrive in whichever order: the
 * setters derive the file's properties through setupFileProperties() and rebuild the rows through
 * parseEndpoints() once enough is known. createRequest() sends the action of a row, and
 * processRequest() finds that row again from the job and turns the reply into a label and a link.
 * Several failures are reported through the same response, so a later one overwrites an earlier
 * one.
 */
#include "fileactionsmodel.h"

#include "account.h"
#include "capabilities.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "jsonapijob.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMimeDatabase>
#include <QQmlEngine>
#include <QUrlQuery>

namespace VRN {

Q_LOGGING_CATEGORY(lcFileActions, "brightmere.gui.fileactions", QtInfoMsg)

namespace {
    // The server's file-type icon of a MIME type, below the server's URL.
    QString fileActionsTypeIconPath(const QMimeType &mimeType)
    {
        // The first match wins, so a type that inherits text/plain gets the text icon before its
        // name is looked at, and a type no branch knows keeps file.svg. Office types are mostly
        // matched by a part of the name, which also takes in variants:
        // "application/vnd.oasis.opendocument.text-template" contains "opendocument.text" and gets
        // x-office-document.svg.
        QString icon = QStringLiteral("file.svg");
        const auto name = mimeType.name();
        if (!mimeType.isValid()) {
            icon = QStringLiteral("file.svg");
        } else if (mimeType.inherits(QStringLiteral("text/plain"))) {
            icon = QStringLiteral("text.svg");
        } else if (name.startsWith(QLatin1String("image"))) {
            icon = QStringLiteral("image.svg");
        } else if (name.startsWith(QLatin1String("audio"))) {
            icon = QStringLiteral("audio.svg");
        } else if (name.startsWith(QLatin1String("video"))) {
            icon = QStringLiteral("video.svg");
        } else if (mimeType.inherits(QStringLiteral("application/pdf"))) {
            icon = QStringLiteral("application-pdf.svg");
        } else if (name.contains(QLatin1String("opendocument.text")) || name.contains(QLatin1String("wordprocessingml"))
            || name == QLatin1String("application/msword")) {
            icon = QStringLiteral("x-office-document.svg");
        } else if (name.contains(QLatin1String("opendocument.graphics"))) {
            icon = QStringLiteral("x-office-drawing.svg");
        } else if (name.contains(QLatin1String("opendocument.presentation")) || name.contains(QLatin1String("presentationml"))) {
            icon = QStringLiteral("x-office-presentation.svg");
        } else if (name.contains(QLatin1String("opendocument.spreadsheet")) || name.contains(QLatin1String("spreadsheetml"))) {
            icon = QStringLiteral("x-office-spreadsheet.svg");
        }
        return QStringLiteral("/index.php/apps/theming/img/core/filetypes/") + icon;
    }

    // Query values travel fully encoded: a "+" or "&" in a file name is data.
    QString encodedQueryValue(const QByteArray &value)
    {
        // "a&b+c.txt" becomes "a%26b%2Bc.txt", so the name cannot split into a second parameter.
        return QString::fromLatin1(QUrl::toPercentEncoding(QString::fromUtf8(value)));
    }
}

FileActionsModel::FileActionsModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

void FileActionsModel::registerQmlType()
{
    qRegisterMetaType<QueryList>("VRN::FileActionsModel::QueryList");
    qmlRegisterType<FileActionsModel>("com.brightmere.desktopclient", 1, 0, "FileActionsModel");
}

int FileActionsModel::rowCount(const QModelIndex &parent) const
{
    // A list model has no rows below a row, so a valid parent gives 0.
    return parent.isValid() ? 0 : int(_actions.size());
}

QVariant FileActionsModel::data(const QModelIndex &index, int role) const
{
    // Turns away an index that is invalid, out of range or from another model, so at() below stays
    // in bounds.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    const auto &action = _actions.at(index.row());
    switch (role) {
    case FileActionIconRole:
        return action.icon;
    case FileActionNameRole:
        return action.name;
    case FileActionUrlRole:
        return action.url;
    case FileActionMethodRole:
        return action.method;
    case FileActionParamsRole:
        return QVariant::fromValue(action.params);
    case FileActionResponseLabelRole:
        // The response roles ignore the row's action: one response serves the whole model, so each
        // row gives the same value.
        return _response.label;
    case FileActionResponseUrlRole:
        return _response.url;
    default:
        return {};
    }
}

QHash<int, QByteArray> FileActionsModel::roleNames() const
{
    auto roles = QAbstractListModel::roleNames();
    roles[FileActionIconRole] = "actionIcon";
    roles[FileActionNameRole] = "name";
    roles[FileActionUrlRole] = "url";
    roles[FileActionMethodRole] = "method";
    roles[FileActionParamsRole] = "params";
    roles[FileActionResponseLabelRole] = "responseLabel";
    roles[FileActionResponseUrlRole] = "responseUrl";
    return roles;
}

void FileActionsModel::setAccountState(AccountState *accountState)
{
    if (!accountState || accountState == _accountState) {
        return;
    }
    _accountState = accountState;
    const auto account = accountState->account();
    // Has to be set before setupFileProperties(), which builds the icon URL from it; without an
    // account it is empty.
    _accountUrl = account ? account->url().toString() : QString();
    emit accountStateChanged();
    if (!_localPath.isEmpty()) {
        qCDebug(lcFileActions) << "Local path is set with" << _localPath << ", calling setupFileProperties().";
        setupFileProperties();
    }
    // Checked after setupFileProperties(), which may just have filled in the ID from the sync
    // journal.
    if (!_fileId.isEmpty() && !_localPath.isEmpty()) {
        qCDebug(lcFileActions) << "File id is set with" << _fileId << ", calling parseEndpoints().";
        parseEndpoints();
    }
}

void FileActionsModel::setLocalPath(const QString &localPath)
{
    if (localPath.isEmpty() || localPath == _localPath) {
        return;
    }
    _localPath = localPath;
    // Comes before parseEndpoints(), which needs the MIME type and relative path worked out here.
    setupFileProperties();
    if (!_fileId.isEmpty()) {
        qCDebug(lcFileActions) << "File id is set with" << _fileId << ", calling parseEndpoints().";
        parseEndpoints();
    }
    emit fileChanged();
}

void FileActionsModel::setFileId(const QByteArray &fileId)
{
    if (fileId == _fileId) {
        qCDebug(lcFileActions) << "New file id is equal to current _fileId:" << fileId;
        return;
    }
    if (fileId.isEmpty()) {
        qCDebug(lcFileActions) << "New file id is empty, keeping current _fileId.";
        return;
    }
    // Replaces an ID read from the journal; a later setupFileProperties() that finds a non-empty
    // one there puts that back.
    _fileId = fileId;
    // Without a path there is no MIME type to pick actions by; setLocalPath() and
    // setAccountState() do the parsing once their part arrives.
    if (_accountState && !_localPath.isEmpty()) {
        parseEndpoints();
    }
    emit fileChanged();
}

void FileActionsModel::setRemoteItemPath(const QString &remoteItemPath)
{
    if (remoteItemPath == _remoteItemPath) {
        return;
    }
    // Leaves the actions alone: processRequest() reads this path as link target when the local
    // path lies in no sync folder.
    _remoteItemPath = remoteItemPath;
    emit fileChanged();
}

void FileActionsModel::setupFileProperties()
{
    qCDebug(lcFileActions) << "Setting up file properties for:" << _localPath;
    // Outside a sync folder the full local path serves as the relative one, and the type is judged
    // by the name alone.
    _relativePath = _localPath;
    auto matchMode = QMimeDatabase::MatchExtension;
    if (auto folder = FolderMan::instance()->folderForPath(_localPath)) {
        qCDebug(lcFileActions) << "Found synchronization folder for" << _localPath;
        // The extra 1 skips the separator: with the folder at "/home/u/Sync", 12 characters,
        // "/home/u/Sync/docs/a.txt" is cut from index 13 and gives "docs/a.txt", the form the
        // journal is asked for.
        _relativePath = _localPath.mid(folder->cleanPath().size() + 1);
        SyncJournalFileRecord record;
        if (!folder->journalDb()->getFileRecord(_relativePath, &record)) {
            qCWarning(lcFileActions) << "Invalid file record for path:" << _localPath;
            return;
        }
        if (!record._fileId.isEmpty()) {
            qCDebug(lcFileActions) << "Setting fileId from DB:" << record._fileId;
            _fileId = record._fileId;
        }
        // MatchDefault may read the file's content, which a virtual file does not hold locally, so
        // that one is matched by its extension.
        matchMode = record.isVirtualFile() ? QMimeDatabase::MatchExtension : QMimeDatabase::MatchDefault;
    }
    _mimeType = QMimeDatabase().mimeTypeForFile(_localPath, matchMode);
    _fileIcon = _accountUrl + fileActionsTypeIconPath(_mimeType);
}

void FileActionsModel::clearActions()
{
    beginResetModel();
    _actions.clear();
    endResetModel();
    emit fileActionModelChanged();
}

// Rebuilds the rows from what the account's capabilities list for the MIME type. It relies on
// setupFileProperties() having run for the current path. The checks go from account to connection
// to file, so a response names the first obstacle met.
void FileActionsModel::parseEndpoints()
{
    if (!_accountState) {
        qCWarning(lcFileActions) << "No account state available for" << _localPath;
        clearActions();
        return;
    }
    if (!_accountState->isConnected()) {
        qCWarning(lcFileActions) << "The account is not connected" << _accountUrl;
        setResponse({ tr("Your account is offline %1.", "account url").arg(_accountUrl), _accountUrl });
        clearActions();
        return;
    }
    if (_fileId.isEmpty()) {
        qCWarning(lcFileActions) << "The file id is empty, not initialized" << _localPath;
        setResponse({ tr("The file ID is empty for %1.", "file name").arg(_localPath), _accountUrl });
        return;
    }
    if (!_mimeType.isValid()) {
        qCWarning(lcFileActions) << "The mime type found for the file is not valid" << _localPath;
        setResponse({ tr("The file type for %1 is not valid.", "file name").arg(_localPath), _accountUrl });
        clearActions();
        return;
    }
    const auto entries = _accountState->account()->capabilities().fileActionsByMimeType(_mimeType);
    if (entries.isEmpty()) {
        qCWarning(lcFileActions) << "contextMenuByMimeType is empty, nothing was returned by capabilities" << _localPath;
        setResponse({ tr("No file actions were returned by the server for %1 files.", "file mimetype, e.g text/plain files")
                          .arg(_mimeType.filterString()),
            _accountUrl });
        clearActions();
        return;
    }

    // Filled aside and swapped in within one reset, so views go from the old rows to the complete
    // new ones.
    QList<FileAction> actions;
    for (const auto &entry : entries) {
        FileAction action;
        // Only the names of the declared parameters matter: the values come from this file, and a
        // name other than fileId or filePath is dropped.
        const auto params = entry.value(QStringLiteral("params")).toMap();
        // QVariantMap keeps its keys in ascending order.
        for (auto it = params.cbegin(); it != params.cend(); ++it) {
            if (it.key() == QLatin1String("fileId")) {
                action.params.append({ it.key(), _fileId });
            } else if (it.key() == QLatin1String("filePath")) {
                action.params.append({ it.key(), _relativePath.toUtf8() });
            }
        }
        const auto icon = entry.value(QStringLiteral("icon")).toString();
        // An entry's own icon is a path below the server's URL and goes through the tray's image
        // provider; an entry without one gets a fixed default.
        action.icon = icon.isEmpty() ? QStringLiteral("image://svgimage-custom-color/convert_to_text.svg/")
                                     : QStringLiteral("image://tray-image-provider/") + _accountUrl + icon;
        action.name = entry.value(QStringLiteral("name")).toString();
        // "/files/{fileId}/convert" with ID "42" becomes "/files/42/convert"; a URL without the
        // placeholder stays as it is.
        action.url = entry.value(QStringLiteral("url")).toString().replace(QStringLiteral("{fileId}"), QString::fromUtf8(_fileId));
        action.method = entry.value(QStringLiteral("method")).toString();
        actions.append(action);
    }
    beginResetModel();
    _actions = actions;
    endResetModel();
    emit fileActionModelChanged();
    qCDebug(lcFileActions) << "File" << _localPath << "has" << _actions.size() << "actions available.";
}

void FileActionsModel::createRequest(int row)
{
    if (!_accountState) {
        qCWarning(lcFileActions) << "No account state for" << _localPath;
        return;
    }
    if (row < 0 || row >= _actions.size()) {
        qCWarning(lcFileActions) << "No file action in row" << row;
        return;
    }
    const auto &action = _actions.at(row);
    auto job = new JsonApiJob(_accountState->account(), action.url, this);
    connect(job, &JsonApiJob::jsonReceived, this, &FileActionsModel::processRequest);
    QUrlQuery query;
    for (const auto &param : action.params) {
        query.addQueryItem(param.name, encodedQueryValue(param.value));
    }
    job->addQueryParams(query);
    job->setVerb(job->stringToVerb(action.method));
    // The row travels on the job, since the reply signal does not carry it; processRequest() reads
    // it back through sender().
    job->setProperty("row", row);
    job->start();
}

void FileActionsModel::processRequest(const QJsonDocument &json, int statusCode)
{
    const auto job = sender();
    // sender() is set only while a signal is calling this slot; a direct call gives null, hence
    // -1, and ends at the range check.
    const auto row = job ? job->property("row").toInt() : -1;
    if (row < 0 || row >= _actions.size()) {
        qCWarning(lcFileActions) << "A reply for an action no longer listed";
        return;
    }
    const auto name = _actions.at(row).name;
    const auto errorText =
        tr("%1 did not succeed, please try again later. If you need help, contact your server administrator.", "file action error message")
            .arg(name);
    if (statusCode != 200) {
        qCWarning(lcFileActions) << "File action did not succeed for" << _localPath;
        setResponse({ errorText, _accountUrl });
        return;
    }

    const auto top = json.object();
    const auto data = top.value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject();
    // The layout is accepted in two places: a top-level root wins, and ocs.data.root is read when
    // that one is missing or empty.
    auto root = top.value(QStringLiteral("root")).toObject();
    if (root.isEmpty()) {
        root = data.value(QStringLiteral("root")).toObject();
    }
    const auto tooltip = data.value(QStringLiteral("tooltip")).toString();
    // Used when the reply holds no usable element: the server's tooltip if there is one, else a
    // general success text.
    const auto message = tooltip.isEmpty() ? tr("%1 done.", "file action success message").arg(name) : tooltip;

    QString fallbackUrl;
    // Link for a reply that brings none of its own: the sync folder's remote path, or the path
    // from setRemoteItemPath() for a file outside the sync folders.
    if (auto folder = FolderMan::instance()->folderForPath(_localPath)) {
        fallbackUrl = _accountUrl + folder->remotePath();
    } else if (_remoteItemPath.isEmpty()) {
        qCWarning(lcFileActions) << "Failed to find folder for path and no remote item path available:" << _localPath;
        return;
    } else {
        fallbackUrl = _accountUrl + _remoteItemPath;
    }

    const auto rows = root.value(QStringLiteral("rows")).toArray();
    for (const auto &rowValue : rows) {
        const auto children = rowValue.toObject().value(QStringLiteral("children")).toArray();
        for (const auto &childValue : children) {
            const auto child = childValue.toObject();
            const auto element = child.value(QStringLiteral("element")).toString();
            const auto text = child.value(QStringLiteral("text")).toString();
            const auto url = child.value(QStringLiteral("url")).toString();
            if (element.isEmpty() || text.isEmpty() || url.isEmpty()) {
                continue;
            }
            if (element != QLatin1String("URL")) {
                qCWarning(lcFileActions) << "Unsupported file action response element" << element << "for" << _localPath;
                continue;
            }
            // A server path belongs to the account's server; read as user input
            // it would become a local file.
            const QUrl parsed(url);
            // QUrl calls a URL without a scheme relative: "/f/42" is put after _accountUrl, while
            // one with a scheme is kept. The first usable child wins and ends the search.
            setResponse({ text, parsed.isRelative() ? _accountUrl + url : parsed.toString() });
            return;
        }
    }
    setResponse({ message, fallbackUrl });
}

void FileActionsModel::setResponse(const Response &response)
{
    _response = response;
    emit responseChanged();
}

}
