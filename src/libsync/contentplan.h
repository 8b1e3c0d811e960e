#pragma once

#include "quillmoorsynclib.h"

#include "remotepermissions.h"
#include "syncfileitem.h"

#include <QHash>
#include <QString>
#include <QVector>

#include <functional>

namespace VRN {

class ContentObservations;
class SyncJournalDb;
class SyncJournalFileRecord;
struct LocalObservation;

// Who a content is: the server's file id; for content that exists only
// here, the inode with type, size and time.
struct ContentId
{
    QByteArray fileId;
    quint64 inode = 0;
    DorvEnums::ItemType type = DorvEnums::ItemTypeSkip;
    qint64 size = -1;
    qint64 modtime = 0;
};

// What one side did with a content since the journal recorded it.
enum class Change : quint8 {
    Unknown, // the side was not listed where the content could be
    Absent, // never there (new on the other side)
    Unchanged,
    Changed,
    Moved,
    MovedChanged,
    Removed,
    New,
};

// Where a content is on one side.
struct Place
{
    // Relative to the sync folder; empty: none.
    QString path;
    Change change = Change::Absent;
    // Here: a dehydrated placeholder, which holds nothing.
    bool placeholder = false;
    // Here: under a name no run syncs.
    bool unsynced = false;
    // There: the entry's ETag as listed; empty where the journal stands in.
    QByteArray etag;
};

// One content with its places: in the journal, here and on the server, as
// observed, and where the plan puts it.
struct Content
{
    ContentId id;
    // Empty for content the journal never saw.
    QString journalPath;
    Place here;
    Place there;
    // As decided; empty: none on that side.
    QString finalHere;
    QString finalThere;
    // What the server lets the user do with it: as listed, else as the
    // journal last saw it.
    RemotePermissions rights;
    // The ETag of its server entry: as listed, else as the journal last saw
    // it; empty for content new here.
    QByteArray etag;
    // The server version the journal last synced; a step made without an
    // item of discovery acts on that version only.
    QByteArray syncedEtag;
    // The folder content this one is in, -1 for none: places below a moved
    // folder follow it. For synced content the folder of its journal place,
    // for new content the folder of the place it was seen at.
    int folder = -1;
    // Discovery's item for it, which the plan's steps rewrite.
    SyncFileItemPtr item;
    // New on both sides at one name, a folder, or a file of the same size and
    // time and no checksum to tell them apart: one entry, which only needs
    // its record.
    bool sameOnBothSides = false;

    bool isFolder() const { return id.type == DorvEnums::ItemTypeDirectory || id.type == DorvEnums::ItemTypeVirtualDirectory; }
};

// The contents of one run with their indexes. Built once after discovery,
// before anything is asked or changed; building reads and writes nothing
// but the plan. Used on the engine's thread.
class QUILLMOORSYNC_EXPORT ContentPlan
{
public:
    // Whether a local entry is a record's content (isContentOf by default).
    using IdentityTest = std::function<bool(const LocalObservation &, const SyncJournalFileRecord &, qint64)>;

    // Groups what discovery saw into contents, the journal's records giving
    // each its identity and its place before the run. A record's place on a
    // side is the entry of its identity (here by inode and the identity
    // test, there by file id), else the entry at its place relative to its
    // folder; a side not listed at the record's own place keeps it there (the
    // journal stands in), one not listed where its folder went leaves it
    // Unknown. What no record claims is new. Reads the journal only
    // for the records of entries seen away from their recorded place and for
    // the rights of the folders content goes into. A journal that cannot be
    // read leaves errorString() set: such a plan is not to be acted on.
    static ContentPlan build(const ContentObservations &observations, SyncJournalDb *journal, qint64 lastRecordedMs);
    static ContentPlan build(const ContentObservations &observations, SyncJournalDb *journal, qint64 lastRecordedMs,
        const IdentityTest &isContent);

    // Returns the new content's index.
    int add(const Content &content);

    int size() const { return int(_contents.size()); }
    const Content &at(int index) const { return _contents[index]; }
    Content &at(int index) { return _contents[index]; }
    const QVector<Content> &contents() const { return _contents; }

    // -1 where none.
    int withFileId(const QByteArray &fileId) const { return _byFileId.value(fileId, -1); }
    int withInode(quint64 inode) const { return _byInode.value(inode, -1); }
    int withJournalPath(const QString &path) const { return _byJournalPath.value(path, -1); }
    // By the places observed this run.
    int withHerePath(const QString &path) const { return _byHerePath.value(path, -1); }
    int withTherePath(const QString &path) const { return _byTherePath.value(path, -1); }

    // The server's rights on a folder no content of the plan stands for, as
    // the journal has them; null (everything allowed) where not known.
    RemotePermissions folderRights(const QString &path) const { return _folderRights.value(path); }
    void setFolderRights(const QString &path, RemotePermissions rights) { _folderRights.insert(path, rights); }

    // Empty unless the journal could not be read while building.
    const QString &errorString() const { return _errorString; }

private:
    friend class ContentPlanBuilder;

    QVector<Content> _contents;
    QHash<QByteArray, int> _byFileId;
    QHash<quint64, int> _byInode;
    QHash<QString, int> _byJournalPath;
    QHash<QString, int> _byHerePath;
    QHash<QString, int> _byTherePath;
    QHash<QString, RemotePermissions> _folderRights;
    QString _errorString;
};

}
