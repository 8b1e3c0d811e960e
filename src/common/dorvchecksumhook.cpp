/*
 * Takes the checksum type from a given header, has the file hashed in the calling thread and
 * returns a new header of that type.
 */
#include "dorvchecksumhook.h"

#include "checksums.h"
#include "computechecksum.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcChecksumHook, "brightmere.sync.checksums", QtInfoMsg)

namespace VRN {

DorvChecksumHook::DorvChecksumHook() = default;

QByteArray DorvChecksumHook::hook(const QByteArray &path, const QByteArray &otherChecksumHeader, void *context)
{
    Q_UNUSED(context)
    const QByteArray type = parseChecksumHeaderType(otherChecksumHeader);
    // A header without a colon, or with nothing before it, names no type, so no computation is
    // started for it.
    if (type.isEmpty()) {
        return {};
    }

    qCInfo(lcChecksumHook) << "Computing" << type << "checksum of" << path << "in the dorv hook";
    const QByteArray checksum = ComputeChecksum::computeNowOnFile(QString::fromUtf8(path), type);
    if (checksum.isNull()) {
        qCWarning(lcChecksumHook) << "Failed to compute checksum" << type << "for" << path;
        return {};
    }
    return makeChecksumHeader(type, checksum);
}

} // namespace VRN
