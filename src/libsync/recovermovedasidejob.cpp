#include "recovermovedasidejob.h"

#include "account.h"
#include "davpropertyname.h"
#include "movejob.h"
#include "propfindjob.h"
#include "syncjournalfilerecord.h"
#include "utility.h"

#include <algorithm>

#include <QDir>
#include <QLoggingCategory>
#include <QNetworkReply>

namespace VRN {

Q_LOGGING_CATEGORY(lcRecoverMovedAside, "brightmere.sync.recovermovedaside", QtInfoMsg)

RecoverMovedAsideJob::RecoverMovedAsideJob(AccountPtr account, SyncJournalDb *journal, const QString &remotePath, QObject *parent)
    : QObject(parent)
    , _account(std::move(account))
    , _journal(journal)
    , _remotePath(Utility::trailingSlashPath(remotePath))
{
}

RecoverMovedAsideJob::~RecoverMovedAsideJob() = default;

void RecoverMovedAsideJob::start()
{
    bool ok = false;
    _infos = _journal->movedAsideInfos(&ok);
    if (!ok) {
        emit aborted(tr("Unable to read the moves of an earlier run from the local database"), ErrorCategory::General);
        deleteLater();
        return;
    }
    moveNext();
}

void RecoverMovedAsideJob::moveNext()
{
    if (_infos.isEmpty()) {
        // The records and the notes of the moves change at once: a run cut
        // off in between would leave an entry's records nowhere, and the
        // next run would take it for new here and gone there.
        _journal->commitIfNeededAndStartNewTransaction(QStringLiteral("Moving back"));
        if (!relocateRecords() || !dropPlacedInfos()) {
            _journal->rollbackIfInTransaction(QStringLiteral("Moving back"));
            emit aborted(tr("Error writing metadata to the database"), ErrorCategory::General);
            deleteLater();
            return;
        }
        _journal->commitIfInTransaction(QStringLiteral("Moved back"));
        done();
        return;
    }
    const auto &info = _infos.first();
    const auto *folder = placedFolderAbove(info._origin);
    if (folder && folder->second == placeNow(folder->first._aside, folder->first._origin)) {
        // Its folder stays at its temporary name until its own move: this
        // entry, which the next run would move aside again for that move,
        // stays at its own inside.
        qCInfo(lcRecoverMovedAside) << info._aside << "stays in" << folder->second;
        place(placeNow(info._aside));
        return;
    }
    moveTo(placeNow(info._origin));
}

const QPair<SyncJournalDb::MovedAsideInfo, QString> *RecoverMovedAsideJob::placedFolderAbove(const QString &path) const
{
    // The deepest: the infos go by name, a folder's before those inside.
    const QPair<SyncJournalDb::MovedAsideInfo, QString> *above = nullptr;
    for (const auto &placed : _placed) {
        if (path.startsWith(placed.first._origin + QLatin1Char('/')) && (!above || placed.first._origin.size() > above->first._origin.size())) {
            above = &placed;
        }
    }
    return above;
}

QString RecoverMovedAsideJob::placeNow(const QString &path, const QString &origin) const
{
    // The temporary names of entries inside a folder moved aside were taken
    // before the folder went: they went along with it.
    const auto *folder = placedFolderAbove(origin.isEmpty() ? path : origin);
    return folder && path.startsWith(folder->first._origin + QLatin1Char('/')) ? folder->second + path.mid(folder->first._origin.size())
                                                                               : path;
}

void RecoverMovedAsideJob::moveTo(const QString &destination)
{
    const auto &info = _infos.first();
    _destination = destination;
    const QString aside = placeNow(info._aside);
    qCInfo(lcRecoverMovedAside) << "Moving" << aside << "to" << destination << "on the server";
    const QUrl source = Utility::concatUrlPath(_account->davUrl(), _remotePath + aside);
    const QString target = QDir::cleanPath(_account->davUrl().path(QUrl::FullyDecoded) + _remotePath + destination);
    // Never over anything: what took the place stays.
    _job = new MoveJob(_account, source, target, { { QByteArrayLiteral("Overwrite"), QByteArrayLiteral("F") } }, this);
    connect(_job.data(), &MoveJob::finishedSignal, this, &RecoverMovedAsideJob::slotMoveFinished);
    _job->start();
}

void RecoverMovedAsideJob::slotMoveFinished()
{
    const auto info = _infos.first();
    auto *reply = _job->reply();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 0 || status >= 500) {
        qCWarning(lcRecoverMovedAside) << "Could not move" << info._aside << "back:" << status << _job->errorString();
        emit aborted(tr("\"%1\" could not be moved back on the server: %2").arg(info._aside, _job->errorString()), ErrorCategory::Network);
        deleteLater();
        return;
    }

    QString placedAt;
    if (status == 201) {
        placedAt = _destination;
    } else if (status == 412 && _destination == placeNow(info._origin) && !info._target.isEmpty() && info._target != info._origin) {
        // Another entry took its old place: it goes where it was going.
        moveTo(info._target);
        return;
    } else if (status == 404) {
        checkOrigin();
        return;
    } else {
        // Both places are taken, or the server refuses: it stays, and syncs
        // under this name.
        qCWarning(lcRecoverMovedAside) << "Could not move" << info._aside << "back:" << status << _job->errorString();
        placedAt = placeNow(info._aside);
    }
    place(placedAt);
}

void RecoverMovedAsideJob::checkOrigin()
{
    const auto &info = _infos.first();
    _check = new PropfindJob(_account, _remotePath + placeNow(info._origin), this);
    _check->setProperties({ QByteArray(hfNamespaceUri) + ":id" });
    connect(_check.data(), &PropfindJob::result, this, &RecoverMovedAsideJob::slotOriginChecked);
    connect(_check.data(), &PropfindJob::finishedWithError, this, &RecoverMovedAsideJob::slotOriginCheckFailed);
    _check->start();
}

