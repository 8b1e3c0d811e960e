/*
 * Models one folder tree in three copies, local, server and last synced base, and runs random or
 * parsed operations against it. The constructor fills the trees from a seed; randomOp and its
 * relatives propose an operation and try it on a copy of the World; apply then changes the side's
 * tree and, for a local operation, hands back the shell command that does the same on disk. Each
 * file's text is a numbered entry in _contents, and the trees carry only those numbers. From the
 * removals, edits and moves recorded on the way, mustSurvive, deletedForGood and refusable work
 * out what a sync may do with each number. Server operations must be applied before the local
 * ones, since a local edit or read of an online-only file meets the server's state.
 */
#include "randomsyncworld.h"

#include "utility.h"

#include <algorithm>
#include <utility>

namespace VRN::Test::RandomSync {

namespace {

    // "Proj/sub/c.txt" gives "Proj/sub"; a top-level name gives the empty string, which stands for
    // the root throughout.
    QString parentOf(const QString &path)
    {
        const auto slash = path.lastIndexOf(QLatin1Char('/'));
        return slash < 0 ? QString() : path.left(slash);
    }

    QString nameOf(const QString &path) { return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1); }

    QString joined(const QString &folder, const QString &name) { return folder.isEmpty() ? name : folder + QLatin1Char('/') + name; }

    // The slash is added before comparing so that "Project" does not count as below "Proj". With
    // an empty folder only the empty path matches, because the paths are relative and never begin
    // with a slash: the root does not count as holding anything here.
    bool isSelfOrBelow(const QString &path, const QString &folder)
    {
        return path == folder || path.startsWith(folder + QLatin1Char('/'));
    }

    QString quoted(const QString &path) { return World::quoted(path); }

    // printf keeps the bytes as they are; the contents hold no quote.
    QString writeCommand(const QString &path, const QByteArray &bytes, bool append = false)
    {
        // The arg call with three values fills all places in one pass, so a "%1" inside the
        // contents would not be replaced in turn. The contents travel as an argument of %s rather
        // than as the format, so printf interprets neither backslashes nor percent signs in them.
        return QStringLiteral("printf '%s' %1 %2 %3").arg(quoted(QString::fromUtf8(bytes)), QLatin1String(append ? ">>" : ">"), quoted(path));
    }

    // Names the rules exclude: the reserved ones are the user's files and
    // must be kept; the "]" ones are clutter that may go with its folder.
    const QStringList reservedNames { QStringLiteral("aux.c"), QStringLiteral("con.h"), QStringLiteral("nul.txt") };
    const QStringList clutterNames { QStringLiteral(".DS_Store"), QStringLiteral("~$lock.docx") };

    struct Weighted
    {
        const char *verb;
        int weight;
    };
    const Weighted localVerbs[] = { { "mv", 22 }, { "swap", 5 }, { "rm", 9 }, { "new", 12 }, { "mkdir", 6 }, { "edit", 7 },
        { "save", 6 }, { "file2dir", 4 }, { "dir2file", 3 }, { "clutter", 5 } };
    const Weighted serverVerbs[] = { { "mv", 8 }, { "rm", 8 }, { "new", 9 }, { "edit", 7 }, { "mkdir", 4 }, { "rights", 5 } };
    // A deeper tree's rounds also read files (online-only ones come down)
    // and keep some open across the runs.
    const Weighted deepLocalVerbs[] = { { "mv", 22 }, { "swap", 5 }, { "rm", 9 }, { "new", 12 }, { "mkdir", 6 }, { "edit", 7 },
        { "save", 6 }, { "file2dir", 4 }, { "dir2file", 3 }, { "clutter", 5 }, { "read", 12 }, { "open", 4 } };
    // The verbs for the files both sides fight over. These weights add up to 95 and the server's
    // to 100, but pickVerb sums the table itself, so a weight can be changed without keeping a
    // total.
    const Weighted hotLocalVerbs[] = { { "edit", 40 }, { "save", 15 }, { "mv", 30 }, { "swap", 6 }, { "rm", 4 } };
    const Weighted hotServerVerbs[] = { { "edit", 55 }, { "mv", 40 }, { "rm", 5 } };

    // Draws a number below the sum of the weights and walks the table, subtracting as it goes.
    // With localVerbs the sum is 79; a draw of 24 passes "mv" (24 - 22 = 2) and lands in "swap",
    // as 2 is below 5.
    template<size_t N>
    QString pickVerb(Random &random, const Weighted (&table)[N])
    {
        int total = 0;
        for (const auto &entry : table)
            total += entry.weight;
        int n = random.below(total);
        for (const auto &entry : table) {
            if (n < entry.weight)
                return QString::fromLatin1(entry.verb);
            n -= entry.weight;
        }
        // Not reached while the weights are positive, because n starts below their sum; it gives
        // the function a value on every path.
        return QString::fromLatin1(table[0].verb);
    }

}

QString modeName(Mode mode)
{
    switch (mode) {
    case Mode::Between:
        return QStringLiteral("between");
    case Mode::During:
        return QStringLiteral("during");
    case Mode::Kill:
        return QStringLiteral("kill");
    case Mode::Edits:
        return QStringLiteral("edits");
    case Mode::Deep:
        return QStringLiteral("deep");
    }
    return {};
}

// Compares against modeName, so each spelling stands in one place only. A new mode has to be added
// to this list as well, or its name is not recognised.
std::optional<Mode> modeFromName(const QString &name)
{
    for (const auto mode : { Mode::Between, Mode::During, Mode::Kill, Mode::Edits, Mode::Deep }) {
        if (modeName(mode) == name)
            return mode;
    }
    return std::nullopt;
}

QString rightsName(Rights rights)
{
    switch (rights) {
    case Rights::Full:
        return QStringLiteral("full");
    case Rights::NoAdd:
        return QStringLiteral("noadd");
    case Rights::NoDelete:
        return QStringLiteral("nodelete");
    case Rights::ReadOnly:
        return QStringLiteral("readonly");
    }
    return {};
}

std::optional<Rights> rightsFromName(const QString &name)
{
    for (const auto rights : { Rights::Full, Rights::NoAdd, Rights::NoDelete, Rights::ReadOnly }) {
        if (rightsName(rights) == name)
            return rights;
    }
    return std::nullopt;
}

// NoAdd differs from Full only on folders, which lose C and K; its files keep all their letters.
// NoDelete drops D from files and folders alike, and ReadOnly leaves the same two letters for
// both.
QString permissionLetters(Rights rights, bool isDir)
{
    switch (rights) {
    case Rights::Full:
        return isDir ? QStringLiteral("RGDNVCK") : QStringLiteral("RGDNVW");
    case Rights::NoAdd:
        return isDir ? QStringLiteral("RGDNV") : QStringLiteral("RGDNVW");
    case Rights::NoDelete:
        return isDir ? QStringLiteral("RGNVCK") : QStringLiteral("RGNVW");
    case Rights::ReadOnly:
        return QStringLiteral("RG");
    }
    return {};
}

