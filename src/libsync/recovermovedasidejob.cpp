#include "recovermovedasidejob.h"

#include "account.h"
#include "davpropertyname.h"
#include "movejob.h"
#include "propfindjob.h"
#include "syncjournalfilerecord.h"
#include "utility.h"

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
        if (!relocateRecords()) {
            emit aborted(tr("Error writing metadata to the database"), ErrorCategory::General);
            deleteLater();
            return;
        }
        for (const auto &placed : std::as_const(_placed)) {
            if (!_journal->deleteMovedAsideInfo(placed.first._aside)) {
                emit aborted(tr("Error writing metadata to the database"), ErrorCategory::General);
                deleteLater();
                return;
            }
        }
        _journal->commitIfInTransaction(QStringLiteral("Moved back"));
        done();
        return;
    }
    moveTo(_infos.first()._origin);
}

void RecoverMovedAsideJob::moveTo(const QString &destination)
{
    const auto &info = _infos.first();
    _destination = destination;
    qCInfo(lcRecoverMovedAside) << "Moving" << info._aside << "to" << destination << "on the server";
    const QUrl source = Utility::concatUrlPath(_account->davUrl(), _remotePath + info._aside);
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
    } else if (status == 412 && _destination == info._origin && !info._target.isEmpty() && info._target != info._origin) {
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
        placedAt = info._aside;
    }
    place(placedAt);
}

void RecoverMovedAsideJob::checkOrigin()
{
    const auto &info = _infos.first();
    _check = new PropfindJob(_account, _remotePath + info._origin, this);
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
        qCInfo(lcRecoverMovedAside) << info._aside << "is gone, and" << info._origin << "still holds its entry";
        place(info._origin);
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
    for (const auto &[info, placedAt] : std::as_const(_placed)) {
        QString from;
        SyncJournalFileRecord record;
        for (const auto &path : { info._aside, info._origin }) {
            if (!_journal->getFileRecord(path, &record)) {
                return false;
            }
            if (record.isValid() && record._fileId == info._fileId) {
                from = path;
                break;
            }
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

void RecoverMovedAsideJob::done()
{
    emit finished();
    deleteLater();
}

}
