/*
 * Holds the chunk-size rules, environment overrides and path patterns of the sync options. The
 * bounding setters can only narrow the range between the minimum and maximum chunk size. The
 * environment step writes the fields directly, without those bounds, so verifyChunkSizes() has to
 * run after it for minimum <= initial <= maximum to hold. A file pattern is turned into a path
 * pattern and ends up in the same regular expression.
 */
#include "syncoptions.h"

#include "utility.h"
#include "vfsoff.h"

#include <algorithm>
#include <optional>

namespace VRN {

namespace {

    // An unset or empty variable gives nothing; anything that is not a
    // decimal number in the unsigned 32-bit range gives 0.
    std::optional<quint32> unsignedFromEnvironment(const char *name)
    {
        const QByteArray value = qgetenv(name);
        if (value.isEmpty()) {
            return std::nullopt;
        }
        return value.toUInt();
    }

}

SyncOptions::SyncOptions()
    : _vfs(new VfsOff)
{
}

SyncOptions::SyncOptions(const SyncOptions &other) = default;
SyncOptions &SyncOptions::operator=(const SyncOptions &other) = default;
SyncOptions::~SyncOptions() = default;

void SyncOptions::setMinChunkSize(qint64 value)
{
    // Clamping to the current bounds means the minimum can only rise: with bounds 5 and 100, a
    // value of 3 leaves 5, 20 gives 20 and 200 gives 100.
    _minChunkSize = std::max(_minChunkSize, std::min(value, _maxChunkSize));
}

void SyncOptions::setMaxChunkSize(qint64 value)
{
    _maxChunkSize = std::max(_minChunkSize, std::min(value, _maxChunkSize));
}

void SyncOptions::verifyChunkSizes()
{
    _minChunkSize = std::min(_minChunkSize, _initialChunkSize);
    _maxChunkSize = std::max(_maxChunkSize, _initialChunkSize);
}

void SyncOptions::fillFromEnvironmentVariables()
{
    if (const auto value = unsignedFromEnvironment("HARROWFIELD_CHUNK_SIZE")) {
        _initialChunkSize = *value;
    }
    if (const auto value = unsignedFromEnvironment("HARROWFIELD_MIN_CHUNK_SIZE")) {
        _minChunkSize = *value;
    }
    if (const auto value = unsignedFromEnvironment("HARROWFIELD_MAX_CHUNK_SIZE")) {
        _maxChunkSize = *value;
    }
    if (const auto value = unsignedFromEnvironment("HARROWFIELD_TARGET_CHUNK_UPLOAD_DURATION")) {
        _targetChunkUploadDuration = std::chrono::milliseconds(*value);
    }
    const int maxParallel = qgetenv("HARROWFIELD_MAX_PARALLEL").toInt(nullptr, 10);
    if (maxParallel > 0) {
        _parallelNetworkJobs = maxParallel;
    }
}

void SyncOptions::setFilePattern(const QString &pattern)
{
    // The prefix lets a match start only at the beginning or after a separator: "foo" matches
    // "foo" and "dir/foo", but not "dir/barfoo".
    setPathPattern(QStringLiteral("(^|/|\\\\)") + pattern + QLatin1Char('$'));
}

void SyncOptions::setPathPattern(const QString &pattern)
{
    _fileRegex.setPatternOptions(Utility::fsCasePreserving() ? QRegularExpression::CaseInsensitiveOption
                                                             : QRegularExpression::NoPatternOption);
    _fileRegex.setPattern(pattern);
}

}
