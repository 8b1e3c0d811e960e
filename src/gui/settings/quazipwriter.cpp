/*
 * Writes a ZIP archive to a QIODevice through QuaZip. open() comes first, addFile() and addData()
 * then write one entry after another, and close() ends the archive. A failing step returns false
 * and leaves its reason in _error; a later success does not clear that text, so it is meaningful
 * only after a false result.
 */
#include "quazipwriter.h"

#include <QFile>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

namespace VRN {

namespace {
    // Disk files are read in pieces of this size, so memory stays small.
    constexpr qint64 zipReadChunkSize = 1024 * 1024;
    // A regular file, read-write for its owner and readable by the others.
    constexpr quint32 regularFileAttributes = 0100644u << 16;
}

std::unique_ptr<ZipWriter> ZipWriter::create()
{
    return std::make_unique<QuaZipWriter>();
}

QuaZipWriter::QuaZipWriter() = default;

// Ends an archive that is still open, but reports nothing; only close() tells whether that worked.
QuaZipWriter::~QuaZipWriter()
{
    if (_zip && _zip->isOpen()) {
        _zip->close();
    }
}

// The constant false lets a caller record the reason and leave in one statement.
bool QuaZipWriter::fail(const QString &error)
{
    _error = error;
    return false;
}

bool QuaZipWriter::open(QIODevice *device)
{
    _zip = std::make_unique<QuaZip>(device);
    _zip->setUtf8Enabled(true);
    if (!_zip->open(QuaZip::mdCreate)) {
        return fail(QStringLiteral("zip error %1").arg(_zip->getZipError()));
    }
    return true;
}

bool QuaZipWriter::addFile(const QString &entryName, const QString &localPath)
{
    if (!_zip || !_zip->isOpen()) {
        return fail(QStringLiteral("archive not open"));
    }
    QFile source(localPath);
    if (!source.open(QIODevice::ReadOnly)) {
        return fail(source.errorString());
    }
    QuaZipFile entry(_zip.get());
    if (!entry.open(QIODevice::WriteOnly, QuaZipNewInfo(entryName, localPath))) {
        return fail(QStringLiteral("zip error %1").arg(entry.getZipError()));
    }
    // A file of 2.5 MiB takes three rounds: 1, 1 and 0.5 MiB. An empty file takes none and gives
    // an entry without content.
    while (!source.atEnd()) {
        const auto chunk = source.read(zipReadChunkSize);
        // An empty chunk alone does not prove a failure, so the error state of the file decides.
        if (chunk.isEmpty() && source.error() != QFileDevice::NoError) {
            entry.close();
            return fail(source.errorString());
        }
        if (entry.write(chunk) != chunk.size()) {
            entry.close();
            return fail(QStringLiteral("zip error %1").arg(entry.getZipError()));
        }
    }
    // Closing writes what the compressor still holds, so an error may show up only now and has to
    // be checked afterwards.
    entry.close();
    return entry.getZipError() == 0 || fail(QStringLiteral("zip error %1").arg(entry.getZipError()));
}

bool QuaZipWriter::addData(const QString &entryName, const QByteArray &data)
{
    if (!_zip || !_zip->isOpen()) {
        return fail(QStringLiteral("archive not open"));
    }
    QuaZipNewInfo info(entryName);
    info.externalAttr = regularFileAttributes;
    QuaZipFile entry(_zip.get());
    // The data is written only if the entry opened, and a short write counts as a failure.
    if (!entry.open(QIODevice::WriteOnly, info) || entry.write(data) != data.size()) {
        return fail(QStringLiteral("zip error %1").arg(entry.getZipError()));
    }
    entry.close();
    return entry.getZipError() == 0 || fail(QStringLiteral("zip error %1").arg(entry.getZipError()));
}

bool QuaZipWriter::close()
{
    if (!_zip || !_zip->isOpen()) {
        return fail(QStringLiteral("archive not open"));
    }
    _zip->close();
    return _zip->getZipError() == 0 || fail(QStringLiteral("zip error %1").arg(_zip->getZipError()));
}

}
