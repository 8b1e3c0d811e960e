// The content plan without a server: what discovery saw and what the journal
// recorded -> the contents, the steps the table asks of each side and where
// each content ends up.

#include "contentobservation.h"
#include "contentplan.h"
#include "contenttable.h"
#include "syncjournaldb.h"
#include "testutils.h"

#include <QFile>
#include <QMap>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <functional>
#include <utility>

using namespace VRN;

namespace {

// Handed to ContentPlan::build as the time the journal last recorded the disk. Entries made by the
// World helpers carry a birth time of 0 and so count as older; bornSinceLastRecord sets 5001, one
// past it, which isContent refuses.
constexpr qint64 lastRecordedMs = 5000;

// Both folder types count, so a virtual directory also gets size 0, is noted as listed when new
// here, and is matched without looking at size or time.
bool isFolderType(DorvEnums::ItemType type)
{
    return type == DorvEnums::ItemTypeDirectory || type == DorvEnums::ItemTypeVirtualDirectory;
}

// What one run saw and what the journal holds, written as the user and the
// server changed it since the last run.
struct World
{
    // Keyed by path, with what both sides have at that name in one entry. The helpers reach
    // entries with operator[], which makes an empty one for an unknown name, so a misspelt path in
    // a row adds an entry instead of failing.
    QMap<QString, ContentObservation> seen;
    // New folders here whose entries discovery listed, as it does unless
    // the server removed a folder above them.
    QSet<QString> listedHere;
    // Grows only through synced(). Moves, edits and removals change what was seen and leave the
    // records at their old names, which is what gives the plan a difference to find.
    QVector<SyncJournalFileRecord> journal;
    // Known as their records' content whatever their size and time, as an
    // identity by checksum would know them.
    QSet<quint64> knownByInode;

    // A file (or folder) both sides and the journal agree on; `rights` as
    // the server's letters, null where not given.
    void synced(const QString &path, int n, DorvEnums::ItemType type, const char *rights = nullptr)
    {
        // The record is filled first and both observations are copied from it, so the three agree
        // by construction. The number n is the identity: 1 gives inode 1, file id "id1" and etag
        // "e1". Two paths given the same n therefore stand for one file recorded twice.
        SyncJournalFileRecord record;
        record._path = path.toUtf8();
        record._inode = quint64(n);
        record._fileId = "id" + QByteArray::number(n);
        record._etag = "e" + QByteArray::number(n);
        record._type = type;
        // A placeholder is recorded with size 10 like a file, although it holds nothing here; what
        // marks it is the placeholder flag, not its size.
        record._fileSize = isFolderType(type) ? 0 : 10;
        record._modtime = 1000;
        if (rights) {
            record._remotePerm = RemotePermissions::fromDbValue(rights);
        }
        journal.append(record);
        auto &at = seen[path];
        at.path = path;
        at.record = record;
        // The server has no placeholders: it is shown a plain file at that name, while the local
        // side and the record keep the virtual type.
        const bool holdsNothing = type == DorvEnums::ItemTypeVirtualFile;
        // Filled by position, here and in newHere and newThere, so a field added to or reordered
        // in the observation structs has to be followed in each of these lists.
        at.here = { true, true, path, record._inode, holdsNothing ? DorvEnums::ItemTypeVirtualFile : type, record._fileSize, 1000, 0,
            holdsNothing, false };
        at.there = { true, true, path, record._fileId, record._etag, holdsNothing ? DorvEnums::ItemTypeFile : type, record._fileSize, 1000,
            record._remotePerm };
    }
    void file(const QString &path, int n, const char *rights = nullptr) { synced(path, n, DorvEnums::ItemTypeFile, rights); }
    void folder(const QString &path, int n, const char *rights = nullptr) { synced(path, n, DorvEnums::ItemTypeDirectory, rights); }
    void placeholder(const QString &path, int n) { synced(path, n, DorvEnums::ItemTypeVirtualFile); }

    // Returns the names as a list of its own, so callers can add entries to the map while they
    // walk it. The result is empty for a name that was never seen, and a move or removal of it
    // then does nothing.
    QStringList below(const QString &path) const
    {
        QStringList paths;
        for (auto it = seen.cbegin(); it != seen.cend(); ++it) {
            // The slash keeps siblings apart: below "d" come "d" and "d/a", but not "d.lock".
            if (it.key() == path || it.key().startsWith(path + QLatin1Char('/'))) {
                paths.append(it.key());
            }
        }
        return paths;
    }