// The form that parse reads back, such as "local edit Proj/a.txt #7". An empty target and a
// negative tag are left out. As parse splits at spaces, paths with a space in them would not
// survive the round trip.
QString Op::text() const
{
    const QString sideName = side == Side::Local ? QStringLiteral("local ") : side == Side::Server ? QStringLiteral("server ") : QStringLiteral("run ");
    QString line = sideName + verb + QLatin1Char(' ') + path;
    if (!target.isEmpty())
        line += QLatin1Char(' ') + target;
    if (tag >= 0)
        line += QStringLiteral(" #") + QString::number(tag);
    return line;
}

// Takes the tag off first, so that three or four words remain: side, verb, path and perhaps a
// target. Only the side is checked here; an unknown verb gets through and is turned down later by
// apply.
std::optional<Op> Op::parse(const QString &text)
{
    QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    Op op;
    if (!words.isEmpty() && words.last().startsWith(QLatin1Char('#'))) {
        bool ok = false;
        op.tag = words.takeLast().mid(1).toInt(&ok);
        if (!ok)
            return std::nullopt;
    }
    if (words.size() < 3 || words.size() > 4)
        return std::nullopt;
    if (words[0] == QLatin1String("local"))
        op.side = Side::Local;
    else if (words[0] == QLatin1String("server"))
        op.side = Side::Server;
    else if (words[0] == QLatin1String("run"))
        op.side = Side::Run;
    else
        return std::nullopt;
    op.verb = words[1];
    op.path = words[2];
    if (words.size() == 4)
        op.target = words[3];
    return op;
}

// Stops at the first part that does not parse, sets the error and drops the operations read so
// far. An empty text also gives an empty list but leaves the error untouched, so the error is what
// tells the two apart.
QList<Op> parseOps(const QString &text, QString *error)
{
    QList<Op> ops;
    for (const auto &part : text.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        if (part.trimmed().isEmpty())
            continue;
        const auto op = Op::parse(part.trimmed());
        if (!op) {
            *error = QStringLiteral("not an operation: \"%1\"").arg(part.trimmed());
            return {};
        }
        ops.append(*op);
    }
    return ops;
}

QString opsText(const QList<Op> &ops)
{
    QStringList lines;
    for (const auto &op : ops)
        lines.append(op.text());
    return lines.join(QStringLiteral("; "));
}

// The unsigned arithmetic wraps around, so any seed is allowed. Equal seeds give equal sequences,
// which is what makes a run repeatable.
Random::Random(quint64 seed)
    : _state(seed * 0x9E3779B97F4A7C15ULL + 0x2545F4914F6CDD1DULL)
{
}

// The constructor's states for neighbouring seeds lie exactly one step of next() apart, so their
// sequences overlap. Here seed and stream are scrambled together and the result replaces the state
// set by the constructor, which scatters neighbouring seeds and streams.
Random Random::mixed(quint64 seed, quint64 stream)
{
    Random random(0);
    quint64 z = seed ^ (stream * 0xD6E8FEB86659FD93ULL);
    z = (z ^ (z >> 32)) * 0xD6E8FEB86659FD93ULL;
    z = (z ^ (z >> 32)) * 0xD6E8FEB86659FD93ULL;
    random._state = z ^ (z >> 32);
    return random;
}

