#pragma once

#include "dorvlib.h"

#include <QMetaType>
#include <QString>

namespace VRN {

// The status the file manager shows for one file or folder.
class DORV_EXPORT SyncFileStatus
{
public:
    enum SyncFileStatusTag {
        StatusNothing,
        StatusSyncing,
        StatusProblem, // something below a folder failed
        StatusInSync,
        StatusFailed,
        StatusIgnored,
    };

    SyncFileStatus() = default;
    SyncFileStatus(SyncFileStatusTag tag);

    // Replaces the tag; the shared flag stays.
    void set(SyncFileStatusTag tag);
    SyncFileStatusTag tag() const;

    void setShared(bool isShared);
    bool shared() const;

    // The word of the socket API: "NOP", "SYNC", "IGNORE", "OK" or "ERROR",
    // with "+SWM" for a shared item (never for "NOP").
    QString toSocketAPIString() const;

    friend bool operator==(const SyncFileStatus &a, const SyncFileStatus &b) { return a._tag == b._tag && a._shared == b._shared; }
    friend bool operator!=(const SyncFileStatus &a, const SyncFileStatus &b) { return !(a == b); }

private:
    SyncFileStatusTag _tag = StatusNothing;
    bool _shared = false;
};

} // namespace VRN

Q_DECLARE_METATYPE(VRN::SyncFileStatus)
