#pragma once

#include "platform/cloudfiles.h"
#include "platform/cloudfilesrequests.h"

#include <QByteArray>
#include <QString>

#include <sys/types.h>

// What the cloud-files stand-in keeps on disk, and the pieces its two
// halves (placeholder calls, connections and transfers) share.
namespace VRN::Platform::CloudFiles::Internal {

// The state of one placeholder, kept in an extended attribute of the file.
struct PlaceholderState
{
    enum Flag : quint32 {
        InSync = 0x1,
        // The content is not (all) on disk: the file is a hole.
        Dehydrated = 0x2,
        // A folder whose entries are all there: no listing is asked for.
        PopulationDisabled = 0x4,
        // Never dehydrated.
        AlwaysFull = 0x8,
        // Read permissions a dehydrated file gave up: a program reading it
        // without the front gets an error, not zeros. Hydration gives
        // them back.
        HiddenReadOwner = 0x100,
        HiddenReadGroup = 0x200,
        HiddenReadOthers = 0x400,
    };
    quint32 flags = 0;
    quint32 pinState = PinStateUnspecified;
    QByteArray identity;

    bool has(Flag flag) const { return flags & flag; }
    void set(Flag flag, bool on) { flags = on ? (flags | flag) : (flags & ~quint32(flag)); }
};

inline constexpr quint32 MaxIdentityLength = 4096;

// The read permissions a dehydrated file gave up, as mode bits, and
// recording them in its state.
mode_t hiddenReadBits(const PlaceholderState &state);
void setHiddenReadBits(PlaceholderState *state, mode_t bits);

// Reads the state of `path`: Success with *found telling whether it is a
// placeholder, or the failure.
HResult readState(const QString &path, PlaceholderState *state, bool *found);
// The stored state as it is, also of a file that hides its content from
// its owner; `ok` false with the system error on failure.
QByteArray readStateAttribute(const QString &path, bool *present, bool *ok);
const char *stateAttributeName();
HResult writeState(const QString &path, const PlaceholderState &state);
HResult removeState(const QString &path);

// The registered sync root that holds `path` (or is it), or empty.
QString syncRootOf(const QString &path);
bool isRegisteredSyncRoot(const QString &path);

// The failure for the last system error.
HResult lastErrorResult();

// Whether the next call of `operation` is to fail; consumes one injection.
bool takeInjectedError(Testing::Operation operation, HResult *result);
void recordExecute(const Testing::ExecuteRecord &record);

// A dehydrated placeholder the provider gave a new size: a fetch of its
// content under way, that has written nothing yet, delivers that size.
void followResizedPlaceholder(const QString &path, qint64 size);

// Creates one placeholder in `directory`; the entry's result is set.
HResult createPlaceholderEntry(const QString &directory, PlaceholderCreateInfo &entry);

// Frees the content of a file (a hole of the same size).
bool punchHole(const QString &path, qint64 offset, qint64 length);

// File time (100 ns since 1601) to Unix seconds and back.
qint64 fileTimeToUnix(qint64 fileTime);

}
