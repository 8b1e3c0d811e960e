/*
 * Works through the poll records read from the journal at construction, one PollJob at a time:
 * start() takes the first record, and slotPollFinished() handles the result and calls start()
 * again until the list is empty. An ordinary error is logged and skipped, while a fatal one or a
 * failed metadata write emits aborted and ends the chain. The object calls deleteLater() on
 * itself, so it must live on the heap.
 */
#include "cleanuppollsjob.h"

#include "account.h"
#include "asserts.h"
#include "harrowfieldpropagator.h"
#include "polljob.h"
#include "utility.h"
#include "vfs.h"

#include <QLoggingCategory>

namespace VRN {

Q_LOGGING_CATEGORY(lcCleanupPolls, "brightmere.sync.propagator.cleanuppolls", QtInfoMsg)

CleanupPollsJob::CleanupPollsJob(AccountPtr account, SyncJournalDb *journal, const QString &localPath, const QSharedPointer<Vfs> &vfs,
    QObject *parent)
    : QObject(parent)
    , _pollInfos(journal->getPollInfos())
    , _account(std::move(account))
    , _journal(journal)
    , _localPath(Utility::trailingSlashPath(localPath))
    , _vfs(vfs)
{
}

CleanupPollsJob::~CleanupPollsJob() = default;

void CleanupPollsJob::start()
{
    if (_pollInfos.empty()) {
        emit finished();
        deleteLater();
        return;
    }

    const auto info = _pollInfos.first();
    // Taken off the list before its job runs, so the chain moves on even when this file fails.
    _pollInfos.pop_front();
    auto item = SyncFileItemPtr::create();
    item->_file = info._file;
    item->_modtime = info._modtime;
    item->_size = info._fileSize;
    auto *job = new PollJob(_account, info._url, item, _journal, _localPath, this);
    connect(job, &PollJob::finishedSignal, this, &CleanupPollsJob::slotPollFinished);
    job->start();
}

void CleanupPollsJob::slotPollFinished()
{
    auto *job = qobject_cast<PollJob *>(sender());
    ASSERT(job);
    if (!job) {
        return;
    }
    const auto &item = job->item();
    if (item->_status == SyncFileItem::FatalError) {
        emit aborted(item->_errorString, ErrorCategory::General);
        deleteLater();
        return;
    }
    if (item->_status != SyncFileItem::Success) {
        qCWarning(lcCleanupPolls) << "There was an error with file " << item->_file << item->_errorString;
    } else {
        const auto result = HarrowfieldPropagator::staticUpdateMetadata(*item, _localPath, _vfs.data(), _journal, Vfs::AllMetadata);
        if (!result) {
            qCWarning(lcCleanupPolls) << "database error";
            item->_status = SyncFileItem::FatalError;
            item->_errorString = tr("Error writing metadata to the database");
            emit aborted(item->_errorString, ErrorCategory::General);
            deleteLater();
            return;
        }
        // Reached only once the metadata is stored; a failed write returns above and leaves the
        // upload record untouched.
        _journal->setUploadInfo(item->_file, SyncJournalDb::UploadInfo());
    }
    // Next entry.
    start();
}

}