void RecoverMovedAsideJob::slotOriginChecked(const QVariantMap &values)
{
    const auto &info = _infos.first();
    if (!info._fileId.isEmpty() && values.value(QStringLiteral("id")).toByteArray() == info._fileId) {
        // The move aside never happened (the server refused it), or it
        // came back: the records stay with it.
        qCInfo(lcRecoverMovedAside) << info._aside << "is gone, and" << placeNow(info._origin) << "still holds its entry";
        place(placeNow(info._origin));
        return;
    }
    // It went on before the run ended, or another client moved it: it is
    // where the run sent it, or the next run finds it by its file id.
    place(info._target);
}

void RecoverMovedAsideJob::slotOriginCheckFailed(QNetworkReply *reply)
{
    const auto &info = _infos.first();
    const int status = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    if (status == 0 || status >= 500) {
        qCWarning(lcRecoverMovedAside) << "Could not look at" << info._origin << ":" << status;
        emit aborted(tr("\"%1\" could not be looked at on the server: %2").arg(info._origin, _check->errorString()), ErrorCategory::Network);
        deleteLater();
        return;
    }
    place(info._target);
}

void RecoverMovedAsideJob::place(const QString &placedAt)
{
    _placed.append({ _infos.first(), placedAt });
    _infos.removeFirst();
    moveNext();
}

bool RecoverMovedAsideJob::relocateRecords()
{
    // Where the journal has each entry (a file's record went to the
    // temporary name, a folder's stayed) and where it goes.
    struct Relocation
    {
        QString from;
        QString to;
        QList<SyncJournalFileRecord> records;
    };
    QList<Relocation> relocations;
    // Where the records of each entry are, by its old place.
    QHash<QString, QString> recordsAt;
    for (const auto &[info, placedAt] : std::as_const(_placed)) {
        QStringList places { info._aside, info._origin };
        // Inside a folder moved aside, below where that folder's are.
        if (const auto *folder = placedFolderAbove(info._origin); folder && recordsAt.contains(folder->first._origin)) {
            const QString folderRecords = recordsAt.value(folder->first._origin);
            for (const auto &path : { info._aside, info._origin }) {
                if (path.startsWith(folder->first._origin + QLatin1Char('/'))) {
                    places.append(folderRecords + path.mid(folder->first._origin.size()));
                }
            }
        }
        QString from;
        SyncJournalFileRecord record;
        for (const auto &path : std::as_const(places)) {
            if (!_journal->getFileRecord(path, &record)) {
                return false;
            }
            if (record.isValid() && record._fileId == info._fileId) {
                from = path;
                break;
            }
        }
        if (!from.isEmpty()) {
            recordsAt.insert(info._origin, from);
        }
        if (from.isEmpty() || from == placedAt) {
            continue;
        }
        Relocation relocation { from, placedAt, { record } };
        if (!_journal->getFilesBelowPath(from.toUtf8(), [&](const SyncJournalFileRecord &record) { relocation.records.append(record); })) {
            return false;
        }
        relocations.append(relocation);
    }

    const auto isBelow = [](const QString &path, const QString &folder) {
        return path == folder || path.startsWith(folder + QLatin1Char('/'));
    };
    // The records of an entry inside a folder that moves too go where that
    // entry goes.
    for (auto &relocation : relocations) {
        for (const auto &inside : std::as_const(relocations)) {
            if (inside.from.size() > relocation.from.size() && isBelow(inside.from, relocation.from)) {
                relocation.records.removeIf([&](const SyncJournalFileRecord &record) { return isBelow(record.path(), inside.from); });
            }
        }
    }
    const auto movesAway = [&](const QString &path) {
        return std::any_of(relocations.cbegin(), relocations.cend(), [&](const Relocation &r) { return isBelow(path, r.from); });
    };
    // Never over the record of an entry that stays where it is.
    for (auto it = relocations.begin(); it != relocations.end();) {
        SyncJournalFileRecord there;
        if (!_journal->getFileRecord(it->to, &there)) {
            return false;
        }
        bool free = !there.isValid() || movesAway(it->to);
        if (!_journal->getFilesBelowPath(it->to.toUtf8(), [&](const SyncJournalFileRecord &record) {
                free = free && movesAway(record.path());
            })) {
            return false;
        }
        if (!free) {
            qCWarning(lcRecoverMovedAside) << "The records at" << it->from << "stay: records of other entries are at" << it->to;
            it = relocations.erase(it);
        } else {
            ++it;
        }
    }

    for (const auto &relocation : std::as_const(relocations)) {
        if (!_journal->deleteFileRecord(relocation.from, true)) {
            return false;
        }
    }
    for (const auto &relocation : std::as_const(relocations)) {
        qCInfo(lcRecoverMovedAside) << "The records at" << relocation.from << "go to" << relocation.to;
        for (auto record : relocation.records) {
            record._path = (relocation.to + record.path().mid(relocation.from.size())).toUtf8();
            if (record.isDirectory()) {
                // Listed again by the next run.
                record._etag = QByteArrayLiteral("_invalid_");
            }
            if (!_journal->setFileRecord(record)) {
                return false;
            }
        }
    }
    return true;
}

bool RecoverMovedAsideJob::dropPlacedInfos()
{
    return std::all_of(_placed.cbegin(), _placed.cend(),
        [this](const QPair<SyncJournalDb::MovedAsideInfo, QString> &placed) { return _journal->deleteMovedAsideInfo(placed.first._aside); });
}

void RecoverMovedAsideJob::done()
{
    emit finished();
    deleteLater();
}

}
