/*
 * Writes Qt's log messages to files and keeps those files bounded in size and age. Messages enter
 * through messageHandler, which the constructor installs, and reach doLog, where one recursive
 * mutex covers the ring of recent lines, both log destinations and any rotation. Rotation in
 * enterNextLogFileNoLock expires old files, picks a free number, lets switchFileNoLock open the
 * new file and then compresses the closed one. It needs a log folder, so setLogDir has to come
 * before enterNextLogFile. Methods ending in NoLock expect the caller to hold the mutex.
 */
#include "logger.h"

#include "platform/privatefolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QStandardPaths>

#include <zlib.h>

#include <cstdio>

namespace VRN {

Q_LOGGING_CATEGORY(lcPermanentLog, "brightmere.log.permanent", QtDebugMsg)

namespace {

    constexpr int crashLogSize = 20;
    constexpr qint64 maxLogLinesPerFile = 50000;
    // Nine ordinary lines may wait in the text stream and the tenth writes them all out, so a
    // sudden end of the process loses little.
    constexpr int linesBetweenFlushes = 10;
    // In bytes, tested after a line is written, so a file may pass it by the length of its last
    // line.
    constexpr qint64 maxDeleteLogSize = 10240;
    // One mebibyte per read keeps memory use flat however long the log is, and fits the unsigned
    // length and int result of gzwrite().
    constexpr qint64 compressionChunkSize = 1048576;
    const auto logBaseName = QStringLiteral("brightmere.log");
    const auto deleteLogBaseName = QStringLiteral("permanent_delete.log");
    const auto debugRule = QStringLiteral("brightmere.*.debug=true");

    // Messages since start-up or since the last rotation.
    qint64 messageCounter = 0;
    QtMessageHandler previousHandler = nullptr;

    // Qt takes a plain function pointer here, so this only passes the message on to the single
    // Logger.
    void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        Logger::instance()->doLog(type, context, message);
    }

    // A folder needs the execute bit to be entered; a log file does not.
    const QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    const QFile::Permissions ownerReadWrite = QFile::ReadOwner | QFile::WriteOwner;

    // Makes the folders of `path` that are missing, each for the owner only;
    // folders that are there already keep their permissions.
    bool makeOwnerOnlyPath(const QString &path)
    {
        // cleanPath() drops a trailing slash, with which absolutePath() would give the folder
        // itself and not its parent.
        const QFileInfo info(QDir::cleanPath(path));
        if (info.exists()) {
            return info.isDir();
        }
        // Works from the top down: for /a/b/c with only /a present, the call for /a/b/c first has
        // /a/b made and then adds c. The recursion ends at a root, whose parent is itself.
        const QString parent = info.absolutePath();
        if (parent != info.absoluteFilePath() && !makeOwnerOnlyPath(parent)) {
            return false;
        }
        // Another thread or process may have made it meanwhile.
        return QDir().mkdir(info.absoluteFilePath(), ownerOnly) || QFileInfo(info.absoluteFilePath()).isDir();
    }

    // Log files hold paths, names and server answers: for the owner only.
    bool openOwnerOnly(QFile &file)
    {
        // Opening write-only without Append empties a file that is already there. The permissions
        // given here count only when the file is created.
        if (!file.open(QIODevice::WriteOnly, ownerReadWrite)) {
            return false;
        }
        // An existing file keeps its mode on opening; a regular file that is
        // now a log of ours is made private too (a device or a pipe is not
        // ours to change).
        if (QFileInfo(file.fileName()).isFile()) {
            file.setPermissions(ownerReadWrite);
        }
        return true;
    }

