#pragma once

#include "quillmoorsynclib.h"

#include "syncfileitem.h"

#include <QHash>
#include <QString>
#include <QVector>

namespace VRN {

class ContentObservations;
class SyncJournalDb;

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
    // The folder content this one is in, -1 for none: places below a moved
    // folder follow it.
    int folder = -1;
    // Discovery's item for it, which the plan's steps rewrite.
    SyncFileItemPtr item;

    bool isFolder() const { return id.type == DorvEnums::ItemTypeDirectory || id.type == DorvEnums::ItemTypeVirtualDirectory; }
};

// The contents of one run with their indexes. Built once after discovery,
// before anything is asked or changed; building reads and writes nothing
// but the plan. Used on the engine's thread.
class QUILLMOORSYNC_EXPORT ContentPlan
{
public:
    // Groups what discovery saw into contents, the journal's records giving
    // each its identity and its place before the run.
    static ContentPlan build(const ContentObservations &observations, SyncJournalDb *journal, qint64 lastRecordedMs);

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

private:
    QVector<Content> _contents;
    QHash<QByteArray, int> _byFileId;
    QHash<quint64, int> _byInode;
    QHash<QString, int> _byJournalPath;
};

}