    // Moves what one side has at `from` and below, as a folder move does.
    void move(const QString &from, const QString &to, bool here)
    {
        // Moves one side's observation and leaves the old entry in place with its record and the
        // other side's view. Whatever that side had at the target is overwritten, so swapping two
        // names takes a third one in between.
        for (const auto &path : below(from)) {
            // The rest of the path after `from` keeps its leading slash: moving "d" to "e" turns
            // "d/a" into "e" + "/a", and "d" itself into "e" + "".
            const QString target = to + path.mid(from.size());
            auto &source = seen[path];
            auto &destination = seen[target];
            destination.path = target;
            if (here) {
                // The exchange leaves a default observation behind, so the old name reads as empty
                // on this side. Inode, size and times travel along, which lets the content be
                // recognised at its new name; the path has to be set afterwards, as the exchange
                // brings the old one.
                destination.here = std::exchange(source.here, LocalObservation());
                destination.here.path = target;
            } else {
                destination.there = std::exchange(source.there, ServerObservation());
                destination.there.path = target;
            }
        }
    }
    // As discovery tells a folder move it followed: under the journal's
    // names, each entry's place on that side below the folder's new one.
    void placedElsewhere(const QString &from, const QString &to, bool here)
    {
        // Unlike move(), the entry stays under its old key with its record. After "d" went to "e"
        // here, seen["d/a"] has here.path "e/a" and no entry "e/a" exists, so later changes in a
        // row still have to name "d/a".
        for (const auto &path : below(from)) {
            auto &at = seen[path];
            (here ? at.here.path : at.there.path) = to + path.mid(from.size());
        }
    }
    void hereMoved(const QString &from, const QString &to) { move(from, to, true); }
    void thereMoved(const QString &from, const QString &to) { move(from, to, false); }
    void hereGone(const QString &path)
    {
        // The entries stay, with their records and the server's view, so the plan sees a name that
        // was looked at and found empty. That differs from unobserved(), which drops the entry
        // altogether.
        for (const auto &at : below(path)) {
            seen[at].here = LocalObservation();
        }
    }
    void thereGone(const QString &path)
    {
        for (const auto &at : below(path)) {
            seen[at].there = ServerObservation();
        }
    }
    // Takes the name the file has now, so after a move that is the new one. Size goes from 10 to
    // 11 and time from 1000 to 1001, and isContent no longer accepts the file by size and time.
    void hereEdited(const QString &path)
    {
        seen[path].here.size += 1;
        seen[path].here.modtime += 1;
    }
    // The etag alone tells a server change: "e1" becomes "e1+" and differs from the record, while
    // size and time stay as recorded.
    void thereEdited(const QString &path) { seen[path].there.etag += "+"; }
    // Replaces what is here at the name but keeps an existing entry's record and server side, so a
    // row can put new content where recorded content was. Size 10 and time 1000 equal those of a
    // synced file; a new file on a reused inode is told apart by its birth time alone.
    void newHere(const QString &path, int inode, DorvEnums::ItemType type = DorvEnums::ItemTypeFile)
    {
        auto &at = seen[path];
        at.path = path;
        at.here = { true, true, path, quint64(inode), type, isFolderType(type) ? 0 : 10, 1000, 0, type == DorvEnums::ItemTypeVirtualFile,
            false };
        if (isFolderType(type)) {
            listedHere.insert(path);
        }
    }
    // Also of size 10 and time 1000, so a file made by newHere at the same name looks like the
    // same file unless the row changes one of them. It has no record and carries no rights.
    void newThere(const QString &path, const QByteArray &fileId, DorvEnums::ItemType type = DorvEnums::ItemTypeFile)
    {
        auto &at = seen[path];
        at.path = path;
        at.there = { true, true, path, fileId, "new", type, isFolderType(type) ? 0 : 10, 1000, {} };
    }
    // Its folder was not listed on that side: the run does not know what is there.
    void unlisted(const QString &path, bool here)
    {
        // Resetting the side before clearing `listed` drops what earlier changes put there; a row
        // that moves a folder first and then calls this loses the moved child's observation on
        // that side, as intended for a folder nobody looked into.
        seen[path].path = path;
        if (here) {
            seen[path].here = LocalObservation();
            seen[path].here.listed = false;
        } else {
            seen[path].there = ServerObservation();
            seen[path].there.listed = false;
        }
    }
    // Stops at the first record that cannot be written and returns false, which the tests turn
    // into a failure before any plan is built. An empty journal counts as written.
    bool writeJournal(SyncJournalDb &db) const
    {
        return std::all_of(journal.cbegin(), journal.cend(), [&db](const SyncJournalFileRecord &record) { return bool(db.setFileRecord(record)); });
    }
    // Not seen at its name at all: only the journal has it.
    void unobserved(const QString &path) { seen.remove(path); }
    // Marks one entry and not what lies below it, so a row for a folder flags each child too. It
    // belongs after the move, because a move overwrites the observation at the target.
    void unsynced(const QString &path) { seen[path].here.unsynced = true; }
    // Matters where a row reuses an inode: 5001 is greater than the 5000 given to the plan, so
    // isContent refuses the entry before it compares size and time.
    void bornSinceLastRecord(const QString &path) { seen[path].here.birthMs = lastRecordedMs + 1; }