    // Creates the folder for the owner only, or takes back any rights others
    // had on an existing one.
    bool ensurePrivateFolder(const QString &path)
    {
        QFileInfo info(path);
        // Tested before exists(), which follows links: a dangling link would pass for a missing
        // folder, and a working one would get its target's permissions changed below.
        if (info.isSymLink()) {
            return false;
        }
        if (!info.exists()) {
            const QString parent = info.absolutePath();
            if (!QDir().mkpath(parent) || !QDir().mkdir(path, ownerOnly)) {
                return false;
            }
        } else if (!info.isDir()) {
            return false;
        }
        // Only a folder of the user's own: one someone else made there first
        // would let them read the logs.
        return QFile::setPermissions(path, ownerOnly)
            && Platform::PrivateFolder::isPrivate(path, Platform::PrivateFolder::Links::Refuse);
    }

    // Writes a gzip copy chunk by chunk and returns true only when it is complete. The source is
    // left alone and a partial target may remain after a failure, so the caller removes one or the
    // other.
    bool compressLog(const QString &originalName, const QString &targetName)
    {
        QFile original(originalName);
        if (!original.open(QIODevice::ReadOnly)) {
            return false;
        }
        // Made private first: gzopen() would create it readable by all.
        QFile target(targetName);
        if (!openOwnerOnly(target)) {
            return false;
        }
        target.close();
        auto compressed = gzopen(QFile::encodeName(targetName).constData(), "wb");
        if (!compressed) {
            return false;
        }
        while (!original.atEnd()) {
            const auto data = original.read(compressionChunkSize);
            // An empty read is a failure only together with a file error; going on then would
            // leave a copy that is cut short.
            if (data.isEmpty() && original.error() != QFileDevice::NoError) {
                gzclose(compressed);
                return false;
            }
            const auto written = gzwrite(compressed, data.constData(), static_cast<unsigned>(data.size()));
            // gzwrite() returns 0 on an error, so a count that differs from the chunk's size means
            // the data was not taken.
            if (written != data.size()) {
                gzclose(compressed);
                return false;
            }
        }
        // gzclose() writes out what zlib still buffers, so a full disk may show up only in this
        // result.
        return gzclose(compressed) == Z_OK;
    }

} // namespace

Logger *Logger::instance()
{
    static Logger log;
    return &log;
}

Logger::Logger(QObject *parent)
    : QObject(parent)
    , _clock([] { return QDateTime::currentDateTime(); })
{
    qSetMessagePattern(QStringLiteral("%{time yyyy-MM-dd hh:mm:ss:zzz} [ %{type} %{category} %{file}:%{line} "
                                      "]%{if-debug}\t[ %{function} ]%{endif}:\t%{message}"));
    // Fills all slots up front, because doLog assigns by index and dumpCrashLog reads the whole
    // ring even after a few messages.
    for (int i = 0; i < crashLogSize; ++i) {
        _crashLog.append(QString());
    }
    // Done last: from here on a message calls instance(), and one logged on this thread while the
    // static is still being built would re-enter its initialisation, which is undefined.
    previousHandler = qInstallMessageHandler(messageHandler);
}

Logger::~Logger()
{
    QMutexLocker locker(&_mutex);
    if (_log.stream) {
        _log.stream->flush();
    }
    // Null puts Qt's default handler back, so messages logged from here on no longer reach this
    // object while its files close.
    qInstallMessageHandler(nullptr);
    _deleteLog.stream.reset();
    _deleteLog.file.close();
    _log.file.close();
    _log.stream.reset();
}

void Logger::postGuiLog(const QString &title, const QString &message)
{
    emit guiLog(title, message);
}

void Logger::postGuiMessage(const QString &title, const QString &message)
{
    emit guiMessage(title, message);
}