quint64 Random::next()
{
    // splitmix64
    quint64 z = (_state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// Gives 0 to bound - 1. A bound of zero or less gives 0 without drawing, so the sequence does not
// advance; callers that index a list with the result must rule out the empty list themselves.
int Random::below(int bound)
{
    return bound <= 0 ? 0 : int(next() % quint64(bound));
}

// below(100) gives 0 to 99, so 0 percent never holds and 100 percent always does. Each call uses
// up one draw, also when the outcome is certain.
bool Random::chance(int percent)
{
    return below(100) < percent;
}

// Fills the server tree and copies it to the other two, so a world starts as if a sync had just
// finished. The order and number of draws belong to the seed: one more draw in the middle changes
// all that follow it.
World::World(quint64 seed, const QString &kindName, Mode mode)
    : _seed(seed)
    , _kind(kindName)
    , _mode(mode)
{
    Random random(seed ^ 0x5EED);
    // Folders are entries of their own with content -1. The operations look a parent up in the
    // tree, so a file inserted without its folders would sit where nothing can be created beside
    // it.
    for (const auto &folder : { "Proj", "Proj/sub", "Other", "Other/in", "Keep", "Keep/deep", "Archive" })
        _server.insert(QString::fromLatin1(folder), Entry { true, -1 });
    for (const auto &file : { "Proj/a.txt", "Proj/b.txt", "Proj/sub/c.txt", "Proj/sub/d.txt", "Note.txt", "Other/shared.txt",
             "Other/in/e.txt", "Keep/k.txt", "Keep/deep/m.txt", "Archive/old.txt", "", "Proj/sub/deep/g.txt", "Proj/sub/deep/er/h.txt",
             "Proj/sub/deep/er/h2.bin", "Other/in/more/i.txt", "Keep/deep/down/j.txt", "Archive/y2020/q1/r.txt" }) {
        // The files after "" are those of the deeper tree.
        if (!*file) {
            if (mode != Mode::Deep)
                break;
            for (const auto &folder : { "Proj/sub/deep", "Proj/sub/deep/er", "Other/in/more", "Keep/deep/down", "Archive/y2020", "Archive/y2020/q1" })
                _server.insert(QString::fromLatin1(folder), Entry { true, -1 });
            continue;
        }
        const QString path = QString::fromLatin1(file);
        // Sizes of their own: a swap of two files of one size and time is
        // not seen (the engine compares sizes and times, not inodes).
        const QByteArray bytes = QStringLiteral("initial %1 of seed %2 %3\n").arg(path).arg(seed).arg(kindName).toUtf8();
        // The size of _contents is also the number this file is about to get: Proj/a.txt gets no
        // dots, Proj/b.txt 8 and Proj/sub/c.txt 16. Together with the length of the path this
        // makes all initial sizes differ.
        _server.insert(path, Entry { false, addContent(bytes + QByteArray(8 * int(_contents.size()), '.') + '\n', QStringLiteral("initial ") + path) });
    }
    const Rights any[] = { Rights::Full, Rights::NoAdd, Rights::NoDelete, Rights::ReadOnly };
    // The second draw may give NoAdd again, so Other ends up with it in 70 + 30 / 4 = 77.5 percent
    // of the seeds. In the same way Keep has NoDelete in 70 percent.
    _rights.insert(QStringLiteral("Other"), random.chance(70) ? Rights::NoAdd : any[random.below(4)]);
    _rights.insert(QStringLiteral("Keep"), random.chance(60) ? Rights::NoDelete : any[random.below(4)]);
    _rights.insert(QStringLiteral("Archive"), any[random.below(4)]);
    if (random.chance(20))
        _rights.insert(QStringLiteral("Proj/sub"), Rights::NoAdd);
    if (mode == Mode::Deep && random.chance(40))
        _rights.insert(random.chance(50) ? QStringLiteral("Proj/sub/deep/er") : QStringLiteral("Archive/y2020/q1"), any[random.below(4)]);
    // No entry is kept for Full: rightsAt falls back to the nearest folder above that has one, and
    // to Full when there is none.
    for (auto it = _rights.begin(); it != _rights.end();) {
        it = it.value() == Rights::Full ? _rights.erase(it) : std::next(it);
    }
    _local = _server;
    _base = _server;
}

// The path need not exist. With NoAdd on "Proj/sub", both "Proj/sub/deep/g.txt" and "Proj/sub"
// itself give NoAdd, while "Proj/a.txt" and the empty path give Full.
Rights World::rightsAt(const QString &serverPath) const
{
    // The nearest folder with rights of its own decides.
    for (QString path = serverPath; !path.isEmpty(); path = parentOf(path)) {
        const auto it = _rights.constFind(path);
        if (it != _rights.cend())
            return it.value();
    }
    return Rights::Full;
}

// Takes the server's tree as the outcome of a sync. The local moves are dropped because they lead
// back to the old base and would give wrong paths with the new one; the records of removals, edits
// and reads are left as they are.
void World::markSynced()
{
    _local = _server;
    _base = _server;
    _localMoves.clear();
}

// Undoes the local moves from the newest to the oldest. After "A" to "B" and then "B/x" to "C",
// the path "C" goes back to "B/x" and from there to "A/x". For something created after the last
// sync the result is merely a path, which _base need not contain.
QString World::syncedPathOf(const QString &path) const
{
    QString synced = path;
    for (auto it = _localMoves.crbegin(); it != _localMoves.crend(); ++it) {
        if (isSelfOrBelow(synced, it->second))
            synced = it->first + synced.mid(it->second.size());
    }
    return synced;
}

// Remembers the content's number and not the path, so the file still counts as read after a move.
// With an empty base the server's tree is asked instead of the local one.
void World::markRead(const QString &path)
{
    const Tree &synced = _base.isEmpty() ? _server : _local;
    if (synced.contains(path) && !synced.value(path).isDir)
        _read.insert(synced.value(path).content);
}

// What the user wrote since the last markSynced has a number that _base does not know, so it
// counts as an ordinary file even in the online-only kind.
bool World::isPlaceholder(int content) const
{
    return _kind == QLatin1String("online-only") && !_read.contains(content) && !pathOf(_base, content).isEmpty();
}

// A file at this path is not enough: another one may have taken the name. _serverMoved lists the
// paths of the server's new, mkdir and rm and both ends of its moves, so anything at or below one
// of them is ruled out. A server edit leaves the file under its id and is not listed.
bool World::serverKeepsFileAt(const QString &path) const
{
    if (!_server.contains(path) || _server.value(path).isDir)
        return false;
    return std::none_of(_serverMoved.cbegin(), _serverMoved.cend(), [&path](const QString &moved) { return isSelfOrBelow(path, moved); });
}

// The returned number identifies the version in the trees and in all records. Contents are only
// appended, which keeps earlier numbers valid.
int World::addContent(const QByteArray &bytes, const QString &origin, bool disposable)
{
    _contents.append(Content { bytes, origin, disposable });
    return int(_contents.size()) - 1;
}

// Depends only on the wording, the tag, the seed and the kind, so applyObservedEdit can build the
// same bytes again and look for them at a file's end. The tag also sets the length: #3 has 100 + 8
// * 3 = 124 dots.
QByteArray World::bytesFor(const Op &op, const char *what) const
{
    return QStringLiteral("%1 #%2 of seed %3 %4\n").arg(QLatin1String(what)).arg(op.tag).arg(_seed).arg(_kind).toUtf8()
        + QByteArray(100 + 8 * op.tag, '.') + '\n';
}

// Includes the path itself when the tree has it. The result is a list of its own, so callers may
// take entries out of the tree while they go through it.
QStringList World::below(const Tree &tree, const QString &path) const
{
    QStringList paths;
    for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
        if (isSelfOrBelow(it.key(), path))
            paths.append(it.key());
    }
    return paths;
}

// Returns false when the operation does not apply, and leaves the model unchanged then. The steps
// hold and kill concern the sync run, so they are accepted without touching a tree or the shell
// command.
bool World::apply(const Op &op, QString *shell)
{
    if (op.isRunStep())
        return op.verb == QLatin1String("hold") || op.verb == QLatin1String("kill");
    if (op.path.isEmpty() || op.path.startsWith(QLatin1Char('/')) || op.path.contains(QLatin1String("..")))
        return false;
    return applyToTree(op.side, op, shell);
}

// Each branch checks everything before it changes anything, then records what goes away, then
// changes the tree. Recording has to come first, because it reads the contents and their paths
// from the tree as it was.
bool World::applyToTree(Side side, const Op &op, QString *shell)
{
    Tree &t = tree(side);
    const bool local = side == Side::Local;
    // The empty path is the root, which has no entry but counts as an existing folder; without
    // this nothing could be created at the top.
    const auto exists = [&t](const QString &path) { return path.isEmpty() || t.contains(path); };
    const auto isDir = [&t](const QString &path) { return path.isEmpty() || (t.contains(path) && t.value(path).isDir); };
    const auto isFile = [&t](const QString &path) { return t.contains(path) && !t.value(path).isDir; };
    // Marks the contents as removed by a user of either side. Only local removals become a
    // Removal, since those are the ones the server may refuse, and one operation's contents stay
    // together there because refusable judges them as a group. During a run the path is noted too,
    // so this must be called while the entries are still in the tree.
    const auto removed = [this, local](const QList<int> &contents, bool write, bool typeChange = false) {
        for (const int content : contents) {
            _deleted.insert(content);
            if (_duringRun)
                _goneDuringRun.insert(content, pathOf(tree(local ? Side::Local : Side::Server), content));
        }
        if (local && !contents.isEmpty())
            _removals.append(Removal { contents, write, typeChange, {} });
    };
    const auto contentsBelow = [this, &t](const QString &path) {
        QList<int> contents;
        for (const auto &p : below(t, path)) {
            if (!t.value(p).isDir)
                contents.append(t.value(p).content);
        }
        return contents;
    };
    // Takes all entries out before putting any back, so that a moved path cannot meet one still
    // waiting. Moving "Proj" to "P2" turns "Proj/sub/c.txt" into "P2" plus "/sub/c.txt".
    const auto moveTree = [this, &t, side](const QString &from, const QString &to) {
        Tree moved;
        for (const auto &p : below(t, from))
            moved.insert(to + p.mid(from.size()), t.take(p));
        t.insert(moved);
        if (side == Side::Local)
            _localMoves.append({ from, to });
        // Rights belong to the server's folders and travel with them. A local move leaves them in
        // place, as the server has not seen it yet.
        if (side == Side::Server) {
            QMap<QString, Rights> rights;
            for (auto it = _rights.begin(); it != _rights.end();) {
                if (isSelfOrBelow(it.key(), from)) {
                    rights.insert(to + it.key().mid(from.size()), it.value());
                    it = _rights.erase(it);
                } else {
                    ++it;
                }
            }
            _rights.insert(rights);
        }
    };
    // The rights go with the server's folder; left behind, they would apply to a later folder of
    // the same name.
    const auto removeTree = [this, &t, side](const QString &path) {
        for (const auto &p : below(t, path))
            t.remove(p);
        if (side == Side::Server) {
            for (auto it = _rights.begin(); it != _rights.end();)
                it = isSelfOrBelow(it.key(), path) ? _rights.erase(it) : std::next(it);
        }
    };
    QString command;

    // The target must be free and its folder present: the shell's mv would otherwise move the
    // entry into an existing folder instead of renaming it. A folder cannot go into itself either.
    if (op.verb == QLatin1String("mv")) {
        if (!exists(op.path) || op.target.isEmpty() || exists(op.target) || !isDir(parentOf(op.target))
            || isSelfOrBelow(op.target, op.path))
            return false;
        moveTree(op.path, op.target);
        command = QStringLiteral("mv %1 %2").arg(quoted(op.path), quoted(op.target));
    } else if (op.verb == QLatin1String("swap") && local) {
        // Neither path may contain the other, as the first rename would carry the second entry
        // away with it.
        if (op.target.isEmpty() || !exists(op.path) || !exists(op.target) || op.path == op.target || isSelfOrBelow(op.target, op.path)
            || isSelfOrBelow(op.path, op.target) || op.tag < 0)
            return false;
        // localGuard builds the same name to test that it is free on disk, so the two must stay
        // alike.
        const QString temp = op.path + QStringLiteral(".swap") + QString::number(op.tag);
        if (exists(temp))
            return false;
        // A folder that goes to an excluded name leaves the sync, and the
        // file that takes its place replaces it: a type change, as in
        // dir2file, which the server may refuse.
        for (const auto &[folder, other] : { std::pair { op.path, op.target }, std::pair { op.target, op.path } }) {
            if (!isDir(folder) || !isFile(other) || isExcludedName(folder) || !isExcludedName(other))
                continue;
            // The contents still in the folder are passed along to be left out: they move with it
            // and are not removed. What remains are synced versions that the user took out or
            // changed earlier.
            const auto kept = keptByRefusedTypeChange(folder, contentsBelow(folder));
            removed(kept, false, true);
            // The lambda adds no record for an empty list, and last() would then be an older
            // operation's record or none at all.
            if (!kept.isEmpty())
                _removals.last().replacedFolder = folder;
        }
        // The three steps also go into the list of moves, so syncedPathOf can follow a swap back:
        // the target leads to the temporary name and that to the original path.
        moveTree(op.path, temp);
        moveTree(op.target, op.path);
        moveTree(temp, op.target);
        command = QStringLiteral("mv %1 %3 && mv %2 %1 && mv %3 %2").arg(quoted(op.path), quoted(op.target), quoted(temp));
    } else if (op.verb == QLatin1String("rm")) {
        if (!t.contains(op.path))
            return false;
        removed(contentsBelow(op.path), false);
        removeTree(op.path);
        command = QStringLiteral("rm -r %1").arg(quoted(op.path));
    } else if (op.verb == QLatin1String("new") || op.verb == QLatin1String("clutter")) {
        if (exists(op.path) || !isDir(parentOf(op.path)) || op.tag < 0)
            return false;
        const bool clutter = op.verb == QLatin1String("clutter");
        if (clutter && !local)
            return false;
        const auto bytes = bytesFor(op, clutter ? "clutter" : (local ? "new local file" : "new server file"));
        // Only the names in clutterNames make the content disposable. A file with a reserved name
        // is created by the same verb but has to survive like any other.
        t.insert(op.path, Entry { false, addContent(bytes, op.text(), clutter && clutterNames.contains(nameOf(op.path))) });
        command = writeCommand(op.path, bytes);
    } else if (op.verb == QLatin1String("mkdir")) {
        if (exists(op.path) || !isDir(parentOf(op.path)))
            return false;
        t.insert(op.path, Entry { true, -1 });
        command = QStringLiteral("mkdir %1").arg(quoted(op.path));
    } else if (op.verb == QLatin1String("edit") || op.verb == QLatin1String("save")) {
        if (!isFile(op.path) || op.tag < 0 || (!local && op.verb == QLatin1String("save")))
            return false;
        const int old = t.value(op.path).content;
        if (local && op.verb == QLatin1String("edit") && isPlaceholder(old)) {
            // An online-only file never read here is read from the server
            // when a program opens it (every server operation runs before
            // the local ones): the append goes to what the server has under
            // the file's id now, and fails, leaving the file as it was,
            // when the server no longer has it there.
            const auto added = bytesFor(op, "local edit");
            const QString synced = pathOf(_base, old);
            if (!serverKeepsFileAt(synced)) {
                // The condition is turned round: the mark is written to stderr when the append
                // succeeds, which the model does not expect. When it fails, the if statement still
                // ends with status 0. The braces let the redirection also catch the shell's own
                // message about a file it cannot open.
                command = QStringLiteral("if { %1; } 2>/dev/null; then echo '%2' >&2; fi")
                              .arg(writeCommand(op.path, added, true), QString::fromLatin1(appendedToGoneFileMark()));
                if (shell)
                    *shell = command;
                // The operation counts as applied although the tree stays as it was: no version is
                // added and none is marked as removed.
                return true;
            }
            const int now = _server.value(synced).content;
            // If the server changed the file since the last sync, the append replaces two
            // versions: the one the model had here and the one that came down for it. The new
            // content is built on the latter.
            removed(now == old ? QList<int> { old } : QList<int> { old, now }, true);
            t[op.path].content = addContent(_contents[now].bytes + added, op.text());
            // An edit of both, as of an ordinary file.
            noteEdit(old, t.value(op.path).content);
            if (now != old)
                noteEdit(now, t.value(op.path).content);
            command = writeCommand(op.path, added, true);
        } else if (op.verb == QLatin1String("edit")) {
            removed({ old }, true);
            const auto added = bytesFor(op, local ? "local edit" : "server edit");
            // Clutter written to is clutter still: it may go with its folder.
            t[op.path].content = addContent(_contents[old].bytes + added, op.text(), _contents[old].disposable);
            noteEdit(old, t.value(op.path).content);
            command = writeCommand(op.path, added, true);
        } else {
            removed({ old }, true);
            // Written beside it and renamed over it, as editors save; a size
            // of its own, so that the change shows whatever the time.
            QByteArray bytes = bytesFor(op, "saved");
            // Ends with at least two bytes more than the old version: over 300 bytes, a shorter
            // text is filled up to 302. A text that is already longer stays as it is.
            while (bytes.size() <= _contents[old].bytes.size() + 1)
                bytes.prepend('+');
            t[op.path].content = addContent(bytes, op.text(), _contents[old].disposable);
            noteEdit(old, t.value(op.path).content);
            // In the same folder as the file, so the mv that follows is a plain rename over it.
            const QString temp = joined(parentOf(op.path), QStringLiteral(".save%1.tmp").arg(op.tag));
            command = writeCommand(temp, bytes) + QStringLiteral(" && mv %1 %2").arg(quoted(temp), quoted(op.path));
        }
    } else if (op.verb == QLatin1String("file2dir") && local) {
        if (!isFile(op.path))
            return false;
        QList<int> replaced { t.value(op.path).content };
        // Added to the same removal as the file itself, so that refusable gives one answer for all
        // of them.
        replaced.append(keptByRefusedTypeChange(op.path, replaced));
        removed(replaced, false, true);
        t.insert(op.path, Entry { true, -1 });
        command = QStringLiteral("rm %1 && mkdir %1").arg(quoted(op.path));
    } else if (op.verb == QLatin1String("dir2file") && local) {
        if (!t.contains(op.path) || !t.value(op.path).isDir || op.tag < 0)
            return false;
        auto replaced = contentsBelow(op.path);
        replaced.append(keptByRefusedTypeChange(op.path, replaced));
        removed(replaced, false, true);
        // refusable needs the folder's path to look for refused moves out of it. The check is
        // needed because an empty list has added no record that last() could mean.
        if (!replaced.isEmpty())
            _removals.last().replacedFolder = op.path;
        removeTree(op.path);
        const auto bytes = bytesFor(op, "file in a folder's place");
        t.insert(op.path, Entry { false, addContent(bytes, op.text()) });
        command = QStringLiteral("rm -r %1 && ").arg(quoted(op.path)) + writeCommand(op.path, bytes);
    } else if ((op.verb == QLatin1String("read") || op.verb == QLatin1String("open")) && local) {
        if (!isFile(op.path))
            return false;
        if (op.verb == QLatin1String("read")) {
            // An online-only file never read here comes down as the server
            // has it under its id now; where the server no longer has it
            // there, the read fails and it stays as it was.
            const int old = t.value(op.path).content;
            if (isPlaceholder(old) && serverKeepsFileAt(pathOf(_base, old))) {
                const int now = _server.value(pathOf(_base, old)).content;
                _read.insert(old);
                _read.insert(now);
                // The local tree takes over the server's version, since that is what the read
                // brings down. Both numbers were marked as read, so neither counts as a
                // placeholder from here on.
                t[op.path].content = now;
            }
            // A failed read is an outcome the model allows for, so the command ends with status 0
            // in either case.
            command = QStringLiteral("cat %1 > /dev/null 2>&1 || :").arg(quoted(op.path));
        } else {
            // The round keeps a program with the file open; nothing changes.
            command = QStringLiteral(":");
        }
    } else if (op.verb == QLatin1String("rights") && !local) {
        const auto rights = rightsFromName(op.target);
        if (!isDir(op.path) || op.path.isEmpty() || !rights)
            return false;
        // New rights are a change of every entry below, as the server
        // shows them: what the user removed there may come back.
        for (const int content : contentsBelow(op.path))
            _rightsChanged.insert(content);
        _rightsChangedFolders.append(op.path);
        // Full needs an entry of its own only below a restricted folder. With Archive read-only,
        // full rights for "Archive/y2020" must be stored, or rightsAt would go on up to Archive
        // and answer ReadOnly.
        if (*rights == Rights::Full && rightsAt(parentOf(op.path)) == Rights::Full)
            _rights.remove(op.path);
        else
            _rights.insert(op.path, *rights);
    } else {
        return false;
    }
    // The paths where the run will write locally: randomDuringOp keeps local operations off them,
    // and holdStep picks downloads from them.
    if (!local && (op.verb == QLatin1String("edit") || op.verb == QLatin1String("new") || op.verb == QLatin1String("mkdir")))
        _serverWritten.insert(op.path);
    if (!local && op.verb == QLatin1String("mv")) {
        _serverWritten.insert(op.target);
        _serverMovedDuringRun = _serverMovedDuringRun || _duringRun;
    }
    // Read by serverKeepsFileAt: what stands at these paths now is not the file that was synced
    // there. Edits and new rights leave a file in its place and are not listed.
    if (!local && op.verb != QLatin1String("edit") && op.verb != QLatin1String("rights")) {
        _serverMoved.append(op.path);
        if (!op.target.isEmpty())
            _serverMoved.append(op.target);
    }
    if (shell && local)
        *shell = command;
    return true;
}

// Picks side, verb and paths without much care for whether they fit, and lets a trial on a copy
// decide. Failed attempts use up draws too, but the same seed and state still give the same
// operation. The tag goes into new names, so each call needs a fresh one.
Op World::randomOp(Random &random, int tag) const
{
    // A few tries to find an operation that applies; a new file at the top
    // always does.
    for (int attempt = 0; attempt < 20; ++attempt) {
        Op op;
        op.side = random.chance(62) ? Side::Local : Side::Server;
        if (op.side == Side::Server)
            op.verb = pickVerb(random, serverVerbs);
        else
            op.verb = _mode == Mode::Deep ? pickVerb(random, deepLocalVerbs) : pickVerb(random, localVerbs);
        const Tree &t = tree(op.side);
        QStringList files, dirs, all;
        for (auto it = t.cbegin(); it != t.cend(); ++it) {
            (it->isDir ? dirs : files).append(it.key());
            all.append(it.key());
        }
        QStringList folders = dirs;
        folders.prepend(QString());
        // An empty list gives an empty path and takes no draw. apply turns an empty path down,
        // which leads to another attempt.
        const auto pick = [&random](const QStringList &list) { return list.isEmpty() ? QString() : list[random.below(int(list.size()))]; };
        const QString ext = random.chance(50) ? QStringLiteral(".txt") : QStringLiteral(".bin");
        op.tag = tag;
        if (op.verb == QLatin1String("mv")) {
            op.path = random.chance(65) ? pick(files) : pick(dirs);
            const QString into = pick(folders);
            // Either keeps its name in the new folder or gets one from the tag: with tag 12 a file
            // becomes "m12.txt" or "m12.bin" and a folder "m12". The pick may be the folder it is
            // already in or one inside it; the trial sorts those out.
            op.target = joined(into, random.chance(60) ? nameOf(op.path) : QStringLiteral("m%1%2").arg(tag).arg(t.value(op.path).isDir ? QString() : ext));
            op.tag = -1;
        } else if (op.verb == QLatin1String("swap")) {
            op.path = pick(all);
            // Mostly within one folder, as people swap names.
            const QString folder = parentOf(op.path);
            QStringList siblings;
            for (const auto &p : all) {
                // An entry in the same folder is always a candidate, one from elsewhere only in 15
                // of 100 cases. For the former no draw is made.
                if (p != op.path && (parentOf(p) == folder || random.chance(15)))
                    siblings.append(p);
            }
            op.target = pick(siblings);
        } else if (op.verb == QLatin1String("rm")) {
            op.path = random.chance(70) ? pick(files) : pick(dirs);
            op.tag = -1;
        } else if (op.verb == QLatin1String("new")) {
            op.path = joined(pick(folders), QStringLiteral("n%1%2").arg(tag).arg(ext));
        } else if (op.verb == QLatin1String("clutter")) {
            const QStringList names = random.chance(60) ? reservedNames : clutterNames;
            op.path = joined(pick(dirs), pick(names));
        } else if (op.verb == QLatin1String("mkdir")) {
            op.path = joined(pick(folders), QStringLiteral("D%1").arg(tag));
            op.tag = -1;
        } else if (op.verb == QLatin1String("edit") || op.verb == QLatin1String("save") || op.verb == QLatin1String("file2dir")
            || op.verb == QLatin1String("read") || op.verb == QLatin1String("open")) {
            op.path = pick(files);
            if (op.verb == QLatin1String("file2dir") || op.verb == QLatin1String("read"))
                op.tag = -1;
        } else if (op.verb == QLatin1String("dir2file")) {
            op.path = pick(dirs);
        } else if (op.verb == QLatin1String("rights")) {
            op.path = pick(dirs);
            const Rights any[] = { Rights::Full, Rights::NoAdd, Rights::NoDelete, Rights::ReadOnly };
            op.target = rightsName(any[random.below(4)]);
            op.tag = -1;
        }
        // This method is const and must not leave traces of an attempt, so the operation runs on a
        // copy; the caller applies the one it gets.
        World probe = *this;
        if (probe.apply(op))
            return op;
    }
    return Op { Side::Local, QStringLiteral("new"), QStringLiteral("n%1.txt").arg(tag), QString(), tag };
}

// Searches the whole tree, as the entries point to contents and not back. An empty result means
// that no file there has this content; folders are passed over.
QString World::pathOf(const Tree &tree, int content) const
{
    for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
        if (!it->isDir && it->content == content)
            return it.key();
    }
    return {};
}

