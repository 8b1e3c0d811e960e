/*
 * Combines two sources for one path: name, size and age come from the file system, the lock and
 * the path for the tags from the sync journal. setLocalPath is the entry point; later the file
 * watcher calls refreshFileDetails, which reads the disk data again but not the journal. Two
 * timers renew the texts while the file stays unchanged, one for the lock and one for the age.
 */
#include "filedetails.h"

#include "account.h"
#include "app/accountstate.h"
#include "capabilities.h"
#include "filedetails/filetagmodel.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "syncjournaldb.h"
#include "vfs.h"

#include <QDateTime>
#include <QLoggingCategory>

namespace VRN {

Q_LOGGING_CATEGORY(lcFileDetails, "brightmere.gui.filedetails", QtInfoMsg)

FileDetails::FileDetails(QObject *parent)
    : QObject(parent)
{
    _filelockStateUpdateTimer.setInterval(6000);
    _filelockStateUpdateTimer.setSingleShot(false);
    connect(&_filelockStateUpdateTimer, &QTimer::timeout, this, &FileDetails::updateLockExpireString);
    // Single-shot because the wait differs each time: the handler announces the text, then
    // computes the next delay from the file's current age.
    _ageUpdateTimer.setSingleShot(true);
    connect(&_ageUpdateTimer, &QTimer::timeout, this, [this] {
        emit lastChangedStringChanged();
        scheduleAgeUpdate();
    });
    connect(this, &FileDetails::fileChanged, this, &FileDetails::lastChangedStringChanged);
}

FileDetails::~FileDetails() = default;

void FileDetails::setLocalPath(const QString &localPath)
{
    if (localPath.isEmpty()) {
        return;
    }
    // The old path must leave the watcher before _localPath is overwritten, or it would stay
    // watched. On the first call there is none to remove.
    if (!_localPath.isEmpty()) {
        _fileWatcher.removePath(_localPath);
    }
    // One connection at a time, so a change refreshes once.
    disconnect(&_fileWatcher, &QFileSystemWatcher::fileChanged, this, &FileDetails::refreshFileDetails);

    _localPath = localPath;
    _fileInfo = QFileInfo(localPath);
    scheduleAgeUpdate();
    emit localPathChanged();
    emit isFolderChanged();

    _fileWatcher.addPath(localPath);
    connect(&_fileWatcher, &QFileSystemWatcher::fileChanged, this, &FileDetails::refreshFileDetails);

    _folder = FolderMan::instance()->folderForPath(_localPath);
    if (!_folder) {
        qCWarning(lcFileDetails) << "No folder found for path:" << _localPath << "will not load file details.";
        return;
    }
    const auto relativePath = _localPath.mid(_folder->cleanPath().size() + 1);
    // Starts from an empty record, so that a failed lookup does not leave the previous file's lock
    // and path in place.
    _fileRecord = SyncJournalFileRecord();
    if (!_folder->journalDb()->getFileRecord(relativePath, &_fileRecord)) {
        qCWarning(lcFileDetails) << "Invalid file record for path:" << _localPath << "will not load file details.";
    }
    _filelockState = _fileRecord._lockstate;
    updateLockExpireString();

    const auto accountState = _folder->accountState();
    if (!accountState) {
        qCWarning(lcFileDetails) << "No account state found for path:" << _localPath << "will not correctly load file details.";
        return;
    }
    const auto account = accountState->account();
    if (!account) {
        qCWarning(lcFileDetails) << "No account found for path:" << _localPath << "will not correctly load file details.";
        return;
    }
    _sharingAvailable = account->capabilities().shareAPI();
    updateFileTagModel();
    // Comes after the sharing flag is set, because sharingAvailable is announced by this signal
    // too.
    emit fileChanged();
}

void FileDetails::refreshFileDetails()
{
    // QFileInfo caches what it has read; without this, size and time would stay as they were
    // before the change.
    _fileInfo.refresh();
    scheduleAgeUpdate();
    emit fileChanged();
}

QString FileDetails::name() const
{
    return _fileInfo.fileName();
}

QString FileDetails::sizeString() const
{
    return _locale.formattedDataSize(_fileInfo.size(), 2, QLocale::DataSizeIecFormat);
}

QString FileDetails::lastChangedString() const
{
    const auto modified = _fileInfo.lastModified();
    const qint64 seconds = modified.isValid() ? modified.secsTo(QDateTime::currentDateTime()) : 0;
    return ageText(seconds);
}

// Each bound is the last second before the next unit, and the division drops the remainder: 5400
// seconds give 1 hour, 31103999 give 11 months and 31104000 give 1 year. The number passed to tr
// selects the plural form, while arg fills in %1.
QString FileDetails::ageText(qint64 seconds)
{
    if (seconds <= 59) {
        return tr("%1 second(s) ago", "seconds elapsed since file last modified", int(seconds)).arg(seconds);
    }
    if (seconds <= 3599) {
        return tr("%1 minute(s) ago", "minutes elapsed since file last modified", int(seconds / 60)).arg(seconds / 60);
    }
    if (seconds <= 86399) {
        return tr("%1 hour(s) ago", "hours elapsed since file last modified", int(seconds / 3600)).arg(seconds / 3600);
    }
    if (seconds <= 2591999) {
        return tr("%1 day(s) ago", "days elapsed since file last modified", int(seconds / 86400)).arg(seconds / 86400);
    }
    if (seconds <= 31103999) {
        return tr("%1 month(s) ago", "months elapsed since file last modified", int(seconds / 2592000)).arg(seconds / 2592000);
    }
    return tr("%1 year(s) ago", "years elapsed since file last modified", int(seconds / 31104000)).arg(seconds / 31104000);
}

int FileDetails::msecsUntilAgeTextChanges(qint64 ageMsecs)
{
    constexpr qint64 second = 1000;
    constexpr qint64 minute = 60 * second;
    constexpr qint64 hour = 60 * minute;
    constexpr qint64 day = 24 * hour;
    if (ageMsecs < 0) {
        return int(second);
    }
    // The unit is the one the text counts in, with a day standing in for months and years. At
    // 90500 ms it is a minute, of which 30500 ms have passed, so the wait is 60000 - 30500 + 10 =
    // 29510 ms. At 25 hours, 23 hours remain of the day, cut to one hour.
    const auto unit = ageMsecs < minute ? second : ageMsecs < hour ? minute : ageMsecs < day ? hour : day;
    // A little past the turn, so that the text read then is the new one;
    // days and longer are looked at again hourly.
    return int(std::min(unit - ageMsecs % unit + 10, hour));
}

void FileDetails::scheduleAgeUpdate()
{
    const auto modified = _fileInfo.lastModified();
    if (!modified.isValid()) {
        _ageUpdateTimer.stop();
        return;
    }
    _ageUpdateTimer.start(msecsUntilAgeTextChanges(modified.msecsTo(QDateTime::currentDateTime())));
}

QString FileDetails::iconUrl() const
{
    return QStringLiteral("image://tray-image-provider/:/fileicon") + _localPath;
}

bool FileDetails::isFolder() const
{
    return _fileInfo.isDir();
}

QString FileDetails::lockText(const QString &owner, qint64 secondsLeft)
{
    // Rounds down: 119 seconds left read as 1 minute, 59 as 0, and an expired lock stays at 0
    // instead of going negative.
    const int minutes = secondsLeft > 0 ? int(secondsLeft / 60) : 0;
    return tr("Locked by %1 - Expires in %2 minute(s)", "remaining time before lock expires", minutes).arg(owner, QString::number(minutes));
}

void FileDetails::updateLockExpireString()
{
    QString text;
    if (_filelockState._locked) {
        if (!_filelockStateUpdateTimer.isActive()) {
            _filelockStateUpdateTimer.start();
        }
        const auto expiry = QDateTime::fromSecsSinceEpoch(_filelockState._lockTime + _filelockState._lockTimeout);
        text = lockText(_filelockState._lockOwnerDisplayName, QDateTime::currentDateTime().secsTo(expiry));
    } else {
        _filelockStateUpdateTimer.stop();
    }
    _lockExpireString = text;
    emit lockExpireStringChanged();
}

void FileDetails::updateFileTagModel()
{
    if (!_folder || !_folder->accountState()) {
        return;
    }
    auto path = _folder->remotePathTrailingSlash() + _fileRecord.path();
    // A suffix placeholder carries an ending that exists only locally; it is cut off so that the
    // path names the file on the server.
    if (_fileRecord.isVirtualFile() && _folder->vfs().mode() == Vfs::WithSuffix) {
        const auto suffix = _folder->vfs().fileSuffix();
        if (!suffix.isEmpty() && path.endsWith(suffix)) {
            path.chop(suffix.size());
        }
    }
    // Assigning destroys the previous model, so a pointer taken from fileTagModel() earlier is no
    // longer valid; the signal tells its users to read the new one.
    _fileTagModel = std::make_unique<FileTagModel>(path, _folder->accountState()->account());
    emit fileTagModelChanged();
}

}