void Logger::doLog(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Formatted before the lock is taken, so that threads do not wait for each other's formatting.
    const QString line = qFormatLogMessage(type, context, message);
    {
        // doLog relies on the mutex being recursive: logFile() below locks it a second time on the
        // same thread.
        QMutexLocker locker(&_mutex);

        // Numbered files need the log folder; a single log file given
        // without one is written on, never closed for a next that cannot be.
        if (!_logDirectory.isEmpty() && !logFile().isEmpty() && messageCounter >= maxLogLinesPerFile) {
            // After 50000 messages the counter stands at 50000, so the next one rotates first and
            // is then counted as 1, the first line of the new file.
            messageCounter = 0;
            closeNoLock();
            enterNextLogFileNoLock(logBaseName, LogType::Log);
        }
        ++messageCounter;

        // The index moves before the write and so names the newest line: the first message lands
        // in slot 1, and slot 19 is followed by slot 0.
        _crashLogIndex = (_crashLogIndex + 1) % crashLogSize;
        _crashLog[_crashLogIndex] = line;

        if (_log.stream) {
            (*_log.stream) << line << '\n';
            ++_linesCounter;
            if (_doFileFlush || _linesCounter >= linesBetweenFlushes || type == QtWarningMsg || type == QtCriticalMsg
                || type == QtFatalMsg) {
                // Warnings and worse go out at once, taking the waiting lines with them, since
                // they are the ones most wanted if the process dies next.
                _log.stream->flush();
                _linesCounter = 0;
            }
        }

        if (_deleteLog.stream && context.category && qstrcmp(context.category, lcPermanentLog().categoryName()) == 0) {
            (*_deleteLog.stream) << line << '\n';
            // The flush also moves the line from the text stream to the file, so the size tested
            // next includes it.
            _deleteLog.stream->flush();
            if (_deleteLog.file.size() > maxDeleteLogSize) {
                // Without a log folder this returns at once and the same file is written on.
                enterNextLogFileNoLock(deleteLogBaseName, LogType::DeleteLog);
            }
        }

        if (type == QtFatalMsg) {
            // Qt ends the process after a fatal message, so the ring is saved and the log file
            // closed before the earlier handler gets its turn; that handler may not return.
            dumpCrashLog();
            closeNoLock();
            if (previousHandler) {
                previousHandler(type, context, message);
            } else {
                fprintf(stderr, "%s\n", qPrintable(line));
                fflush(stderr);
            }
        }
    }
    // Emitted after this call's lock is released, so a slow, directly connected receiver does not
    // hold up logging in other threads.
    emit logWindowLog(line);
}

// Leaves _log.name as it is, because the rotation that follows in doLog takes from it the file to
// compress.
void Logger::closeNoLock()
{
    if (_log.stream) {
        _log.stream->flush();
    }
    _log.file.close();
    _log.stream.reset();
}

QString Logger::logFile() const
{
    QMutexLocker locker(&_mutex);
    return _log.name;
}

void Logger::setLogFile(const QString &name)
{
    QMutexLocker locker(&_mutex);
    switchFileNoLock(_log, name);
}

void Logger::setPermanentDeleteLogFile(const QString &name)
{
    QMutexLocker locker(&_mutex);
    switchFileNoLock(_deleteLog, name);
}

// Closes the current file and opens `name`; "-" stands for standard output and an empty name for
// no file. The name is kept even if opening fails, so logFile() can name a file that is not
// written; isLoggingToFile() tells the difference.
void Logger::switchFileNoLock(LogDestination &destination, const QString &name)
{
    if (destination.stream) {
        // The stream goes first: its destructor flushes into the file, which must still be open
        // then.
        destination.stream.reset();
        destination.file.close();
    }
    destination.name = name;
    if (name.isEmpty()) {
        return;
    }

    bool opened = false;
    if (name == QLatin1String("-")) {
        opened = destination.file.open(stdout, QIODevice::WriteOnly);
    } else {
        destination.file.setFileName(name);
        opened = openOwnerOnly(destination.file);
    }

    if (opened) {
        _openErrorReported = false;
        destination.stream = std::make_unique<QTextStream>(&destination.file);
        return;
    }
    // Both destinations share this flag. The user sees one message, and no further one until some
    // open has succeeded, however often rotation retries.
    if (!_openErrorReported) {
        _openErrorReported = true;
        postGuiMessage(tr("Error"),
            tr("<nobr>File \"%1\"<br/>cannot be opened for writing.<br/><br/>"
               "The log output <b>cannot</b> be saved!</nobr>")
                .arg(name));
    }
}