    // Same type and, for a file, same size and time or a placeholder; not
    // made since the journal last recorded the disk.
    bool isContent(const LocalObservation &here, const SyncJournalFileRecord &record, qint64 lastMs) const
    {
        // The refusals come first, so neither the placeholder flag nor knownByInode can override a
        // changed kind or a late birth. A birth time equal to lastMs still passes.
        if (isFolderType(here.type) != record.isDirectory() || here.birthMs > lastMs) {
            return false;
        }
        // No inode is compared with the record's here; knownByInode merely waives size and time.
        // For a record of size 10 and time 1000, an untouched file passes, an edited one (11,
        // 1001) fails, and the same edited file passes once its inode is in the set.
        return isFolderType(here.type) || here.placeholder || knownByInode.contains(here.inode)
            || (here.size == record._fileSize && here.modtime == record._modtime);
    }
};

// One case of the table: `change` is run on an empty World, and the three lists are what the
// resulting plan must give. An empty list is an expectation too: no steps, or no messages.
struct Row
{
    // Becomes the data tag in the test output, so it should stay unique within the table.
    const char *name;
    std::function<void(World &)> change;
    // "Step from>to", or "Step from" for a removal, in the order planned.
    QStringList steps;
    // The messages attached to steps, in step order. Steps without a message leave no gap, so the
    // lists do not line up index by index with `steps`.
    QStringList rows;
    // "name: final here|final there", a content named by its journal place,
    // else by where it was seen; "name in folder: ..." where it is in a
    // folder of the plan.
    QStringList finals;
};

// There is no default label, so a compiler that warns about unhandled enumerators points here when
// Step gains one. Until it is added its steps print as "?" and do not match a row that spells out
// the name.
QString stepName(Step step)
{
    switch (step) {
    case Step::None: return QStringLiteral("None");
    case Step::Upload: return QStringLiteral("Upload");
    case Step::Download: return QStringLiteral("Download");
    case Step::Conflict: return QStringLiteral("Conflict");
    case Step::MoveHere: return QStringLiteral("MoveHere");
    case Step::MoveThere: return QStringLiteral("MoveThere");
    case Step::PutBack: return QStringLiteral("PutBack");
    case Step::StepAside: return QStringLiteral("StepAside");
    case Step::RemoveHere: return QStringLiteral("RemoveHere");
    case Step::RemoveThere: return QStringLiteral("RemoveThere");
    case Step::MakeFolderHere: return QStringLiteral("MakeFolderHere");
    case Step::MakeFolderThere: return QStringLiteral("MakeFolderThere");
    case Step::Forget: return QStringLiteral("Forget");
    case Step::Hold: return QStringLiteral("Hold");
    }
    return QStringLiteral("?");
}

// Each of these five strings leaves out one letter of GWDNVCK: N here, then D, W, C and K. They
// are read by RemotePermissions::fromDbValue, so they have to stay in the form the journal stores.
const char *const noRename = "GWDVCK";
const char *const noDelete = "GWNVCK";
const char *const noWrite = "GDNVCK";
const char *const noFiles = "GWDNVK";
const char *const noFolders = "GWDNVC";

// Compared as whole strings with the message on the planned step, so a change of wording in the
// plan has to be made here as well.
const QString filesRefused = QStringLiteral("Not allowed because you don't have permission to add files in that folder");
const QString foldersRefused = QStringLiteral("Not allowed because you don't have permission to add subfolders to that folder");

// Built once on first use and then constant, so an index handed out by decides_data means the same
// row in decides.
const QList<Row> &table()
{
    using T = DorvEnums::ItemType;
    // Each row gives the name, the changes, the steps, the messages and the finals, in that order.
    // In the finals "a: b|b" means that the content recorded at "a" ends at "b" on both sides, and
    // "a: |" that it ends on neither.
    static const QList<Row> rows = {
        // Content the journal knows, as (here, server).
        { "unchanged on both sides", [](World &w) { w.file("a", 1); }, {}, {}, { "a: a|a" } },
        { "changed here", [](World &w) { w.file("a", 1); w.hereEdited("a"); }, { "Upload a>a" }, {}, { "a: a|a" } },
        { "changed on the server", [](World &w) { w.file("a", 1); w.thereEdited("a"); }, { "Download a>a" }, {}, { "a: a|a" } },
        { "changed on both sides", [](World &w) { w.file("a", 1); w.hereEdited("a"); w.thereEdited("a"); }, { "Conflict a>a" }, {},
            { "a: a|a" } },
        { "removed here", [](World &w) { w.file("a", 1); w.hereGone("a"); }, { "RemoveThere a" }, {}, { "a: |" } },
        { "removed here, changed on the server", [](World &w) { w.file("a", 1); w.hereGone("a"); w.thereEdited("a"); },
            { "Download a>a" }, {}, { "a: a|a" } },
        { "removed on the server", [](World &w) { w.file("a", 1); w.thereGone("a"); }, { "RemoveHere a" }, {}, { "a: |" } },
        { "changed here, removed on the server", [](World &w) { w.file("a", 1); w.hereEdited("a"); w.thereGone("a"); },
            { "Upload a>a" }, {}, { "a: a|a" } },
        { "removed on both sides", [](World &w) { w.file("a", 1); w.hereGone("a"); w.thereGone("a"); }, { "Forget a" }, {},
            { "a: |" } },
        { "moved here", [](World &w) { w.file("a", 1); w.hereMoved("a", "b"); }, { "MoveThere a>b" }, {}, { "a: b|b" } },
        { "moved here, changed on the server", [](World &w) { w.file("a", 1); w.hereMoved("a", "b"); w.thereEdited("a"); },
            { "MoveThere a>b", "Download b>b" }, {}, { "a: b|b" } },
        { "moved and changed here",
            [](World &w) {
                w.file("a", 1);
                // Needed because the file is both moved and edited: at "b" it has size 11 and time
                // 1001 against the recorded 10 and 1000, and without this isContent would refuse
                // to take it for the content of "a".
                w.knownByInode.insert(1);
                w.hereMoved("a", "b");
                w.hereEdited("b");
            },
            { "MoveThere a>b", "Upload b>b" }, {}, { "a: b|b" } },
        { "moved and changed here, changed on the server",
            [](World &w) {
                w.file("a", 1);
                w.knownByInode.insert(1);
                w.hereMoved("a", "b");
                w.hereEdited("b");
                // Named "a", since the server has not heard of the move. The expected order
                // settles the name first and then the content: the move to "b", then the conflict
                // at "b".
                w.thereEdited("a");
            },
            { "MoveThere a>b", "Conflict b>b" }, {}, { "a: b|b" } },
        { "moved on the server", [](World &w) { w.file("a", 1); w.thereMoved("a", "c"); }, { "MoveHere a>c" }, {}, { "a: c|c" } },
        { "changed here, moved on the server", [](World &w) { w.file("a", 1); w.hereEdited("a"); w.thereMoved("a", "c"); },
            { "MoveHere a>c", "Upload c>c" }, {}, { "a: c|c" } },
        { "moved and changed on the server", [](World &w) { w.file("a", 1); w.thereMoved("a", "c"); w.thereEdited("c"); },
            { "MoveHere a>c", "Download c>c" }, {}, { "a: c|c" } },
        // Only its records follow: the move from where it is to where it is.
        { "moved to one name on both sides", [](World &w) { w.file("a", 1); w.hereMoved("a", "b"); w.thereMoved("a", "b"); },
            { "MoveHere b>b" }, {}, { "a: b|b" } },
        // A stale record of the same file elsewhere, as a run killed after
        // it recorded a move leaves: the record at the entry's place is its.
        { "removed here, a stale record of it elsewhere",
            [](World &w) {
                w.file("a", 1);
                // The same number on purpose: both records carry inode 1 and file id "id1". What
                // is left on the server sits at "b", so that record must get the removal and the
                // one at "a" is just forgotten.
                w.file("b", 1);
                w.hereGone("a");
                w.thereGone("a");
                w.hereGone("b");
            },
            { "Forget a", "RemoveThere b" }, {}, { "a: |", "b: |" } },
        { "moved to different names on both sides: the server's wins",
            [](World &w) {
                w.file("a", 1);
                w.hereMoved("a", "b");
                // The step starts from where the file is now, "b", and not from its recorded name
                // "a", which holds nothing any more.
                w.thereMoved("a", "c");
            },
            { "MoveHere b>c" }, { "Moved to \"c\", where it was moved on the server" }, { "a: c|c" } },
        { "moved and changed here, moved on the server",
            [](World &w) {
                w.file("a", 1);
                w.knownByInode.insert(1);
                w.hereMoved("a", "b");
                w.hereEdited("b");
                w.thereMoved("a", "c");
            },
            { "MoveHere b>c", "Upload c>c" }, { "Moved to \"c\", where it was moved on the server" }, { "a: c|c" } },
        { "moved here, removed on the server", [](World &w) { w.file("a", 1); w.hereMoved("a", "b"); w.thereGone("a"); },
            { "Upload b>b" }, {}, { "a: b|b" } },
        { "removed here, moved on the server", [](World &w) { w.file("a", 1); w.hereGone("a"); w.thereMoved("a", "c"); },
            { "Download c>c" }, {}, { "a: c|c" } },

        // Placeholders hold nothing: never changed here, never a conflict's
        // local version, removed with their server file.
        { "placeholder, changed on the server", [](World &w) { w.placeholder("a", 1); w.thereEdited("a"); }, { "Download a>a" }, {},
            { "a: a|a" } },
        { "placeholder whose time changed here, changed on the server",
            [](World &w) {
                w.placeholder("a", 1);
                // Gives the placeholder another size and time, which for a file would make a
                // conflict. Here the expected step is a plain download, since there are no local
                // bytes to keep.
                w.hereEdited("a");
                w.thereEdited("a");
            },
            { "Download a>a" }, {}, { "a: a|a" } },
        { "placeholder, removed on the server", [](World &w) { w.placeholder("a", 1); w.thereGone("a"); }, { "RemoveHere a" }, {},
            { "a: |" } },
        { "placeholder removed here", [](World &w) { w.placeholder("a", 1); w.hereGone("a"); }, { "RemoveThere a" }, {}, { "a: |" } },
        { "placeholder moved here", [](World &w) { w.placeholder("a", 1); w.hereMoved("a", "b"); }, { "MoveThere a>b" }, {},
            { "a: b|b" } },
        { "placeholder moved here, removed on the server",
            [](World &w) {
                w.placeholder("a", 1);
                w.hereMoved("a", "b");
                // A file with content in this situation is uploaded at its new name, as the row
                // for "moved here, removed on the server" shows. A placeholder has nothing to
                // upload, so it is removed at "b", where it now is.
                w.thereGone("a");
            },
            { "RemoveHere b" }, {}, { "a: |" } },

        // What the server's rights refuse.
        { "renamed here without the right to rename", [](World &w) { w.file("a", 1, noRename); w.hereMoved("a", "b"); },
            { "PutBack b>a" }, { "Moved back to \"a\": not allowed to move it" }, { "a: a|a" } },
        { "renamed here without the right to rename, changed on the server",
            [](World &w) {
                w.file("a", 1, noRename);
                w.hereMoved("a", "b");
                // The changed version belongs at "a", so the file has to be back there before the
                // download: the order of the two steps is part of what is checked.
                w.thereEdited("a");
            },
            { "PutBack b>a", "Download a>a" }, { "Moved back to \"a\": not allowed to move it" }, { "a: a|a" } },
        { "moved into a folder that takes no files, as the journal knows it",
            [](World &w) {
                w.folder("d", 2, noFiles);
                // Leaves the folder and its rights to the journal alone. It is therefore missing
                // from the finals, yet its refusal to take files still has to be found.
                w.unobserved("d");
                w.file("a", 1);
                w.hereMoved("a", "d/a");
            },
            { "PutBack d/a>a" }, { "Moved back to \"a\": not allowed to add files in \"d\"" }, { "a: a|a" } },
        { "renamed in a folder that takes no files",
            [](World &w) {
                w.folder("d", 2, noFiles);
                w.file("d/a", 1);
                // The file never leaves "d", but its new name counts as adding a file there, so a
                // rename within the folder is refused like a move into it.
                w.hereMoved("d/a", "d/b");
            },
            { "PutBack d/b>d/a" }, { "Moved back to \"d/a\": not allowed to add files in \"d\"" }, { "d: d|d", "d/a in d: d/a|d/a" } },
        { "folder moved into a folder that takes no subfolders, a file written into it",
            [](World &w) {
                w.folder("d", 2, noFolders);
                w.folder("f", 3);
                w.file("f/x", 4);
                w.hereMoved("f", "d/f");
                // Written after the move, so it was seen only below "d/f". Once the folder is put
                // back it lies at "f/n", and the upload has to name that place on both ends.
                w.newHere("d/f/n", 9);
            },
            { "PutBack d/f>f", "Upload f/n>f/n" }, { "Moved back to \"f\": not allowed to add subfolders to \"d\"" },
            { "d: d|d", "d/f/n in f: f/n|f/n", "f: f|f", "f/x in f: f/x|f/x" } },
        { "moved into a new folder the server takes no subfolders for",
            [](World &w) {
                w.folder("d", 2, noFolders);
                w.file("a", 1);
                w.newHere("d/n", 5, DorvEnums::ItemTypeDirectory);
                // Two refusals build on each other: "d" does not take the new folder "d/n", so
                // there is no place on the server to move "a" into. The new folder is held, and
                // the known file goes back to where the server has it.
                w.hereMoved("a", "d/n/a");
            },
            { "Hold d/n", "PutBack d/n/a>a" }, { foldersRefused, "Moved back to \"a\": the folder \"d/n\" is not on the server" },
            { "a: a|a", "d: d|d", "d/n in d: d/n|" } },
        { "removed here without the right to remove", [](World &w) { w.file("a", 1, noDelete); w.hereGone("a"); },
            { "Download a>a" }, { "Not allowed to remove, restoring" }, { "a: a|a" } },
        { "folder removed here without the right to remove", [](World &w) { w.folder("d", 2, noDelete); w.hereGone("d"); },
            { "MakeFolderHere d>d" }, { "Not allowed to remove, restoring" }, { "d: d|d" } },
        { "changed here, read-only on the server", [](World &w) { w.file("a", 1, noWrite); w.hereEdited("a"); },
            { "Conflict a>a" }, { "Not allowed to upload this file because it is read-only on the server, restoring" }, { "a: a|a" } },
        { "changed here, removed on the server from a folder that takes no files",
            [](World &w) {
                w.folder("d", 2, noFiles);
                w.file("d/a", 1);
                w.hereEdited("d/a");
                // The edited file can neither be uploaded nor be removed without losing the edit.
                // It is held, and its final place is filled here and empty on the server.
                w.thereGone("d/a");
            },
            { "Hold d/a" }, { filesRefused }, { "d: d|d", "d/a in d: d/a|" } },

        // Content the journal never saw.
        { "new here", [](World &w) { w.newHere("x", 5); }, { "Upload x>x" }, {}, { "x: x|x" } },
        { "new folder here with a file in it",
            [](World &w) {
                w.newHere("n", 5, T::ItemTypeDirectory);
                // The parent has to exist on the server before the file is uploaded into it, hence
                // the folder step first.
                w.newHere("n/x", 6);
            },
            { "MakeFolderThere n>n", "Upload n/x>n/x" }, {}, { "n: n|n", "n/x in n: n/x|n/x" } },
        { "new here in a folder that takes no files",
            [](World &w) {
                w.folder("d", 2, noFiles);
                w.newHere("d/x", 5);
            },
            { "Hold d/x" }, { filesRefused }, { "d: d|d", "d/x in d: d/x|" } },
        { "new folder here in a folder that takes no subfolders, a file in it",
            [](World &w) {
                w.folder("d", 2, noFolders);
                w.newHere("d/n", 5, T::ItemTypeDirectory);
                // The file is not refused by "d" itself; it waits because its own folder is held,
                // and its message names that folder instead of the missing right.
                w.newHere("d/n/x", 6);
            },
            { "Hold d/n", "Hold d/n/x" }, { foldersRefused, "Not allowed because its folder \"d/n\" is not on the server" },
            { "d: d|d", "d/n in d: d/n|", "d/n/x in d/n: d/n/x|" } },
        { "new on the server", [](World &w) { w.newThere("x", "idx"); }, { "Download x>x" }, {}, { "x: x|x" } },
        { "new folder on the server", [](World &w) { w.newThere("x", "idx", T::ItemTypeDirectory); }, { "MakeFolderHere x>x" }, {},
            { "x: x|x" } },
        { "new on both sides at one name",
            [](World &w) {
                w.newHere("x", 5);
                w.newThere("x", "idx");
                // Sizes 10 and 20 make them two different files. Without this change both would be
                // 10 bytes at time 1000 and count as one file, as in the next row.
                w.seen["x"].there.size = 20;
            },
            { "Conflict x>x" }, {}, { "x: x|x" } },
        // Of one size and time, and no checksum to tell them apart: one
        // file, which only gets its record.
        { "the same file new on both sides at one name",
            [](World &w) {
                w.newHere("x", 5);
                w.newThere("x", "idx");
            },
            {}, {}, { "x: x|x" } },
        { "new on both sides at one name, the server keeps a checksum",
            [](World &w) {
                w.newHere("x", 5);
                w.newThere("x", "idx");
                // Size and time still agree, 10 and 1000 on both sides, but once the server names
                // a checksum that agreement is no longer enough to call them one file.
                w.seen["x"].there.checksumHeader = "SHA1:00";
            },
            { "Conflict x>x" }, {}, { "x: x|x" } },
        { "new folder on both sides at one name",
            [](World &w) {
                w.newHere("x", 5, T::ItemTypeDirectory);
                // Two folders at one name have no content that could differ, so there is nothing
                // to do on either side and no conflict.
                w.newThere("x", "idx", T::ItemTypeDirectory);
            },
            {}, {}, { "x: x|x" } },
        { "new placeholder here, new file on the server at its name",
            [](World &w) {
                w.newHere("x", 5, T::ItemTypeVirtualFile);
                // The placeholder has no content that a conflict could save, so the server's file
                // simply takes the name.
                w.newThere("x", "idx");
            },
            { "Download x>x" }, {}, { "x: x|x" } },
        { "placeholder no record claims", [](World &w) { w.newHere("x", 5, T::ItemTypeVirtualFile); }, { "RemoveHere x" }, {},
            { "x: |" } },
        { "new under a name no run syncs",
            [](World &w) {
                w.newHere("x.lock", 5);
                w.unsynced("x.lock");
            },
            {}, {}, { "x.lock: x.lock|" } },
        // Gone from what is synced, as if removed here; it stays where it is.
        { "renamed here to a name no run syncs",
            [](World &w) {
                w.file("a", 1);
                w.hereMoved("a", "a.lock");
                // Set on the new name after the move. The content keeps its journal name "a" in
                // the finals and ends at "a.lock" here, while the server's copy is removed.
                w.unsynced("a.lock");
            },
            { "RemoveThere a" }, {}, { "a: a.lock|" } },
        { "a placeholder renamed to a name no run syncs, its file removed on the server",
            [](World &w) {
                w.placeholder("a", 1);
                w.hereMoved("a", "a.lock");
                w.unsynced("a.lock");
                // With its server file gone the placeholder stands for nothing, so it is removed
                // even under a name that is not synced, and a message says why.
                w.thereGone("a");
            },
            { "RemoveHere a.lock" }, { "Removed: \"a\", which this online-only file stood for, is gone on the server" }, { "a: |" } },
        // A file in it edited is not the server's version: both stay.
        { "folder renamed here to a name no run syncs, a file in it edited",
            [](World &w) {
                w.folder("d", 1);
                w.file("d/a", 2);
                w.hereMoved("d", "d.lock");
                w.hereEdited("d.lock/a");
                // The flag does not reach below the folder, so the file in it is marked
                // separately. No step is expected: the edited file stays here and the server keeps
                // the folder and its own version.
                w.unsynced("d.lock");
                w.unsynced("d.lock/a");
            },
            {}, {}, { "d: d.lock|d", "d/a in d: d.lock/a|d/a" } },

        // Who is who.
        { "two files swap names here",
            [](World &w) {
                w.file("a", 1);
                w.file("b", 2);
                // Goes through "t" because moving "a" straight to "b" would overwrite what is at
                // "b". The entry "t" remains with nothing on either side and no record, and must
                // not turn into a content of its own.
                w.hereMoved("a", "t");
                w.hereMoved("b", "a");
                w.hereMoved("t", "b");
            },
            { "MoveThere a>b", "MoveThere b>a" }, {}, { "a: b|b", "b: a|a" } },
        { "a read file and an unread one swap names",
            [](World &w) {
                w.file("a", 1);
                w.placeholder("b", 2);
                w.hereMoved("a", "t");
                w.hereMoved("b", "a");
                // The two are recognised by different tests: the file now at "b" by its size and
                // time, the placeholder now at "a" by its flag.
                w.hereMoved("t", "b");
            },
            { "MoveThere a>b", "MoveThere b>a" }, {}, { "a: b|b", "b: a|a" } },
        { "two unread files swap names while the server moves one",
            [](World &w) {
                w.placeholder("a", 1);
                w.placeholder("b", 2);
                w.hereMoved("a", "t");
                w.hereMoved("b", "a");
                w.hereMoved("t", "b");
                // The placeholder recorded at "b" sits at "a" here by now, so the server's move is
                // followed from "a" to "c". The other one keeps its local move to "b", a name the
                // server has just given up.
                w.thereMoved("b", "c");
            },
            { "MoveThere a>b", "MoveHere a>c" }, { "Moved to \"c\", where it was moved on the server" }, { "a: b|b", "b: c|c" } },
        { "moved here, a new file at its old name",
            [](World &w) {
                w.file("a", 1);
                w.hereMoved("a", "b");
                // Has to follow the move, which would otherwise carry the new file to "b". Two
                // contents now answer to "a", one by its journal name and one by where it was
                // seen, so "a" appears twice in the finals.
                w.newHere("a", 7);
            },
            { "MoveThere a>b", "Upload a>a" }, {}, { "a: a|a", "a: b|b" } },
        { "a file replaced by a folder here",
            [](World &w) {
                w.file("a", 1);
                w.hereGone("a");
                // A folder cannot be the content of a file's record, so this makes two contents.
                // The old file is removed on the server before the folder is made at the same
                // name.
                w.newHere("a", 7, T::ItemTypeDirectory);
            },
            { "RemoveThere a", "MakeFolderThere a>a" }, {}, { "a: a|a", "a: |" } },
        { "a removed file's inode given to a new file",
            [](World &w) {
                w.file("a", 1);
                w.hereGone("a");
                w.newHere("x", 1);
                // Inode 1, size 10 and time 1000 all match the record of "a"; the birth time of
                // 5001 is the one thing that shows "x" to be new. Without it isContent would
                // accept "x" as "a" under another name.
                w.bornSinceLastRecord("x");
            },
            { "RemoveThere a", "Upload x>x" }, {}, { "a: |", "x: x|x" } },
        { "folder moved here, its file seen only at its new place",
            [](World &w) {
                w.folder("d", 2);
                w.file("d/a", 3);
                w.hereMoved("d", "e");
                // Drops the server's view along with the record in the entry, so the child's old
                // place is known from the journal alone. The child must still count as moved with
                // its folder, without a step of its own.
                w.unobserved("d/a");
            },
            { "MoveThere d>e" }, {}, { "d: e|e", "d/a in d: e/a|e/a" } },
        { "folder moved here, its file changed and seen only at its new place",
            [](World &w) {
                w.folder("d", 2);
                w.file("d/a", 3);
                w.hereMoved("d", "e");
                w.unobserved("d/a");
                // Named by its new place, the one entry it still has. Its folder's move goes
                // first, and the upload then takes place below "e" on both sides.
                w.hereEdited("e/a");
            },
            { "MoveThere d>e", "Upload e/a>e/a" }, {}, { "d: e|e", "d/a in d: e/a|e/a" } },
        { "folder replaced by a file here on the freed inode of the file it held",
            [](World &w) {
                w.folder("d", 2);
                w.file("d/a", 3);
                w.hereGone("d");
                w.newHere("d", 3);
                // The new file at "d" has the inode, size and time recorded for "d/a". Without a
                // late birth isContent would accept it as that file, moved up into its folder's
                // place, and the server's content would not be removed.
                w.bornSinceLastRecord("d");
                w.unobserved("d/a");
            },
            { "RemoveThere d", "RemoveThere d/a", "Upload d>d" }, {}, { "d: |", "d/a in d: |", "d: d|d" } },
        { "two folders moved into each other, one here and one on the server",
            [](World &w) {
                w.folder("A", 1);
                w.folder("A/y", 2);
                w.folder("A/y/q", 3);
                w.folder("P", 4);
                w.file("P/h", 7);
                w.hereMoved("P", "A/y/q/m");
                // Carrying out both moves would put each folder inside the other. The expected
                // order breaks the circle: "P" goes back to its old place first, and then "A" can
                // follow the server into it, with "P/h" still in "P".
                w.thereMoved("A", "P/m");
            },
            { "PutBack A/y/q/m>P", "MoveHere A>P/m" }, { "Moved back to \"P\": the folder \"A/y/q\" is not on the server" },
            { "A: P/m|P/m", "A/y in A: P/m/y|P/m/y", "A/y/q in A/y: P/m/y/q|P/m/y/q", "P: P|P", "P/h in P: P/h|P/h" } },
        { "folder moved on the server, its file seen only at its new place",
            [](World &w) {
                w.folder("d", 2);
                w.file("d/a", 3);
                w.thereMoved("d", "e");
                // The same as for a folder moved here, seen from the other side: the child's old
                // place is unobserved, and the journal has to connect it with "e/a".
                w.unobserved("d/a");
            },
            { "MoveHere d>e" }, {}, { "d: e|e", "d/a in d: e/a|e/a" } },
        { "folder moved here, a file in it changed",
            [](World &w) {
                w.folder("d", 2);
                w.file("d/a", 3);
                w.hereMoved("d", "e");
                w.hereEdited("e/a");
            },
            { "MoveThere d>e", "Upload e/a>e/a" }, {}, { "d: e|e", "d/a in d: e/a|e/a" } },
        { "folder moved here, a file in it changed, seen under the journal's names",
            [](World &w) {
                w.folder("d", 2);
                w.file("d/a", 3);
                w.placedElsewhere("d", "e", true);
                // Uses the journal's name because placedElsewhere added no entry "e/a". The
                // expected steps are the same as in the row before, so the two ways of reporting a
                // folder move must lead to one plan.
                w.hereEdited("d/a");
            },
            { "MoveThere d>e", "Upload e/a>e/a" }, {}, { "d: e|e", "d/a in d: e/a|e/a" } },
        { "folder moved to different names on both sides, seen under the journal's names",
            [](World &w) {
                w.folder("d", 2);
                w.file("d/a", 3);
                w.placedElsewhere("d", "e", true);
                // The last argument selects the side: the move to "e" is the local one and the
                // move to "f" the server's. The child follows its folder to "f" and gets neither a
                // step nor a message.
                w.placedElsewhere("d", "f", false);
            },
            { "MoveHere e>f" }, { "Moved to \"f\", where it was moved on the server" }, { "d: f|f", "d/a in d: f/a|f/a" } },
        { "renamed here in a folder moved on the server",
            [](World &w) {
                w.folder("d", 2);
                w.file("d/a", 3);
                w.thereMoved("d", "e");
                // The local rename happens below the folder's old name. After the folder has
                // followed the server the file is at "e/b" here and at "e/a" there, so the
                // remaining move is expressed in names below "e".
                w.hereMoved("d/a", "d/b");
            },
            { "MoveHere d>e", "MoveThere e/a>e/b" }, {}, { "d: e|e", "d/a in d: e/b|e/b" } },
        { "not listed on the server: the journal stands in", [](World &w) { w.file("a", 1); w.unlisted("a", false); }, {}, {},
            { "a: a|a" } },
        { "not listed here: the journal stands in", [](World &w) { w.file("a", 1); w.unlisted("a", true); w.thereEdited("a"); },
            { "Download a>a" }, {}, { "a: a|a" } },
        // Discovery reached it at its place and below its folder's old name.
        { "a placeholder seen under two names is one content",
            [](World &w) {
                w.placeholder("n", 1);
                w.hereMoved("n", "d/m");
                w.seen["c/m"] = w.seen["d/m"];
                // Changes the entry's own name and leaves here.path at "d/m" with inode 1. Two
                // entries thus describe one local file, and the plan has to count it once.
                w.seen["c/m"].path = QStringLiteral("c/m");
            },
            { "MoveThere n>d/m" }, {}, { "n: d/m|d/m" } },
        { "its folder moved on the server to where nothing was listed",
            [](World &w) {
                w.folder("d", 2);
                w.file("d/a", 3);
                w.thereMoved("d", "e");
                // Clears what the folder's move had put at "e/a" on the server. Whether the file
                // moved along or was removed cannot be told, so it is held instead of removed
                // here; its finals follow the folder to "e/a".
                w.unlisted("e/a", false);
            },
            { "MoveHere d>e", "Hold d/a" }, { "Waits until the folder it may have moved into has been looked into" },
            { "d: e|e", "d/a in d: e/a|e/a" } },
    };
    return rows;
}

}

