/*
 * Downloads the server's version of one file into a temporary file beside it and turns that into a
 * conflict copy recorded in the journal. start() opens the file and launches the GET, whose end
 * leads to slotGetFinished(). There the version is dropped if it has the recorded checksum, or
 * renamed to its conflict name. Failures go through fail(), so the outcome arrives as finished(),
 * with the getters already filled in.
 */
#include "saveserverversionjob.h"

#include "account.h"
#include "capabilities.h"
#include "checksums.h"
#include "conflictrecord.h"
#include "filesystem.h"
#include "getfilejob.h"
#include "harrowfieldpropagator.h"
#include "propagatedownload.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QLoggingCategory>
#include <QNetworkReply>

namespace VRN {

Q_LOGGING_CATEGORY(lcSaveServerVersion, "brightmere.sync.propagator.saveserverversion", QtInfoMsg)

SaveServerVersionJob::SaveServerVersionJob(HarrowfieldPropagator *propagator, const QString &path, const SyncJournalFileRecord &base,
    QObject *parent)
    : QObject(parent)
    , _propagator(propagator)
    , _path(path)
    , _base(base)
{
}

SaveServerVersionJob::~SaveServerVersionJob()
{
    // Still open means that slotGetFinished() did not run: what was downloaded so far is of no use
    // and goes.
    if (_file.isOpen()) {
        _file.close();
        FileSystem::remove(_file.fileName());
    }
}

void SaveServerVersionJob::start()
{
    _file.setFileName(_propagator->fullLocalPath(createDownloadTmpFileName(_path)));
    emit _propagator->touchedFile(_file.fileName());
    // NewOnly fails if the name is taken, so no existing file is overwritten.
    if (!_file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        fail(tr("Could not keep the server's version of \"%1\": %2").arg(_path, _file.errorString()));
        return;
    }
    qCInfo(lcSaveServerVersion) << "Saving the server's version of" << _path << "before it is replaced";
    _job = new GETFileJob(_propagator->account(), _propagator->fullRemotePath(_path), &_file, {}, {}, 0, this);
    // A version alike the recorded one (only its ETag changed) needs no copy.
    QByteArray type;
    QByteArray checksum;
    if (parseChecksumHeader(_base._checksumHeader, &type, &checksum)) {
        // Computed with the record's own type, since the two headers are compared as a whole
        // later.
        _job->setComputeChecksum(type);
    }
    connect(_job.data(), &GETFileJob::finishedSignal, this, &SaveServerVersionJob::slotGetFinished);
    _job->start();
}

void SaveServerVersionJob::abort()
{
    if (_job && _job->reply()) {
        _job->reply()->abort();
    }
}

void SaveServerVersionJob::slotGetFinished()
{
    const QString tmpPath = _file.fileName();
    // Closing writes out buffered data before the file is compared or renamed, and tells the
    // destructor to leave it alone.
    _file.close();
    auto *reply = _job->reply();
    if (!reply || reply->error() != QNetworkReply::NoError || _job->errorStatus() != SyncFileItem::NoStatus || _job->etag().isEmpty()) {
        FileSystem::remove(tmpPath);
        fail(tr("Could not keep the server's version of \"%1\": %2").arg(_path, _job->errorString()));
        return;
    }
    // Set before the early return below, so a caller gets the ETag even where no copy is made;
    // copyPath() is then empty.
    _etag = _job->etag();
    if (!_job->computedChecksum().isEmpty() && makeChecksumHeader(_job->computedChecksumType(), _job->computedChecksum()) == _base._checksumHeader) {
        qCInfo(lcSaveServerVersion) << "The server's version of" << _path << "has the recorded content: no copy";
        FileSystem::remove(tmpPath);
        emit finished(true);
        return;
    }
    if (_job->lastModified() > 0) {
        FileSystem::setModTime(tmpPath, _job->lastModified());
    }

    const QString user = _propagator->account()->capabilities().uploadConflictFiles() ? _propagator->account()->davDisplayName() : QString();
    // The server's time, where known, lets a repeated run arrive at the same name and find its
    // earlier copy; the current time would differ.
    const auto when = _job->lastModified() > 0 ? Utility::qDateTimeFromTime_t(_job->lastModified()) : QDateTime::currentDateTimeUtc();
    _copyPath = Utility::makeConflictFileName(_path, when, user);
    const QString copy = _propagator->fullLocalPath(_copyPath);
    emit _propagator->touchedFile(copy);
    QString error;
    if (FileSystem::fileExists(copy) && FileSystem::fileEquals(tmpPath, copy)) {
        // A run cut short (the program killed) made this very copy before
        // it could record it: it is kept already.
        FileSystem::remove(tmpPath);
    } else if (FileSystem::fileExists(copy) || !FileSystem::rename(tmpPath, copy, &error)) {
        // Never over anything: a copy of that name is someone's content too.
        FileSystem::remove(tmpPath);
        // An empty error means that no rename was tried, because another file has the name.
        fail(tr("Could not keep the server's version of \"%1\" at \"%2\": %3").arg(_path, _copyPath, error.isEmpty() ? tr("it exists") : error));
        return;
    }
    qCInfo(lcSaveServerVersion) << "The server's version" << _job->etag() << "of" << _path << "is at" << _copyPath;

    ConflictRecord record;
    record._path = _copyPath.toUtf8();
    record._baseFileId = _base._fileId;
    // The base is the version last synced, so this is the record's ETag and not the one just
    // downloaded.
    record._baseEtag = _base._etag;
    record._baseModtime = _base._modtime;
    record._initialBasePath = _path.toUtf8();
    _propagator->_journal->setConflictRecord(record);

    emit finished(true);
}

void SaveServerVersionJob::fail(const QString &error)
{
    qCWarning(lcSaveServerVersion) << error;
    // Stored before the signal, so that a connected slot can read errorString().
    _errorString = error;
    emit finished(false);
}

}
