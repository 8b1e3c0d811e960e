#pragma once

#include "syncfileitem.h"

#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QTextStream>

#include <memory>

namespace VRN {

// The per-folder run log "_sync.log" in the folder's settings-independent
// log place: one line per completed item between a start and a finish
// line. No file is made until a run starts it.
class SyncRunFileLog
{
public:
    SyncRunFileLog();
    ~SyncRunFileLog();
    Q_DISABLE_COPY_MOVE(SyncRunFileLog)

    void start(const QString &folderPath);
    void logItem(const SyncFileItem &item);
    void logLap(const QString &name);
    void finish();

    // Where the runs of the folder at `folderPath` are logged.
    static QString logFilePath(const QString &folderPath);

private:
    std::unique_ptr<QFile> _file;
    QTextStream _out;
    QElapsedTimer _totalDuration;
    QElapsedTimer _lapDuration;
};

}