// Three checks of the plan. The table runs each World through a real journal file,
// ContentPlan::build and decideContent, and compares steps, messages and final places. The other
// two look at the built plan itself: which item each content gets, and what is left when the
// journal cannot be read.
class TestContentTable : public QObject
{
    Q_OBJECT

private slots:
    void decides_data()
    {
        QTest::addColumn<int>("index");
        for (int i = 0; i < table().size(); ++i) {
            // Passes the index and not the row, so the change function and the lists need not be
            // known to Qt's meta types. The name as tag lets a single case be run by itself.
            QTest::newRow(table().at(i).name) << i;
        }
    }

    void decides()
    {
        QFETCH(int, index);
        const Row &row = table().at(index);
        World world;
        row.change(world);

        // Declared before the journal, so it is destroyed after it and the directory is not
        // removed while the journal object is still alive.
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        SyncJournalDb journal(folder.filePath(QStringLiteral("journal.db")));
        QVERIFY(world.writeJournal(journal));
        ContentObservations observations;
        for (const auto &folder : std::as_const(world.listedHere)) {
            observations.addListedHere(folder);
        }
        // Goes by path, as the map is sorted. Names dropped with unobserved() are simply absent,
        // and the plan can know them from the journal alone.
        for (const auto &seen : std::as_const(world.seen)) {
            observations.add(seen);
        }

        // The callback replaces the plan's own test of whether a local entry is a record's
        // content, so rows can declare a file known by its inode without providing checksums.
        auto plan = ContentPlan::build(observations, &journal, lastRecordedMs,
            [&world](const LocalObservation &here, const SyncJournalFileRecord &record, qint64 lastMs) {
                return world.isContent(here, record, lastMs);
            });
        QVERIFY2(plan.errorString().isEmpty(), qPrintable(plan.errorString()));
        const PlannedSteps steps = decideContent(plan);

        QStringList planned;
        QStringList rows;
        for (const auto &step : steps) {
            // A removal has no target and prints as "RemoveThere a"; a step that stays in place
            // does have one and prints as "Upload a>a".
            const QString to = step.to.isEmpty() ? QString() : QLatin1Char('>') + step.to;
            planned.append(stepName(step.step) + QLatin1Char(' ') + step.from + to);
            if (!step.row.isEmpty()) {
                rows.append(step.row);
            }
        }
        // The journal's name comes first because it stays the same whatever moved. Content without
        // a record goes by its local place, and by the server's where it is not here.
        const auto nameOf = [](const Content &content) {
            return !content.journalPath.isEmpty() ? content.journalPath
                : !content.here.path.isEmpty()    ? content.here.path
                                                  : content.there.path;
        };
        QStringList finals;
        for (const auto &content : plan.contents()) {
            // `folder` is an index into the plan's contents, negative where the parent is not one
            // of them. So "d/a in d" also checks that the child was tied to the right parent.
            const QString folder = content.folder >= 0 ? QStringLiteral(" in ") + nameOf(plan.at(content.folder)) : QString();
            finals.append(nameOf(content) + folder + QStringLiteral(": ") + content.finalHere + QLatin1Char('|') + content.finalThere);
        }
        // The order of contents in the plan is not part of the expectation, while the order of
        // steps is; hence the finals are sorted on both sides and the steps are not. Names that
        // occur twice stay in the list and are both compared.
        finals.sort();
        QStringList expectedFinals = row.finals;
        expectedFinals.sort();
        // Joined into one string so that a failure shows the whole plan next to the expected one,
        // not just the first entry that differs.
        QCOMPARE(planned.join(QStringLiteral("; ")), row.steps.join(QStringLiteral("; ")));
        QCOMPARE(rows, row.rows);
        QCOMPARE(finals, expectedFinals);
    }