// Tells whether the server may turn down the local operation that removed this content, so that
// the content can come back. Call it once the operations of both sides are in the model.
bool World::refusable(int content) const
{
    // Judged by the server's state after all its operations: that is what
    // the run meets.
    for (const auto &removal : _removals) {
        if (!removal.contents.contains(content))
            continue;
        // The folder stays on the server, with a row, while it holds the
        // content of a move the server refuses.
        if (!removal.replacedFolder.isEmpty() && heldForRefusedMoveOutOf(removal.replacedFolder))
            return true;
        // One member that is refused is enough for all contents of that operation: after removing
        // a whole folder, a single file without delete right may bring the rest back as well.
        for (const int member : removal.contents) {
            const QString at = pathOf(_server, member);
            const Rights rights = at.isEmpty() ? Rights::Full : rightsAt(at);
            // ReadOnly refuses writes and removals; NoDelete refuses only removals, as overwriting
            // a file needs no right to delete it. A member the server no longer has counts as Full
            // and is not refused here.
            if (rights == Rights::ReadOnly || (!removal.write && rights == Rights::NoDelete))
                return true;
            // A type change has to add the new entry to the parent folder, so the parent's rights
            // count. For a top-level path lastIndexOf gives -1, the max turns it into 0, and
            // left(0) is the root with full rights.
            if (removal.typeChange && rightsAt(at.left(std::max<qsizetype>(at.lastIndexOf(QLatin1Char('/')), 0))) == Rights::NoAdd)
                return true;
            // A folder the user put where the server keeps this file, which
            // it may not replace by a folder there: the file stays as it is.
            if (!at.isEmpty() && _local.value(at).isDir
                && (rights == Rights::NoAdd || rights == Rights::ReadOnly || rights == Rights::NoDelete))
                return true;
            // A file here in the place of a folder above it, which the
            // server may not add there: a refused type change, which keeps
            // the folder as the server has it.
            for (QString folder = parentOf(at); !folder.isEmpty(); folder = parentOf(folder)) {
                if (_local.contains(folder) && !_local.value(folder).isDir && _server.contains(folder) && _server.value(folder).isDir) {
                    const Rights parentRights = rightsAt(parentOf(folder));
                    if (parentRights == Rights::NoAdd || parentRights == Rights::ReadOnly)
                        return true;
                }
            }
        }
    }
    return false;
}

