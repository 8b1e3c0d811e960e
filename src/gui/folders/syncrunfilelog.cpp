/*
 * Writes a text log of the sync runs of one folder, choosing a file that belongs to that folder
 * alone. start() picks, rotates and opens the file, logItem() and logStep() append lines, and
 * finish() writes the closing line and detaches the stream. Until the first start() the writing
 * calls do nothing. A log is recognised by its first line, which holds the folder's path.
 */
#include "syncrunfilelog.h"

#include "filesystem.h"
#include "syncfileitem.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QStandardPaths>

namespace VRN {

Q_LOGGING_CATEGORY(lcRunLog, "brightmere.gui.syncrunfilelog", QtInfoMsg)

namespace {
    QString nowUtc()
    {
        return QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    }

    // Names and server texts stay inside their field of one line: a line
    // break or a "|" in them would forge fields or whole lines.
    QString field(const QString &text)
    {
        QString escaped;
        escaped.reserve(text.size());
        // The backslash is escaped too, so that a real line break (\n) differs from a backslash
        // followed by an n (\\n). "a|b" becomes "a\|b" and a tab becomes "\x{9}".
        for (const auto c : text) {
            if (c == QLatin1Char('\\') || c == QLatin1Char('|')) {
                escaped += QLatin1Char('\\');
                escaped += c;
            } else if (c == QLatin1Char('\n')) {
                escaped += QLatin1String("\\n");
            } else if (c == QLatin1Char('\r')) {
                escaped += QLatin1String("\\r");
            } else if (c.unicode() < 0x20 || c == QChar(0x7f) || c == QChar::LineSeparator || c == QChar::ParagraphSeparator) {
                escaped += QStringLiteral("\\x{%1}").arg(c.unicode(), 0, 16);
            } else {
                escaped += c;
            }
        }
        return escaped;
    }

    QString field(const QByteArray &bytes)
    {
        return field(QString::fromUtf8(bytes));
    }

    // The folder's own name first; on a clash with another folder's log the
    // parents' names go in front, then "_1" is added again and again.
    QString chooseLogFile(const QString &logDir, const QString &folderPath)
    {
        const auto parts = folderPath.split(QLatin1Char('/'));
        const auto n = parts.size();
        // Expects a trailing slash: "/home/a/Sync/" splits into "", "home", "a", "Sync", "", so n
        // is 5 and parts.at(3) is "Sync". Without the slash the parent's name would be taken.
        QString baseName = n >= 2 ? parts.at(n - 2) : folderPath;
        const auto candidate = [&logDir](const QString &name) { return logDir + QLatin1Char('/') + name + QStringLiteral("_sync.log"); };
        auto path = candidate(baseName);
        // Ends at a free name or at a log whose first line is this folder's path. A log that
        // cannot be opened leaves firstLine empty and so counts as another folder's.
        for (qsizetype collisions = 1; FileSystem::fileExists(path); ++collisions) {
            QFile file(path);
            QString firstLine;
            if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
                firstLine = QString::fromUtf8(file.readLine());
                while (firstLine.endsWith(QLatin1Char('\n')) || firstLine.endsWith(QLatin1Char('\r'))) {
                    firstLine.chop(1);
                }
            } else {
                qCWarning(lcRunLog) << "error while opening the file" << path;
            }
            if (firstLine == folderPath) {
                break;
            }
            // With n = 5 the names tried after "Sync" are "a_Sync", "home_a_Sync" and
            // "_home_a_Sync"; the fourth clash finds no part left and gives "_home_a_Sync_1".
            if (collisions + 2 <= n) {
                baseName = parts.at(n - 2 - collisions) + QLatin1Char('_') + baseName;
            } else {
                baseName += QStringLiteral("_1");
            }
            path = candidate(baseName);
        }
        return path;
    }
}

SyncRunFileLog::SyncRunFileLog() = default;
SyncRunFileLog::~SyncRunFileLog() = default;

QString SyncRunFileLog::fileName() const
{
    return _logFile ? _logFile->fileName() : QString();
}

