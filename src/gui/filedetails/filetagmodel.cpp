/*
 * Fetches a file's tags and presents them as a flat list that can be cut to a limit. Construction
 * and each change of path or account lead to fetchFileTags, whose job answers later through one of
 * two handlers. All tags stay in _tags; the limit acts only on the rows shown and on the overflow
 * text, so changing it needs no new request.
 */
#include "filetagmodel.h"

#include "davpropertyname.h"
#include "propfindjob.h"

#include <QLoggingCategory>

namespace VRN {

Q_LOGGING_CATEGORY(lcFileTagModel, "brightmere.gui.filetagmodel", QtInfoMsg)

FileTagModel::FileTagModel(const QString &serverRelativePath, const AccountPtr &account, QObject *parent)
    : QAbstractListModel(parent)
    , _serverRelativePath(serverRelativePath)
    , _account(account)
{
    fetchFileTags();
}

int FileTagModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid()) {
        return 0;
    }
    return _maxTags <= 0 ? _tags.size() : std::min<int>(_maxTags, _tags.size());
}

QVariant FileTagModel::data(const QModelIndex &index, int role) const
{
    // Checks against rowCount() and not the size of _tags, so tags beyond the limit cannot be read
    // as rows.
    if (!index.isValid() || role != Qt::DisplayRole || index.row() < 0 || index.row() >= rowCount()) {
        return {};
    }
    return _tags.at(index.row());
}

void FileTagModel::setServerRelativePath(const QString &serverRelativePath)
{
    if (serverRelativePath == _serverRelativePath) {
        return;
    }
    _serverRelativePath = serverRelativePath;
    emit serverRelativePathChanged();
    resetForNewFile();
}

void FileTagModel::setAccount(const AccountPtr &account)
{
    if (account == _account) {
        return;
    }
    _account = account;
    emit accountChanged();
    resetForNewFile();
}

void FileTagModel::setMaxTags(int maxTags)
{
    if (maxTags == _maxTags) {
        return;
    }
    // A limit below the tag count can remove rows or, at 0 or less, bring all of them back, so the
    // whole model is reset.
    if (maxTags < _tags.size()) {
        beginResetModel();
        _maxTags = maxTags;
        endResetModel();
    } else {
        // More room than tags: the rows are all shown already, or appear now.
        const int before = rowCount();
        const int after = maxTags <= 0 ? _tags.size() : std::min<int>(maxTags, _tags.size());
        // With 5 tags, going from a limit of 3 to 10 gives before = 3 and after = 5, so rows 3 to
        // 4 are inserted. The limit changes between the begin and end calls, as rowCount() depends
        // on it.
        if (after > before) {
            beginInsertRows({}, before, after - 1);
            _maxTags = maxTags;
            endInsertRows();
        } else {
            _maxTags = maxTags;
        }
    }
    emit maxTagsChanged();
    updateOverflowTagsString();
}

void FileTagModel::updateOverflowTagsString()
{
    // With the tags a, b, c, d and a limit of 2, the text is "c, d".
    _overflowTagsString = _maxTags < _tags.size() ? _tags.mid(std::max(_maxTags, 0)).join(QStringLiteral(", ")) : QString();
    emit overflowTagsStringChanged();
}

void FileTagModel::resetForNewFile()
{
    // The rows go before the new request starts, so the earlier file's tags are not listed under
    // the new path while it runs or if it fails.
    beginResetModel();
    _tags.clear();
    endResetModel();
    emit totalTagsChanged();
    fetchFileTags();
}

void FileTagModel::fetchFileTags()
{
    if (!_account || _serverRelativePath.isEmpty()) {
        qCWarning(lcFileTagModel) << "Cannot fetch filetags as account is null, or server relative path is empty";
        return;
    }
    qCDebug(lcFileTagModel) << "Starting fetch of filetags for file at:" << _serverRelativePath;
    auto job = new PropfindJob(_account, _serverRelativePath, this);
    job->setProperties({ QByteArray(bmNamespaceUri) + ":tags", QByteArray(bmNamespaceUri) + ":system-tags" });
    connect(job, &PropfindJob::result, this, &FileTagModel::processFileTagRequestFinished);
    connect(job, &PropfindJob::finishedWithError, this, &FileTagModel::processFileTagRequestFinishedWithError);
    job->start();
}

void FileTagModel::processFileTagRequestFinished(const QVariantMap &result)
{
    // An empty result leaves the present list untouched.
    if (result.isEmpty()) {
        qCDebug(lcFileTagModel) << "File tag fetch request finished successfully, but received empty results..." << _serverRelativePath;
        return;
    }
    qCDebug(lcFileTagModel) << "File tag fetch request finished successfully, processing results..." << _serverRelativePath;
    beginResetModel();
    _tags.clear();
    const auto tags = result.value(QStringLiteral("tags")).toStringList();
    QStringList systemTags;
    // System tags arrive as a list of maps, each with its name under "tag", unlike the plain
    // strings of "tags".
    for (const auto &entry : result.value(QStringLiteral("system-tags")).toList()) {
        systemTags.append(entry.toMap().value(QStringLiteral("tag")).toString());
    }
    _tags = tags + systemTags;
    endResetModel();
    emit totalTagsChanged();
    updateOverflowTagsString();
}

void FileTagModel::processFileTagRequestFinishedWithError()
{
    qCWarning(lcFileTagModel) << "File tag fetch request job ended with error.";
}

}