QList<int> World::keptByRefusedTypeChange(const QString &path, const QList<int> &replaced) const
{
    // A type change the server refuses keeps its entry as the server has
    // it: the synced versions of what the user edited or removed there
    // before, which never went up. They may come back with it (with the
    // refusal's row); what the user wrote is judged as before. The entry
    // is the one synced where the user's moves brought it here.
    QList<int> kept;
    for (const auto &p : below(_base, syncedPathOf(path))) {
        const int synced = _base.value(p).content;
        // Only files count, and only those the server still has unchanged at their synced path.
        // The default entry has content -1, so a path missing on the server never equals a synced
        // number.
        if (synced >= 0 && !replaced.contains(synced) && _server.value(p, Entry { true, -1 }).content == synced)
            kept.append(synced);
    }
    return kept;
}

// Looks for a file that was synced inside the folder and now lies outside it, in a place where the
// server does not let it be added. That move fails, so the file's old place on the server remains.
bool World::heldForRefusedMoveOutOf(const QString &folder) const
{
    for (int content = 0; content < _contents.size(); ++content) {
        const QString synced = pathOf(_base, content);
        const QString here = pathOf(_local, content);
        if (synced.isEmpty() || here.isEmpty() || !isSelfOrBelow(synced, folder) || isSelfOrBelow(here, folder))
            continue;
        const Rights rights = rightsAt(parentOf(here));
        if (rights == Rights::NoAdd || rights == Rights::ReadOnly)
            return true;
    }
    return false;
}