bool Logger::isLoggingToFile() const
{
    QMutexLocker locker(&_mutex);
    return static_cast<bool>(_log.stream);
}

void Logger::setLogExpire(int expire)
{
    _logExpire = expire;
}

void Logger::setLogFlush(bool flush)
{
    _doFileFlush = flush;
}

QString Logger::logDir() const
{
    return _logDirectory;
}

void Logger::setLogDir(const QString &dir)
{
    _logDirectory = dir;
}

void Logger::setLogDebug(bool debug)
{
    const QSet<QString> rules = { debugRule };
    if (debug) {
        addLogRule(rules);
    } else {
        removeLogRule(rules);
    }
    _logDebug = debug;
}

void Logger::setLogRules(const QSet<QString> &rules)
{
    _logRules = rules;
    // Qt reads one rule per line, and each setFilterRules() call replaces the rules of the one
    // before, so the complete set is passed every time.
    QString text;
    for (const auto &rule : rules) {
        text += rule + QLatin1Char('\n');
    }
    qDebug() << text;
    QLoggingCategory::setFilterRules(text);
}

void Logger::addLogRule(const QSet<QString> &rules)
{
    // The rules form a set: adding one twice changes nothing, and a single removeLogRule() takes
    // it out again.
    setLogRules(_logRules + rules);
}

void Logger::removeLogRule(const QSet<QString> &rules)
{
    setLogRules(_logRules - rules);
}

QString Logger::userLogBaseFolderPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/Quillmoor");
}

QString Logger::temporaryFolderLogDirPath()
{
    return userLogBaseFolderPath() + QStringLiteral("/Quillmoor-logdir");
}

QString Logger::crashLogPath()
{
    return userLogBaseFolderPath() + QStringLiteral("/Quillmoor-crash.log");
}

bool Logger::makeTemporaryFolderLogDir()
{
    // The base folder comes first because the other lies inside it; if it is refused, the inner
    // one is not touched.
    return ensurePrivateFolder(userLogBaseFolderPath()) && ensurePrivateFolder(temporaryFolderLogDirPath());
}

void Logger::setupTemporaryFolderLogDir()
{
    const auto dir = temporaryFolderLogDirPath();
    // Checked before any setting changes, so a refused folder leaves logging as it was.
    if (!makeTemporaryFolderLogDir()) {
        return;
    }
    setLogDebug(true);
    setLogExpire(4);
    // Only names the folder. Writing starts with a later enterNextLogFile() or setLogFile().
    setLogDir(dir);
    _temporaryFolderLogDir = true;
}

void Logger::disableTemporaryFolderLogDir()
{
    if (!_temporaryFolderLogDir) {
        return;
    }
    // Must run while the folder is still set, since rotation returns at once for an empty one and
    // the last log would stay uncompressed.
    enterNextLogFile(logBaseName, LogType::Log);
    setLogDir(QString());
    _temporaryFolderLogDir = false;
}

void Logger::setClock(Clock clock)
{
    QMutexLocker locker(&_mutex);
    // An empty function brings the system time back; stored as it is, it would throw when now()
    // calls it.
    _clock = clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTime(); });
}

QDateTime Logger::now() const
{
    return _clock();
}

void Logger::dumpCrashLog()
{
    // The fatal path may run before anything else made the folder.
    if (!ensurePrivateFolder(userLogBaseFolderPath())) {
        return;
    }
    QFile logFile(crashLogPath());
    if (!logFile.open(QIODevice::WriteOnly | QIODevice::Truncate, QFile::ReadOwner | QFile::WriteOwner)) {
        return;
    }
    QTextStream out(&logFile);
    // Starts one past the newest line, which is the oldest slot: with the index at 3 the order is
    // 4 to 19, then 0 to 3. Slots not yet used come out as blank lines.
    for (int i = 1; i <= crashLogSize; ++i) {
        out << _crashLog[(_crashLogIndex + i) % crashLogSize] << '\n';
    }
    out.flush();
    qDebug() << "crash log written in" << logFile.fileName();
}

