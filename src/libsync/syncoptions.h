#pragma once

#include "quillmoorsynclib.h"

#include <QRegularExpression>
#include <QSharedPointer>
#include <QString>

#include <chrono>

namespace VRN {

class Vfs;

// Settings of one sync run, copied into the discovery phase and the
// propagator. Only the virtual-file object is shared between copies.
class QUILLMOORSYNC_EXPORT SyncOptions
{
public:
    SyncOptions();
    SyncOptions(const SyncOptions &other);
    SyncOptions &operator=(const SyncOptions &other);
    ~SyncOptions();

    static constexpr qint64 chunkV2MinChunkSize = 5LL * 1000 * 1000;
    static constexpr qint64 chunkV2MaxChunkSize = 5LL * 1000 * 1000 * 1000;

    // New server folders above this size wait for the user's confirmation;
    // -1 for no limit.
    qint64 _newBigFolderSizeLimit = -1;
    // New folders on external storage wait for confirmation too.
    bool _confirmExternalStorage = false;
    // Local removals go to the trash.
    bool _moveFilesToTrash = false;

    QSharedPointer<Vfs> _vfs;

    // Files up to this size are uploaded in one request.
    qint64 _initialChunkSize = 100LL * 1024 * 1024;
    // What one chunk of an upload should take; the chunk size adapts to it.
    std::chrono::milliseconds _targetChunkUploadDuration = std::chrono::minutes(1);
    int _parallelNetworkJobs = 6;

    // Paths the propagator handles; applied only while valid, and the
    // default pattern is not.
    QRegularExpression _fileRegex = QRegularExpression(QStringLiteral("("));

    // Bounds of adaptive chunk sizes; set through the bounding setters.
    qint64 _minChunkSize = chunkV2MinChunkSize;
    qint64 _maxChunkSize = chunkV2MaxChunkSize;

    // Run for the command-line client: no question about mass deletions.
    bool _isCmd = false;

    qint64 minChunkSize() const { return _minChunkSize; }
    qint64 maxChunkSize() const { return _maxChunkSize; }
    // Both only move their bound within [minChunkSize, maxChunkSize].
    void setMinChunkSize(qint64 value);
    void setMaxChunkSize(qint64 value);

    // Widens the bounds so that they enclose the initial chunk size.
    void verifyChunkSizes();

    // Chunk sizes, upload duration and parallelism from "HARROWFIELD_*".
    void fillFromEnvironmentVariables();

    QRegularExpression fileRegex() const { return _fileRegex; }
    // Matches paths whose last part(s) match `pattern` as a whole.
    void setFilePattern(const QString &pattern);
    // Case-insensitive on case-preserving file systems.
    void setPathPattern(const QString &pattern);

    bool isCmd() const { return _isCmd; }
    void setIsCmd(bool isCmd) { _isCmd = isCmd; }
};

}