    // A name that holds two contents (a folder removed here and a file
    // moved into its place, a file removed and a folder made at its name)
    // has one discovery item: each content gets its own, of its own identity.
    void eachContentHasAnItemOfItsOwn()
    {
        World world;
        world.folder(QStringLiteral("A"), 2);
        world.file(QStringLiteral("A/x"), 3);
        world.file(QStringLiteral("N"), 4);
        world.file(QStringLiteral("b"), 5);
        world.hereGone(QStringLiteral("A"));
        // Has to come after "A" was cleared, or the file would be wiped with the folder. The entry
        // "A" now has the folder's record and server side, and the file with inode 4 as its local
        // side.
        world.hereMoved(QStringLiteral("N"), QStringLiteral("A"));
        world.hereGone(QStringLiteral("b"));
        world.newHere(QStringLiteral("b"), 50, DorvEnums::ItemTypeDirectory);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        SyncJournalDb journal(folder.filePath(QStringLiteral("journal.db")));
        QVERIFY(world.writeJournal(journal));
        ContentObservations observations;
        for (const auto &folder : std::as_const(world.listedHere)) {
            observations.addListedHere(folder);
        }
        // Remembers each item with the id it had before the plan was built. Holding the shared
        // pointers also keeps the items alive for the comparison at the end.
        QHash<SyncFileItemPtr, QByteArray> discovered;
        // Taken by value, so the item is set on the copy handed to the observations and the World
        // stays as it was.
        for (auto seen : std::as_const(world.seen)) {
            // As discovery makes it: from the record at the name, or the server's entry.
            seen.item = SyncFileItemPtr::create();
            seen.item->_file = seen.path;
            seen.item->_fileId = seen.record.isValid() ? seen.record._fileId : seen.there.fileId;
            // Follows the record where there is one, so the item at "A" is the folder "id2"
            // although a file lies there now, and the item at "b" is the file "id5" although a
            // folder does. Neither fits the second content at its name.
            seen.item->_type = seen.record.isValid() ? seen.record._type : seen.here.type;
            discovered.insert(seen.item, seen.item->_fileId);
            observations.add(seen);
        }

        const auto plan = ContentPlan::build(observations, &journal, lastRecordedMs);
        QVERIFY2(plan.errorString().isEmpty(), qPrintable(plan.errorString()));
        // Compares addresses, not values: two contents pointing to one item must be found even if
        // its fields happen to suit both.
        QSet<const SyncFileItem *> items;
        for (const auto &content : plan.contents()) {
            const QString name = content.journalPath.isEmpty() ? content.here.path : content.journalPath;
            QVERIFY2(content.item, qPrintable(name));
            QVERIFY2(!items.contains(content.item.data()), qPrintable(name + QStringLiteral(" shares its item")));
            items.insert(content.item.data());
            QCOMPARE(content.item->_fileId, content.id.fileId);
            QCOMPARE(content.item->isDirectory(), content.isFolder());
        }
        // The folder "A", the file "A/x", the file "N" now at "A", the removed file "b" and the
        // new folder "b".
        QCOMPARE(plan.size(), 5);
        // Where the plan does not decide, discovery's items are what runs.
        for (auto it = discovered.cbegin(); it != discovered.cend(); ++it) {
            QCOMPARE(it.key()->_fileId, it.value());
        }
    }

