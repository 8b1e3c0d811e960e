#pragma once

#include "quillmoorsynclib.h"

#include "remotepermissions.h"
#include "syncfileitem.h"
#include "syncjournalfilerecord.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QVector>

namespace VRN {

// The local entry a run saw at one name.
struct LocalObservation
{
    bool present = false;
    // False where the run did not list the folder: the journal stands in.
    bool listed = true;
    // Where the entry is here; the observation's path but below a folder
    // moved here in this run.
    QString path;
    quint64 inode = 0;
    DorvEnums::ItemType type = DorvEnums::ItemTypeSkip;
    qint64 size = -1;
    // Seconds since 1970-01-01 UTC, as the journal keeps them.
    qint64 modtime = 0;
    // Milliseconds; 0 where the file system does not say.
    qint64 birthMs = 0;
    // A dehydrated placeholder holds nothing.
    bool placeholder = false;
    // Under a name no run syncs (excluded, the desktop trash): the content
    // can be reached there, nothing is sent for it.
    bool unsynced = false;
};

// The server entry a run saw at one name.
struct ServerObservation
{
    bool present = false;
    bool listed = true;
    // Where the entry is on the server; the observation's path but below a
    // folder the server moved.
    QString path;
    QByteArray fileId;
    QByteArray etag;
    DorvEnums::ItemType type = DorvEnums::ItemTypeSkip;
    qint64 size = -1;
    qint64 modtime = 0;
    RemotePermissions rights;
    // As listed; empty where the server keeps none.
    QByteArray checksumHeader;
};

// What discovery saw at one name: the journal's record, the local entry and
// the server entry, and the item discovery made for it (null where it made
// none: an excluded name, the old name of a move). Discovery may still drop
// that item (a removal a move took over, an entry below a refused folder):
// only the items it reports are propagated.
struct ContentObservation
{
    // The name as the journal knows its folder: below a folder moved in
    // this run, the folder's old place.
    QString path;
    SyncJournalFileRecord record;
    LocalObservation here;
    ServerObservation there;
    SyncFileItemPtr item;
};

// True where `here` is the content the journal recorded as `record`: on its
// inode, of the same kind and, for a file, of the same size and time, or a
// dehydrated placeholder of the record's file; an entry made after the
// journal last recorded the disk (`lastRecordedMs`) is new, whatever inode
// it reuses. A placeholder is its file's whenever it was made.
// The folder a place is in, relative to the sync folder; empty at the top.
QUILLMOORSYNC_EXPORT QString folderOfPlace(const QString &path);

QUILLMOORSYNC_EXPORT bool isContentOf(const LocalObservation &here, const SyncJournalFileRecord &record, qint64 lastRecordedMs);

// Everything one discovery saw that differs from the journal, by name, with
// the local entries by inode and the server entries by file id. Names where
// nothing differs are not kept: the journal is their observation.
// Used on the engine's thread, once per run.
class QUILLMOORSYNC_EXPORT ContentObservations
{
public:
    // Also adds the folders above it that were kept aside. A name added
    // again keeps the latest look of each side that look found.
    void add(const ContentObservation &observation);
    void add(ContentObservation &&observation);
    // A folder where nothing differs: kept aside, and added only once a
    // name below it is.
    void addUnchangedFolder(const ContentObservation &observation);
    // A local folder whose entries this discovery listed: an entry the
    // journal puts there that was not seen is not there.
    void addListedHere(const QString &folder);
    bool isListedHere(const QString &folder) const;
    void clear();

    const QVector<ContentObservation> &all() const { return _observations; }
    const ContentObservation *at(const QString &path) const;
    const ContentObservation *hereWithInode(quint64 inode) const;
    const ContentObservation *thereWithFileId(const QByteArray &fileId) const;

private:
    QVector<ContentObservation> _observations;
    QHash<QString, int> _byPath;
    QHash<quint64, int> _byInode;
    QHash<QByteArray, int> _byFileId;
    QHash<QString, ContentObservation> _unchangedFolders;
    QSet<QString> _listedHere;
};

}
