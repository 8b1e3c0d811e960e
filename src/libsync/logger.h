#pragma once

#include "quillmoorsynclib.h"

#include <QDateTime>
#include <QFile>
#include <QLoggingCategory>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTextStream>

#include <functional>
#include <memory>

namespace VRN {

// Category of the lines about files removed for good; they also go to the
// permanent-deletion log.
QUILLMOORSYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcPermanentLog)

// The process-wide log writer. It is Qt's message handler: every message of
// every category and thread is formatted once and then written to the log
// file (rotated, compressed and expired in the log folder), to the
// permanent-deletion log when it belongs to lcPermanentLog, to a ring of the
// last lines kept for the crash log, and to the log window.
class QUILLMOORSYNC_EXPORT Logger : public QObject
{
    Q_OBJECT
public:
    enum class LogType {
        Log = 0,
        DeleteLog = 1,
    };
    Q_ENUM(LogType)

    // Source of "now" for file names and expiry; replaceable for tests.
    using Clock = std::function<QDateTime()>;

    static Logger *instance();
    ~Logger() override;

    void doLog(QtMsgType type, const QMessageLogContext &context, const QString &message);

    void postGuiLog(const QString &title, const QString &message);
    void postGuiMessage(const QString &title, const QString &message);

    QString logFile() const;
    void setLogFile(const QString &name);
    bool isLoggingToFile() const;

    void setPermanentDeleteLogFile(const QString &name);

    void setLogExpire(int expire);
    void setLogFlush(bool flush);

    QString logDir() const;
    void setLogDir(const QString &dir);

    bool logDebug() const { return _logDebug; }
    void setLogDebug(bool debug);

    QSet<QString> logRules() const { return _logRules; }
    void setLogRules(const QSet<QString> &rules);
    void addLogRule(const QSet<QString> &rules);
    void removeLogRule(const QSet<QString> &rules);

    // Per-user folder, readable by its owner only, that holds the crash log
    // and the temporary log folder.
    static QString userLogBaseFolderPath();
    static QString temporaryFolderLogDirPath();
    static QString crashLogPath();
    // Makes the temporary log folder and the folder above it, readable by
    // the user only; false when either is not the user's own.
    static bool makeTemporaryFolderLogDir();

    void setupTemporaryFolderLogDir();
    void disableTemporaryFolderLogDir();
    bool isTemporaryFolderLogDirActive() const { return _temporaryFolderLogDir; }

    void setClock(Clock clock);

public slots:
    void enterNextLogFile(const QString &baseFileName, VRN::Logger::LogType type);

signals:
    void logWindowLog(const QString &line);
    void guiLog(const QString &title, const QString &message);
    void guiMessage(const QString &title, const QString &message);

private:
    Logger(QObject *parent = nullptr);

    struct LogDestination
    {
        QString name;
        QFile file;
        std::unique_ptr<QTextStream> stream;
    };

    void switchFileNoLock(LogDestination &destination, const QString &name);
    void closeNoLock();
    void enterNextLogFileNoLock(const QString &baseFileName, LogType type);
    void dumpCrashLog();
    QDateTime now() const;

    LogDestination _log;
    LogDestination _deleteLog;
    bool _doFileFlush = false;
    int _linesCounter = 0;
    int _logExpire = 0;
    bool _logDebug = false;
    QString _logDirectory;
    QSet<QString> _logRules;
    QStringList _crashLog;
    int _crashLogIndex = 0;
    bool _openErrorReported = false;
    bool _temporaryFolderLogDir = false;
    Clock _clock;
    mutable QRecursiveMutex _mutex;
};

} // namespace VRN