    // A plan made without the journal's records would take moved content
    // for new and removed: there is none, and it says why.
    void anUnreadableJournalGivesNoPlan()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        // A plain file where the journal's path needs a directory: nothing can be opened or
        // created below it, so the journal fails regardless of the rights the test runs with.
        QFile blocker(folder.filePath(QStringLiteral("not-a-folder")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        SyncJournalDb journal(folder.filePath(QStringLiteral("not-a-folder/journal.db")));
        World world;
        // With a readable empty journal this would be an ordinary upload. That makes it a good
        // probe: any step at all would show that the plan had gone on without the records.
        world.newHere(QStringLiteral("x"), 5);
        ContentObservations observations;
        for (const auto &folder : std::as_const(world.listedHere)) {
            observations.addListedHere(folder);
        }
        observations.add(world.seen.first());

        auto plan = ContentPlan::build(observations, &journal, lastRecordedMs);
        QVERIFY(!plan.errorString().isEmpty());
        QVERIFY(plan.contents().isEmpty());
        // Asking for steps after a failed build must be harmless and yield none, so a caller that
        // goes on regardless changes nothing on either side.
        QVERIFY(decideContent(plan).isEmpty());
    }
};

// The test class is declared in a .cpp file, so its moc output has to be included here, after the
// class.
QUILLMOOR_TEST_MAIN(TestContentTable)
#include "tst_contenttable.moc"