// Gives the contents that must not turn up again after the sync. It errs on the side of leaving
// one out: a content in neither this set nor that of mustSurvive may come back or stay away.
QSet<int> World::deletedForGood() const
{
    QSet<int> gone;
    for (int content = 0; content < _contents.size(); ++content) {
        const QString inLocal = pathOf(_local, content);
        const QString inServer = pathOf(_server, content);
        const QString inBase = pathOf(_base, content);
        // Inside a folder the user moved where the server keeps it (no right
        // to delete or rename there), the folder stays with what the user
        // removed in it, even where a folder further down lets it go.
        const QString synced = pathOf(_base, content);
        if (std::any_of(_localMoves.cbegin(), _localMoves.cend(), [this, &synced](const QPair<QString, QString> &move) {
                const Rights rights = rightsAt(move.first);
                return (rights == Rights::ReadOnly || rights == Rights::NoDelete) && isSelfOrBelow(synced, move.first) && synced != move.first;
            }))
            continue;
        const auto goneDuringRun = _goneDuringRun.constFind(content);
        // Something removed in the middle of a run may already have been handled by it. It is left
        // open if its place had less than full rights, or if it was never synced and the server
        // moved something during the run.
        if (goneDuringRun != _goneDuringRun.cend()
            && ((_serverMovedDuringRun && synced.isEmpty()) || rightsAt(*goneDuringRun) != Rights::Full))
            continue;
        // A removed content that both trees still hold has not gone anywhere, so nothing is
        // expected of it.
        if (!_deleted.contains(content) || (!inLocal.isEmpty() && !inServer.isEmpty()))
            continue;
        // Gone from both sides is certain. Gone from one side counts only if the other still has
        // the file at its synced path: a removal here against a move there is a conflict, and the
        // file may then stay.
        if (inLocal.isEmpty() && inServer.isEmpty()) {
            gone.insert(content);
        } else if (inLocal.isEmpty() && inServer == inBase && !refusable(content) && !_rightsChanged.contains(content)
            && (rightsAt(inServer) == Rights::Full || rightsAt(inServer) == Rights::NoAdd)) {
            // An entry the server does not let go (no delete right) may
            // come back whatever the user did to it.
            gone.insert(content);
        } else if (inServer.isEmpty() && inLocal == inBase && syncedPathOf(parentOf(inLocal)) == parentOf(inBase)) {
            // Moved into another folder that took its folder's name, it is a
            // moved copy whose source went: it may stay.
            gone.insert(content);
        }
    }
    return gone;
}

// An edit marks the version it replaced as removed, so of a chain of edits only the newest version
// is demanded here. Where the content lies does not matter.
QSet<int> World::mustSurvive() const
{
    QSet<int> kept;
    for (int content = 0; content < _contents.size(); ++content) {
        if (!_deleted.contains(content) && !_contents[content].disposable)
            kept.insert(content);
    }
    return kept;
}

// Follows the edits to the last one: with 3 edited into 8 and 8 into 11, both 3 and 8 give 11, and
// 11 itself gives -1. The walk ends because each edit leads to a content added later, with a
// higher number.
int World::latestEdit(int content) const
{
    int edit = -1;
    for (auto it = _editedInto.constFind(content); it != _editedInto.constEnd(); it = _editedInto.constFind(*it))
        edit = *it;
    return edit;
}