void SyncRunFileLog::start(const QString &folderPath)
{
    const auto logDir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (!QDir(logDir).exists()) {
        QDir().mkpath(logDir);
    }
    const auto path = chooseLogFile(logDir, folderPath);
    bool isNew = !FileSystem::fileExists(path);
    // A log of exactly the threshold size is still appended to. Only one older log is kept, and it
    // is removed first because QFile::rename() does not overwrite an existing file.
    if (!isNew && FileSystem::getSize(path) > rotationThreshold) {
        const auto rotated = path + QStringLiteral(".1");
        QFile::remove(rotated);
        QFile::rename(path, rotated);
        isNew = true;
    }

    // The stream holds a plain pointer to the old file, so it has to let go before the assignment
    // below destroys that file.
    _stream.setDevice(nullptr);
    _logFile = std::make_unique<QFile>(path);
    if (!_logFile->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        qCWarning(lcRunLog) << "error while opening the file" << path;
    }
    _stream.setDevice(_logFile.get());

    if (isNew) {
        // Written unescaped, because chooseLogFile() compares this line with the plain path to
        // recognise the log on the next run.
        _stream << folderPath << Qt::endl;
        _stream << "# timestamp | duration | file | instruction | dir | modtime | etag | size | fileId | status | errorString | "
                   "http result code | other size | other modtime | X-Request-ID"
                << Qt::endl;
        FileSystem::setFileHidden(path, true);
    }
    _runTimer.start();
    _stepTimer.start();
    _stream << "#=#=#=# Syncrun started " << nowUtc() << Qt::endl;
}

void SyncRunFileLog::logItem(const SyncFileItem &item)
{
    if (!_logFile || item._direction == SyncFileItem::None || item._instruction == DorvEnums::DORV_INSTRUCTION_IGNORE) {
        return;
    }
    static const QRegularExpression timeOfDay(QStringLiteral("(\\d\\d:\\d\\d:\\d\\d)"));
    auto timestamp = QString::fromLatin1(item._responseTimestamp);
    // A longer timestamp is cut down to its time of day, such as 08:49:37; one without such a part
    // is kept whole.
    if (timestamp.size() > 6) {
        const auto match = timeOfDay.match(timestamp);
        if (match.hasMatch()) {
            timestamp = match.captured(1);
        }
    }
    // A rename shows both names. The arrow is added after escaping, so each name is escaped by
    // itself.
    const auto file = item._instruction == DorvEnums::DORV_INSTRUCTION_RENAME
        ? field(item._file) + QStringLiteral(" -> ") + field(item._renameTarget)
        : field(item.destination());
    const QChar bar(QLatin1Char('|'));
    // The order has to match the header written by start(). The two bars in a row leave the
    // duration column empty.
    _stream << field(timestamp) << bar << bar << file << bar << int(item._instruction) << bar << int(item._direction) << bar
            << item._modtime << bar << field(item._etag) << bar << item._size << bar << field(item._fileId) << bar << int(item._status)
            << bar << field(item._errorString) << bar << item._httpErrorCode << bar << item._previousSize << bar << item._previousModtime
            << bar << field(item._requestId) << bar << Qt::endl;
}

void SyncRunFileLog::logStep(const QString &name)
{
    if (!_logFile) {
        return;
    }
    // restart() returns the time since the previous step, or since start(), and begins the next
    // one. Steps logged at 300 and 500 msec give 200 as the last step and 500 as the total.
    const auto lastStep = _stepTimer.restart();
    _stream << "#=#=#=#=# " << name << ' ' << nowUtc() << " (last step: " << lastStep << " msec, total: " << _runTimer.elapsed()
            << " msec)" << Qt::endl;
}

void SyncRunFileLog::finish()
{
    // A log that was never started has nothing to finish.
    if (!_logFile) {
        return;
    }
    _stream << "#=#=#=# Syncrun finished " << nowUtc() << " (last step: " << _stepTimer.elapsed() << " msec, total: "
            << _runTimer.elapsed() << " msec)" << Qt::endl;
    // Detaching flushes the stream, so it comes before close(). The QFile object stays, which lets
    // fileName() still name the log after the run.
    _stream.setDevice(nullptr);
    _logFile->close();
}

}
