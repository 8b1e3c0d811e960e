/*
 * Appends a record of each sync run to a log file named from a hash of the folder path. start()
 * opens the file, logItem() and logLap() write to it, and finish() closes it. While _file is null,
 * because no run is open or opening failed, the writing methods do nothing.
 */
#include "syncrunfilelog.h"

#include "configfile.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>

namespace VRN {

namespace {
    // A log grows without bound otherwise; the previous one is kept beside it.
    constexpr qint64 maxLogSize = 1024 * 1024;
}

SyncRunFileLog::SyncRunFileLog() = default;
// _out is declared after _file and so destroyed first, while the file it may still flush to
// exists.
SyncRunFileLog::~SyncRunFileLog() = default;

QString SyncRunFileLog::logFilePath(const QString &folderPath)
{
    // Kept out of the sync folder so that the log itself is never synced.
    const auto hash = QCryptographicHash::hash(folderPath.toUtf8(), QCryptographicHash::Sha1).toHex().left(12);
    return ConfigFile().configPath() + QStringLiteral("logs/") + QString::fromLatin1(hash) + QStringLiteral("_sync.log");
}

void SyncRunFileLog::start(const QString &folderPath)
{
    const auto path = logFilePath(folderPath);
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Checked only at a start, so one run may pass the limit.
    if (QFileInfo(path).size() > maxLogSize) {
        // QFile::rename() does not overwrite, so the older copy has to go first.
        QFile::remove(path + QStringLiteral(".1"));
        QFile::rename(path, path + QStringLiteral(".1"));
    }
    _file = std::make_unique<QFile>(path);
    if (!_file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        _file.reset();
        return;
    }
    _out.setDevice(_file.get());
    _out << "#=#=#=# Syncrun started " << QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs) << " for " << folderPath << '\n';
    _totalDuration.start();
    _lapDuration.start();
}

void SyncRunFileLog::logItem(const SyncFileItem &item)
{
    if (!_file) {
        return;
    }
    _out << QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs) << '|' << item.destination() << '|' << int(item._instruction) << '|'
         << int(item._direction) << '|' << int(item._status) << '|' << item._httpErrorCode << '|' << item._size << '|' << item._errorString << '\n';
}

void SyncRunFileLog::logLap(const QString &name)
{
    if (!_file) {
        return;
    }
    // restart() returns the time since the last lap and begins the next: laps ending at 200 and
    // 500 ms print 200, then 300 with a total of 500.
    _out << "#=#=#=#=# " << name << ' ' << QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs) << " ("
         << _lapDuration.restart() << " msec, total " << _totalDuration.elapsed() << " msec)\n";
}

void SyncRunFileLog::finish()
{
    if (!_file) {
        return;
    }
    _out << "#=#=#=# Syncrun finished " << QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs) << " ("
         << _totalDuration.elapsed() << " msec)\n";
    _out.flush();
    // The stream keeps a plain pointer to the file, so it is detached before the file is
    // destroyed.
    _out.setDevice(nullptr);
    _file.reset();
}

}