// Holds for the folder itself and all below it, by the path the folder had when its rights were
// changed.
bool World::rightsChangedAt(const QString &path) const
{
    return std::any_of(_rightsChangedFolders.cbegin(), _rightsChangedFolders.cend(),
        [&path](const QString &folder) { return isSelfOrBelow(path, folder); });
}

// Inside single quotes the shell expands nothing, so the dollar sign in "~$lock.docx" stays as it
// is. A quote in the text closes the string, adds an escaped quote and opens it again: it's
// becomes 'it'\''s'.
QString World::quoted(const QString &path)
{
    QString text = path;
    text.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + text + QLatin1Char('\'');
}

// Any part of the path counts, so an ordinary file inside a folder with an excluded name is
// excluded too.
bool World::isExcludedName(const QString &path)
{
    for (const auto &name : path.split(QLatin1Char('/'))) {
        if (reservedNames.contains(name) || clutterNames.contains(name) || Utility::isConflictFile(name))
            return true;
    }
    return false;
}


// Aims most operations at one chosen file per side, so that edits, moves and removals from both
// sides meet. Three in ten are ordinary ones, and so are all when neither side has such a file. It
// also falls back to them after ten attempts that do not apply.
Op World::randomEditOp(Random &random, int tag, const QString &localHot, const QString &serverHot) const
{
    if (random.chance(30) || (localHot.isEmpty() && serverHot.isEmpty()))
        return randomOp(random, tag);
    for (int attempt = 0; attempt < 10; ++attempt) {
        Op op;
        // The side whose file is still known is taken without a draw; only when both are known
        // does chance decide.
        op.side = serverHot.isEmpty() || (!localHot.isEmpty() && random.chance(50)) ? Side::Local : Side::Server;
        op.verb = op.side == Side::Local ? pickVerb(random, hotLocalVerbs) : pickVerb(random, hotServerVerbs);
        op.path = op.side == Side::Local ? localHot : serverHot;
        op.tag = tag;
        const Tree &t = tree(op.side);
        if (op.verb == QLatin1String("mv")) {
            // Beside it, or into another folder, under its name or another.
            QStringList folders { QString() };
            for (auto it = t.cbegin(); it != t.cend(); ++it) {
                if (it->isDir)
                    folders.append(it.key());
            }
            const QString into = random.chance(50) ? parentOf(op.path) : folders[random.below(int(folders.size()))];
            const QString name = nameOf(op.path);
            // Within its own folder the file needs another name, or the move would have itself as
            // target: with tag 12, a.txt becomes "h12-a.txt". In another folder it keeps its name
            // half the time.
            op.target = joined(into, into == parentOf(op.path) || random.chance(50) ? QStringLiteral("h%1-%2").arg(tag).arg(name) : name);
            op.tag = -1;
        } else if (op.verb == QLatin1String("swap")) {
            QStringList siblings;
            for (auto it = t.cbegin(); it != t.cend(); ++it) {
                if (!it->isDir && it.key() != op.path && parentOf(it.key()) == parentOf(op.path))
                    siblings.append(it.key());
            }
            if (siblings.isEmpty())
                continue;
            op.target = siblings[random.below(int(siblings.size()))];
        } else if (op.verb == QLatin1String("rm")) {
            op.tag = -1;
        }
        World probe = *this;
        if (probe.apply(op))
            return op;
    }
    return randomOp(random, tag);
}

// Picks an operation to make while a sync run is under way. On top of fitting the model, it must
// have an outcome that does not depend on how far the run has come.
Op World::randomDuringOp(Random &random, int tag) const
{
    // What the run writes here, and the folders above it: an operation on
    // them would meet the old or the new version, or remove what the user
    // saw come down.
    const auto touchesWritten = [this](const Op &op) {
        // A folder removed during the run takes with it what the run put
        // there meanwhile (downloads, conflict copies, what went back),
        // which the model cannot know.
        if ((op.verb == QLatin1String("rm") || op.verb == QLatin1String("dir2file")) && _local.value(op.path).isDir)
            return true;
        for (const auto &path : { op.path, op.target }) {
            if (path.isEmpty() || op.side != Side::Local)
                continue;
            for (const auto &written : _serverWritten) {
                // A written path itself is off limits for all verbs. The folders above it are so
                // only for those that remove them; moving such a folder is let through.
                if (path == written || (isSelfOrBelow(written, path) && (op.verb == QLatin1String("rm") || op.verb == QLatin1String("dir2file"))))
                    return true;
            }
        }
        return false;
    };
    // Folders the server removed or moved away that are still here: the
    // run removes or moves them last, after what the user adds to them.
    QStringList leaving;
    for (auto it = _local.cbegin(); it != _local.cend(); ++it) {
        if (it->isDir && _base.contains(it.key()) && (!_server.contains(it.key()) || !_server.value(it.key()).isDir))
            leaving.append(it.key());
    }
    for (int attempt = 0; attempt < 20; ++attempt) {
        Op op;
        // In 40 percent of the attempts the operation goes into a folder about to leave. If that
        // folder holds files, 16 percent of the attempts edit one and 24 percent add a new file
        // there.
        if (!leaving.isEmpty() && random.chance(40)) {
            const QString folder = leaving[random.below(int(leaving.size()))];
            QStringList files;
            for (auto it = _local.cbegin(); it != _local.cend(); ++it) {
                if (!it->isDir && isSelfOrBelow(it.key(), folder))
                    files.append(it.key());
            }
            if (!files.isEmpty() && random.chance(40))
                op = Op { Side::Local, QStringLiteral("edit"), files[random.below(int(files.size()))], QString(), tag };
            else
                op = Op { Side::Local, QStringLiteral("new"), joined(folder, QStringLiteral("w%1.txt").arg(tag)), QString(), tag };
        } else {
            op = randomOp(random, tag);
        }
        World probe = *this;
        if (!touchesWritten(op) && probe.apply(op))
            return op;
    }
    return Op { Side::Local, QStringLiteral("new"), QStringLiteral("w%1.txt").arg(tag), QString(), tag };
}

// Chooses the request at which the run is to be held up, preferring one for a file the run has to
// transfer. The listing of the root is the fallback when there is no such file or the draws pass
// it over.
Op World::holdStep(Random &random) const
{
    QStringList downloads, uploads;
    if (_kind != QLatin1String("online-only")) {
        // Online-only files come down only when read.
        for (const auto &path : _serverWritten) {
            // Only a content the base does not know has to come down. A file the server merely
            // moved keeps its number and is not counted as a download.
            if (_server.contains(path) && !_server.value(path).isDir && pathOf(_base, _server.value(path).content).isEmpty())
                downloads.append(path);
        }
    }
    for (auto it = _local.cbegin(); it != _local.cend(); ++it) {
        // Compares by path, so files that are new, edited or moved here all count. For a path
        // missing from the base the default entry gives -1, which no file has.
        if (!it->isDir && !isExcludedName(it.key()) && _base.value(it.key(), Entry { true, -1 }).content != it->content)
            uploads.append(it.key());
    }
    // The pick goes by position, so the order must not depend on how _serverWritten happens to be
    // gone through; otherwise the same seed could hold another file.
    downloads.sort();
    const auto pick = [&random](const QStringList &list) { return list[random.below(int(list.size()))]; };
    if (!downloads.isEmpty() && random.chance(80))
        return Op { Side::Run, QStringLiteral("hold"), QStringLiteral("GET"), pick(downloads), -1 };
    if (!uploads.isEmpty() && random.chance(80))
        return Op { Side::Run, QStringLiteral("hold"), QStringLiteral("upload"), pick(uploads), -1 };
    return Op { Side::Run, QStringLiteral("hold"), QStringLiteral("PROPFIND"), QStringLiteral("/"), -1 };
}

