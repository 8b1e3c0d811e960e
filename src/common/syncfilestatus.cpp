/*
 * Holds a status tag and an independent shared flag, and turns the pair into the word sent over
 * the socket API.
 */
#include "syncfilestatus.h"

namespace VRN {

SyncFileStatus::SyncFileStatus(SyncFileStatusTag tag)
    : _tag(tag)
{
}

void SyncFileStatus::set(SyncFileStatusTag tag)
{
    _tag = tag;
}

SyncFileStatus::SyncFileStatusTag SyncFileStatus::tag() const
{
    return _tag;
}

void SyncFileStatus::setShared(bool isShared)
{
    _shared = isShared;
}

bool SyncFileStatus::shared() const
{
    return _shared;
}

QString SyncFileStatus::toSocketAPIString() const
{
    QString word;
    switch (_tag) {
    case StatusNothing:
        // Returns before the shared suffix is added. The other tags fall through to it, so a
        // shared item in sync gives "OK+SWM".
        return QStringLiteral("NOP");
    case StatusSyncing:
        word = QStringLiteral("SYNC");
        break;
    case StatusProblem:
    case StatusIgnored:
        word = QStringLiteral("IGNORE");
        break;
    case StatusInSync:
        word = QStringLiteral("OK");
        break;
    case StatusFailed:
        word = QStringLiteral("ERROR");
        break;
    }
    if (_shared) {
        word += QStringLiteral("+SWM");
    }
    return word;
}

} // namespace VRN
