/*
 * Points the inherited activity list at a single file. A new path or account state runs load,
 * which finds the sync folder, looks the path up in its journal for the server's numeric id and
 * then has the base class refresh. startFetchJob builds its request from that stored id, so load
 * must settle the id before a fetch.
 */
#include "fileactivitylistmodel.h"

#include "app/accountstate.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "jsonapijob.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"

#include <QLoggingCategory>
#include <QUrlQuery>

namespace VRN {

Q_LOGGING_CATEGORY(lcFileActivityListModel, "brightmere.gui.fileactivitylistmodel", QtInfoMsg)

FileActivityListModel::FileActivityListModel(QObject *parent)
    : ActivityListModel(nullptr, parent)
{
    setDisplayActions(false);
    // Path and account state may arrive in either order: load returns early while one is missing,
    // and the arrival of the other runs it again.
    connect(this, &ActivityListModel::accountStateChanged, this, &FileActivityListModel::load);
}

void FileActivityListModel::setLocalPath(const QString &localPath)
{
    if (localPath == _localPath) {
        return;
    }
    _localPath = localPath;
    emit localPathChanged();
    load();
}

void FileActivityListModel::load()
{
    if (!accountState() || _localPath.isEmpty() || currentlyFetching()) {
        return;
    }
    const auto folder = FolderMan::instance()->folderForPath(_localPath);
    if (!folder) {
        qCWarning(lcFileActivityListModel) << "Invalid folder for localPath:" << _localPath << "will not load activity list model.";
        return;
    }
    // Journal paths are relative to the sync folder, and the extra 1 skips the slash: with
    // /data/sync, 10 characters long, /data/sync/docs/a.txt becomes docs/a.txt.
    const auto relativePath = _localPath.mid(folder->cleanPath().size() + 1);
    SyncJournalFileRecord record;
    if (!folder->journalDb()->getFileRecord(relativePath, &record) || !record.isValid()) {
        qCWarning(lcFileActivityListModel) << "Invalid file record for path:" << _localPath << "will not load activity list model.";
        // The id of another path must never be asked for under this one.
        _fileId = -1;
        return;
    }
    bool ok = false;
    const auto id = record.numericFileId().toLongLong(&ok);
    _fileId = ok ? id : 0;
    slotRefreshActivity();
}

void FileActivityListModel::startFetchJob()
{
    // An id of -1 belongs to no file, so nothing is sent for it.
    if (!accountState() || !accountState()->isConnected() || _fileId == -1) {
        return;
    }
    setAndRefreshCurrentlyFetching(true);
    auto job = new JsonApiJob(accountState()->account(), QStringLiteral("ocs/v2.php/apps/activity/api/v2/activity/filter"), this);
    connect(job, &JsonApiJob::jsonReceived, this, &FileActivityListModel::activitiesReceived);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("sort"), QStringLiteral("asc"));
    query.addQueryItem(QStringLiteral("object_type"), QStringLiteral("files"));
    query.addQueryItem(QStringLiteral("object_id"), QString::number(_fileId));
    job->addQueryParams(query);
    setDoneFetching(true);
    setHideOldActivities(true);
    job->start();
}

}