// Gives a shell condition that holds while the disk looks as the model expects, so a command can
// be skipped if the run changed something first. It reads the local tree, so it must be built
// before the operation is applied.
QString World::localGuard(const Op &op) const
{
    const auto file = [](const QString &path) { return QStringLiteral("[ -f %1 ]").arg(quoted(path)); };
    const auto dir = [](const QString &path) { return path.isEmpty() ? QStringLiteral("[ -d . ]") : QStringLiteral("[ -d %1 ]").arg(quoted(path)); };
    const auto there = [this, &file, &dir](const QString &path) { return _local.value(path).isDir ? dir(path) : file(path); };
    // -e follows links and is false for one that leads nowhere, so -L is needed to see that the
    // name is taken.
    const auto absent = [](const QString &path) { return QStringLiteral("[ ! -e %1 ] && [ ! -L %1 ]").arg(quoted(path)); };
    if (op.verb == QLatin1String("mv"))
        return there(op.path) + QStringLiteral(" && ") + absent(op.target) + QStringLiteral(" && ") + dir(parentOf(op.target));
    if (op.verb == QLatin1String("swap"))
        return there(op.path) + QStringLiteral(" && ") + there(op.target) + QStringLiteral(" && ")
            + absent(op.path + QStringLiteral(".swap") + QString::number(op.tag));
    if (op.verb == QLatin1String("new") || op.verb == QLatin1String("clutter") || op.verb == QLatin1String("mkdir"))
        return absent(op.path) + QStringLiteral(" && ") + dir(parentOf(op.path));
    // What replaces or removes a file does so only to the version the
    // model has there (known by its size, which reads no placeholder): the
    // run may have put another one there first (a move it put back).
    if (!_local.value(op.path).isDir && (op.verb == QLatin1String("rm") || op.verb == QLatin1String("save") || op.verb == QLatin1String("file2dir")))
        return file(op.path) + QStringLiteral(" && [ \"$(stat -c %s %1)\" = %2 ]").arg(quoted(op.path)).arg(_contents[_local.value(op.path).content].bytes.size());
    if (op.verb == QLatin1String("rm") || op.verb == QLatin1String("dir2file"))
        return there(op.path);
    // For an edit, a read or an open any version will do. If an edit met another one than the
    // model had, applyObservedEdit works out which.
    return file(op.path);
}

// Records a local edit from the bytes found in the file afterwards, for when the version it met is
// not known beforehand. Cuts off the text this edit adds and looks for a version equal to the
// rest. On failure the error is set and the model stays unchanged.
bool World::applyObservedEdit(const Op &op, const QByteArray &bytes, QString *error)
{
    const QByteArray added = bytesFor(op, "local edit");
    if (op.side != Side::Local || op.verb != QLatin1String("edit") || !bytes.endsWith(added) || !_local.contains(op.path)) {
        *error = QStringLiteral("\"%1\" left bytes that do not end with its own").arg(op.text());
        return false;
    }
    const QByteArray before = bytes.chopped(added.size());
    int old = -1;
    // Goes by the bytes alone, so of two equal contents the one with the lower number is taken.
    for (int content = 0; content < _contents.size() && old < 0; ++content) {
        if (_contents[content].bytes == before)
            old = content;
    }
    if (old < 0) {
        *error = QStringLiteral("\"%1\" found %2 bytes of no version in the file").arg(op.text()).arg(before.size());
        return false;
    }
    // The same records that apply makes for an edit, with the version actually found in place of
    // the one the tree had.
    _deleted.insert(old);
    _goneDuringRun.insert(old, op.path);
    _removals.append(Removal { { old }, true, false, {} });
    _local[op.path].content = addContent(bytes, op.text(), _contents[old].disposable);
    noteEdit(old, _local.value(op.path).content);
    _read.insert(old);
    return true;
}

// Both sides may edit the same version, which makes the history branch. _editedInto is followed as
// a single chain, while _editsOf is read with all its values and so gives every branch.
void World::noteEdit(int from, int to)
{
    _editedInto.insert(from, to);
    _editsOf.insert(from, to);
}

// Gives the content and all that was made from it. With 3 edited into 8 on one side and into 9 on
// the other, asking for 3 gives 3, 8 and 9. An edit of two versions at once can be reached twice,
// so known ones are skipped.
QList<int> World::versionsFrom(int content) const
{
    QList<int> next { content };
    QList<int> versions;
    while (!next.isEmpty()) {
        const int version = next.takeLast();
        if (versions.contains(version))
            continue;
        versions.append(version);
        next.append(_editsOf.values(version));
    }
    return versions;
}

bool World::isVersionOf(int content, const QByteArray &bytes) const
{
    const auto versions = versionsFrom(content);
    return std::any_of(versions.cbegin(), versions.cend(), [&](int version) { return _contents[version].bytes == bytes; });
}

// Finds versions of the same file by size, also on the other side's branch: goes back to the
// versions that were not made by an edit, then forward from there. With 3 edited into 8 and 9,
// asking for 8 with the size of 9 gives 9.
QList<int> World::versionsWithSize(int content, qint64 size) const
{
    QList<int> back { content };
    QSet<int> seen;
    QList<int> withSize;
    while (!back.isEmpty()) {
        const int version = back.takeLast();
        if (seen.contains(version))
            continue;
        seen.insert(version);
        QList<int> madeFrom;
        for (auto it = _editsOf.cbegin(); it != _editsOf.cend(); ++it) {
            if (it.value() == version)
                madeFrom.append(it.key());
        }
        back.append(madeFrom);
        // Only a version with nothing before it is a start; going forward from there covers those
        // in between.
        if (!madeFrom.isEmpty())
            continue;
        for (const int later : versionsFrom(version)) {
            if (_contents[later].bytes.size() == size && !withSize.contains(later))
                withSize.append(later);
        }
    }
    // Never empty: when no version has the size, the content asked for is returned, whatever its
    // own size.
    return withSize.isEmpty() ? QList<int> { content } : withSize;
}

int World::localContentAt(const QString &path) const
{
    return _local.contains(path) && !_local.value(path).isDir ? _local.value(path).content : -1;
}

// An ordinary file can always be read. A placeholder needs the server to still have the file at
// its synced path, as the bytes come from there.
bool World::placeholderReadable(int content) const
{
    return !isPlaceholder(content) || serverKeepsFileAt(pathOf(_base, content));
}

// Tries the content and then each later edit along the chain. A version that was not edited
// further gives -1, which ends the loop.
bool World::serverHoldsVersionOf(int content) const
{
    for (int version = content; version >= 0; version = _editedInto.value(version, -1)) {
        if (!pathOf(_server, version).isEmpty())
            return true;
    }
    return false;
}
}
