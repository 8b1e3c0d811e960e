#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace VRN::Test::RandomSync {

// Run: a step of the round between operations (a run started with a
// request held, or a run killed), written as an operation.
enum class Side { Local, Server, Run };

// How a round meets the engine.
enum class Mode {
    Between, // every operation before the runs
    During, // some operations while the first run waits for a held request
    Kill, // the first run, out of process, killed (-9) at a request
    Edits, // the same file edited, saved and moved on both sides
    Deep, // a deeper tree, more operations, files read and held open
};

QString modeName(Mode mode);
std::optional<Mode> modeFromName(const QString &name);

// What the user may do in a server folder and everything below it.
enum class Rights { Full, NoAdd, NoDelete, ReadOnly };

QString rightsName(Rights rights);
std::optional<Rights> rightsFromName(const QString &name);
// The server's permission letters of a folder or a file under `rights`.
QString permissionLetters(Rights rights, bool isDir);

// One operation on one side between two syncs, written as one line:
// "<local|server> <verb> <path> [<path or rights>] [#tag]". The tag makes
// the content the operation writes unique. A step of the runs is written
// the same way: "run hold <METHOD> <path>" (the first run started, held at
// that request while the operations after it happen; METHOD "upload" is a
// PUT or a bulk upload, path "/" the sync folder's listing) and "run kill
// <N> <handled|dropped>" (the first run killed once its N-th request came,
// which the server then handles or drops).
struct Op
{
    Side side = Side::Local;
    QString verb;
    QString path;
    QString target;
    int tag = -1;

    QString text() const;
    static std::optional<Op> parse(const QString &text);
    bool isRunStep() const { return side == Side::Run; }
};

// Operations separated by ";".
QList<Op> parseOps(const QString &text, QString *error);
QString opsText(const QList<Op> &ops);

// A small deterministic generator (the same sequence on every platform).
class Random
{
public:
    explicit Random(quint64 seed);
    // A stream of its own for `seed` and `stream`: neighbouring seeds give
    // unrelated numbers (those of Random(seed) are one step apart).
    static Random mixed(quint64 seed, quint64 stream);
    quint64 next();
    int below(int bound); // 0 <= n < bound
    bool chance(int percent);

private:
    quint64 _state;
};

// The expected state of both trees: what each side holds after the
// operations applied so far, and every content that ever existed with what
// became of it. Paths are relative to the sync folder, "/"-separated.
class World
{
public:
    struct Entry
    {
        bool isDir = false;
        int content = -1; // index into contents() for files
    };
    using Tree = QMap<QString, Entry>;

    struct Content
    {
        QByteArray bytes;
        QString origin; // the operation that wrote it, or "initial <path>"
        // Excluded clutter that may go with its folder (a "]" exclude).
        bool disposable = false;
    };

    // The tree the server starts with, and the rights of its folders, as
    // chosen by `seed`; a deeper one in Mode::Deep.
    World(quint64 seed, const QString &kindName, Mode mode = Mode::Between);

    const Tree &local() const { return _local; }
    const Tree &server() const { return _server; }
    const Tree &base() const { return _base; }
    const QList<Content> &contents() const { return _contents; }
    // Folders with rights other than full, by their current server path.
    const QMap<QString, Rights> &rights() const { return _rights; }
    Rights rightsAt(const QString &serverPath) const;

    // The state after the first sync: both sides hold the server's tree.
    void markSynced();
    // From now on the operations happen while a run goes on.
    void markDuringRun() { _duringRun = true; }
    // An online-only file read after the first sync: its content is here.
    void markRead(const QString &path);

    // Applies `op` to the model; false (and nothing changed) when it does
    // not apply to the current state. `shell` receives the commands that
    // do the same to the local folder (local operations only).
    bool apply(const Op &op, QString *shell = nullptr);
    // The shell test that `op`'s entries are where the model has them in
    // the local folder: an operation during a run may find that the run
    // moved or removed them first, and then it does not happen.
    QString localGuard(const Op &op) const;
    // A local edit during a run, applied with what the file held after it
    // (read back): the run may have brought another version down first,
    // and the edit replaced that one. False when `bytes` do not end with
    // the edit's own bytes.
    bool applyObservedEdit(const Op &op, const QByteArray &bytes, QString *error);
    // The bytes a local edit appends.
    QByteArray editBytes(const Op &op) const { return bytesFor(op, "local edit"); }
    // What the shell commands of an edit that is to fail (an online-only
    // file whose server entry is gone) print when the append went through.
    static QByteArray appendedToGoneFileMark() { return QByteArrayLiteral("appended to a file the server no longer has"); }

    // A random operation that applies to the current state, with `tag`.
    Op randomOp(Random &random, int tag) const;
    // An operation on `hot` now and then (the paths one file has on each
    // side), else a random one: edits, saves and moves of one file on
    // both sides.
    Op randomEditOp(Random &random, int tag, const QString &localHot, const QString &serverHot) const;
    // A random local operation for the time a run waits for a held
    // request: none on what that run writes here (what the server edited
    // or added), as its outcome would hang on how far the run got.
    Op randomDuringOp(Random &random, int tag) const;
    // The held request that the runs after the operations so far make
    // first: a download, else an upload, else the sync folder's listing.
    Op holdStep(Random &random) const;

