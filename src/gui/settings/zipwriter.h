#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

class QIODevice;

namespace VRN {

// Writes one ZIP archive onto a device, entry by entry. Not shared between
// threads; whichever thread made it uses it.
class ZipWriter
{
public:
    virtual ~ZipWriter() = default;

    // Starts the archive on an open, writable device that outlives the writer's use.
    virtual bool open(QIODevice *device) = 0;
    // Adds the file at `localPath` as `entryName`, read in pieces.
    virtual bool addFile(const QString &entryName, const QString &localPath) = 0;
    // Adds `data` as a regular file readable by all (0100644).
    virtual bool addData(const QString &entryName, const QByteArray &data) = 0;
    // Finishes the archive; false when its end could not be written.
    virtual bool close() = 0;
    virtual QString errorString() const = 0;

    // The program's writer.
    static std::unique_ptr<ZipWriter> create();
};

}
