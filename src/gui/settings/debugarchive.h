#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

namespace VRN {

class ZipWriter;

// One file to put into the debug archive.
struct ZipEntry
{
    enum class Kind {
        // Added as it is on disk (the log files).
        File,
        // The settings file, with the values of secret keys replaced.
        Settings,
        // A sync journal: a copy with its write-ahead log folded in and
        // lock tokens removed.
        Journal,
    };
    QString localFilename;
    QString zipFilename;
    Kind kind = Kind::File;
};

// The disk files of a debug archive: the settings file, the logs and every
// folder's journal. GUI thread (it reads the logger and the folders).
QList<ZipEntry> createDebugArchiveFileList();

// The process's command line, secrets replaced, as "_client_parameters.txt" holds it.
QByteArray debugArchiveParameters();
QByteArray debugArchiveBuildInfo();

// The settings file's text with the values of keys that hold passwords,
// tokens or keys replaced.
QByteArray redactedSettings(const QByteArray &settings);

struct DebugArchiveResult
{
    bool success = false;
    // For the message box and the log on failure.
    QString userMessage;
    QString logMessage;
};

// Writes the archive into a temporary file beside `filename`, readable by
// the user only, and then moves it onto `filename` in one step: a failure
// leaves an existing file there as it was. Any thread; blocks until done.
DebugArchiveResult writeDebugArchive(const QList<ZipEntry> &entries, const QByteArray &parameters, const QByteArray &buildInfo,
    const QString &filename, ZipWriter *writer = nullptr);

// Creates a debug archive on a pool thread, so the windows stay responsive
// however big the journals are; reports failures in a message box of its
// own. Created and finished on the GUI thread; deletes itself when done.
class DebugArchive : public QObject
{
    Q_OBJECT
public:
    static DebugArchive *start(const QString &filename, QObject *parent = nullptr);

signals:
    void finished(bool success);

private:
    explicit DebugArchive(QObject *parent);
    void done(const VRN::DebugArchiveResult &result);
};

}