    // The content a local file holds now, for a program that opened it;
    // -1 when the path is no file here.
    int localContentAt(const QString &path) const;
    // Whether the server still holds `content`, or a version its edits
    // made of it, anywhere: a program that opened the file may still
    // read it through its placeholder.
    bool serverHoldsVersionOf(int content) const;
    // Whether an online-only file with `content` can be opened now: the
    // server still has it where it was synced (or it is no placeholder).
    bool placeholderReadable(int content) const;
    // Content that both sides lost on purpose, or that one side lost on
    // purpose while the other left it where it was: it must not come back.
    QSet<int> deletedForGood() const;
    // Content that no operation removed or replaced: it must survive.
    QSet<int> mustSurvive() const;
    // The content the last edit of `content` made, on either side; -1 when
    // nobody edited it.
    int latestEdit(int content) const;
    // Whether the server changed the rights of `path` or a folder above it:
    // it then shows every entry below as changed.
    bool rightsChangedAt(const QString &path) const;

    // Whether `bytes` are `content` or what an edit of either side made of
    // it (and of that, and so on): what a handle opened on it may read.
    bool isVersionOf(int content, const QByteArray &bytes) const;
    // The versions of the file `content` is one of (the first one, which
    // no edit made, and every edit made of it on either side) that have
    // `size` bytes; `content` alone when none does. A file opened once a
    // run started may hold the server's version already, which the run
    // brought down when it kept the user's as a conflict copy.
    QList<int> versionsWithSize(int content, qint64 size) const;

    // Where a content sits on a side; empty when it is not there.
    QString pathOf(const Tree &tree, int content) const;

    // Names the exclude rules keep out of the server.
    static bool isExcludedName(const QString &path);
    // `path` quoted for sh.
    static QString quoted(const QString &path);

private:
    int addContent(const QByteArray &bytes, const QString &origin, bool disposable = false);
    QByteArray bytesFor(const Op &op, const char *what) const;
    Tree &tree(Side side) { return side == Side::Local ? _local : _server; }
    const Tree &tree(Side side) const { return side == Side::Local ? _local : _server; }
    bool applyToTree(Side side, const Op &op, QString *shell);
    void noteEdit(int from, int to);
    QList<int> versionsFrom(int content) const; // content and what edits made of it, and so on
    QStringList below(const Tree &tree, const QString &path) const; // path and all entries under it

    quint64 _seed;
    QString _kind;
    Mode _mode = Mode::Between;
    Tree _local;
    Tree _server;
    Tree _base;
    QList<Content> _contents;
    QMap<QString, Rights> _rights;
    // What the user removed or replaced together; the server may refuse it
    // (no right to delete, or to write), and then it comes back.
    struct Removal
    {
        QList<int> contents;
        bool write = false;
        bool typeChange = false; // the new type may not be allowed where it goes
        QString replacedFolder; // a folder a file took the place of
    };
    QList<Removal> _removals;
    QSet<int> _deleted; // removed or replaced by an operation of either side
    QSet<int> _rightsChanged; // below a folder whose rights the server changed
    QStringList _rightsChangedFolders;
    QHash<int, int> _editedInto; // content -> the content an edit made of it
    QMultiHash<int, int> _editsOf; // content -> every content an edit made of it, on either side
    QSet<int> _read; // online-only synced contents read here
    QSet<QString> _serverWritten; // server paths edited, added or moved to since the sync
    bool _duringRun = false;
    bool _serverMovedDuringRun = false;
    // Contents the user removed or replaced while a run went on, by where
    // they were: the run may have sent them there first (a new one up, a
    // move to the server) where the server lets nothing be removed, and
    // then they stay; a new one a server move took out of the way of that
    // removal may stay too.
    QHash<int, QString> _goneDuringRun;
    QStringList _serverMoved; // server paths moved, removed or made since the sync
    QList<QPair<QString, QString>> _localMoves; // from, to: local moves since the sync, in order
    // Where the entry at the local `path` was at the sync, through the
    // user's moves of it or of a folder above it.
    QString syncedPathOf(const QString &path) const;
    // Whether a local write to the synced content `content` reads it from
    // the server first: an online-only file never read here.
    bool isPlaceholder(int content) const;
    // Whether the server still has the file synced at `path` there, under
    // its id, after the server's operations.
    bool serverKeepsFileAt(const QString &path) const;
    bool refusable(int content) const;
    // Synced content from below `folder` that the user moved where the
    // server lets nothing be added.
    bool heldForRefusedMoveOutOf(const QString &folder) const;
    // Synced contents at or below `path` that the server still has there,
    // besides `replaced`: a refused type change keeps them.
    QList<int> keptByRefusedTypeChange(const QString &path, const QList<int> &replaced) const;
};

}