void Logger::enterNextLogFile(const QString &baseFileName, LogType type)
{
    QMutexLocker locker(&_mutex);
    enterNextLogFileNoLock(baseFileName, type);
}

void Logger::enterNextLogFileNoLock(const QString &baseFileName, LogType type)
{
    if (_logDirectory.isEmpty()) {
        return;
    }

    QDir dir(_logDirectory);
    if (!dir.exists()) {
        makeOwnerOnlyPath(_logDirectory);
    }

    // Read once, so that the file name and the expiry are based on the same moment.
    const QDateTime current = now();
    QString newLogName = QLocale::c().toString(current, QStringLiteral("yyyyMMdd_HHmm"))
        + QStringLiteral("_%1").arg(baseFileName);

    // Expire old files.
    QStringList files = dir.entryList({ QStringLiteral("*harrowfield.log.*"), QStringLiteral("*%1.*").arg(baseFileName) },
        QDir::Files, QDir::Name);
    // The setting is in hours: 4 becomes 14400 seconds since the last change. Zero or less keeps
    // all files.
    if (_logExpire > 0) {
        const qint64 expireSeconds = qint64(_logExpire) * 60 * 60;
        for (auto it = files.begin(); it != files.end();) {
            const QFileInfo info(dir.absoluteFilePath(*it));
            if (info.lastModified().addSecs(expireSeconds) < current) {
                dir.remove(*it);
                // Dropped from the list as well, because its last entry may be chosen for
                // compression below and must still exist.
                it = files.erase(it);
            } else {
                ++it;
            }
        }
    }

    // Number the new file after the highest one of the same minute.
    const QStringList sameMinute = dir.entryList({ QStringLiteral("%1.*").arg(newLogName) }, QDir::Files, QDir::Name);
    // The tail after the digits lets compressed files count too, so a number whose log is now a
    // .gz is not given out again.
    const QRegularExpression numberPattern(
        QRegularExpression::anchoredPattern(QStringLiteral("%1\\.(\\d+).*").arg(QRegularExpression::escape(newLogName))));
    int maxNumber = -1;
    for (const auto &name : sameMinute) {
        const auto match = numberPattern.match(name);
        if (match.hasMatch()) {
            maxNumber = qMax(maxNumber, match.captured(1).toInt());
        }
    }
    // With .0.gz and .1 present the new file gets .2; with none, the starting value of -1 gives
    // .0.
    newLogName.append(QStringLiteral(".") + QString::number(maxNumber + 1));

    QString previousLog;
    switch (type) {
    case LogType::Log:
        // Taken before the switch overwrites the name. The switch also closes the old file, so it
        // is complete when it is compressed.
        previousLog = _log.name;
        switchFileNoLock(_log, dir.filePath(newLogName));
        break;
    case LogType::DeleteLog:
        previousLog = _deleteLog.name;
        switchFileNoLock(_deleteLog, dir.filePath(newLogName));
        break;
    }

    // At start-up the last file of an earlier run is the one to compress.
    if (previousLog.isEmpty() && !files.isEmpty() && !files.constLast().endsWith(QLatin1String(".gz"))) {
        // The list was read before the new file was opened, so the file now being written cannot
        // be picked here.
        previousLog = dir.absoluteFilePath(files.constLast());
    }

    if (!previousLog.isEmpty() && previousLog != QLatin1String("-")) {
        const QString compressedName = previousLog + QStringLiteral(".gz");
        // Just one of the two files is meant to stay: the original goes only after a complete
        // copy, otherwise the partial copy does.
        if (compressLog(previousLog, compressedName)) {
            QFile::remove(previousLog);
        } else {
            QFile::remove(compressedName);
        }
    }
}

} // namespace VRN
