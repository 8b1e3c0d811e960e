#pragma once

#include <QElapsedTimer>
#include <QTextStream>

#include <memory>

class QFile;

namespace VRN {

class SyncFileItem;

// The per-folder run log "<name>_sync.log" in the application's data folder
// (never inside the sync folder): the folder's path, a header, then per run
// a start line, step lines, one "|"-separated line per completed item and a
// finish line. GUI thread only.
class SyncRunFileLog
{
public:
    SyncRunFileLog();
    ~SyncRunFileLog();
    Q_DISABLE_COPY_MOVE(SyncRunFileLog)

    void start(const QString &folderPath);
    void logItem(const SyncFileItem &item);
    void logStep(const QString &name);
    void finish();

    // The log file chosen by the last start(); empty before.
    QString fileName() const;

    // Above this size a log is moved aside to "<name>.1" when a run starts.
    static constexpr qint64 rotationThreshold = 10LL * 1024 * 1024;

private:
    std::unique_ptr<QFile> _logFile;
    QTextStream _stream;
    QElapsedTimer _runTimer;
    QElapsedTimer _stepTimer;
};

}
