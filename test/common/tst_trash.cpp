// The home trash as the one place trashed content goes: moved there from
// the same file system, copied there from another one, never into a trash
// folder of someone else, through a link, or inside the sync folder, and
// on any failure nothing lost and nothing half there.

#include "filesystembase.h"
#include "platform/trash.h"
#include "testutils.h"
#include "unprivileged.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QProcess>
#include <QScopeGuard>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace VRN;

namespace {

// Reads the entry itself, not what a link points to. A failed lstat leaves st_mode at 0, which no
// existing entry has because its type bits are set, so callers take a zero mode as "missing".
struct stat statOf(const QString &path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
        st.st_mode = 0;
    }
    return st;
}

// Masks off the type bits and keeps the permission, setuid, setgid and sticky bits. A missing path
// gives 0, the same as an entry closed with mode 0.
mode_t modeOf(const QString &path)
{
    return statOf(path).st_mode & 07777;
}

// chmod follows links, so this changes the target when `path` is a link. The result is a bool so
// that calls can be chained with &&.
bool setMode(const QString &path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// Sets access and modification time alike. AT_SYMLINK_NOFOLLOW puts the time on a link itself,
// which makeTree() needs for its entry "link".
bool setTime(const QString &path, qint64 seconds, long nanoseconds)
{
    const timespec times[2] = { { seconds, nanoseconds }, { seconds, nanoseconds } };
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

// The target is stored as given and need not exist. An entry already at `link` makes the call
// fail, so it has to be removed first.
bool makeLink(const QString &target, const QString &link)
{
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) == 0;
}

// Every entry below `root` (and `root` itself as "."): its kind, mode,
// modification time and content or link target.
QMap<QString, QString> describeTree(const QString &root)
{
    QMap<QString, QString> tree;
    const auto describe = [&tree, &root](const QString &path) {
        const struct stat st = statOf(path);
        // Mode 0640 with time 1500000000 s and 987654321 ns gives "0640 1500000000.987654321". The
        // nanoseconds are not padded (5 gives ".5"), which is enough for comparing but not for
        // sorting.
        QString text = QStringLiteral("%1 %2.%3").arg(st.st_mode & 07777, 4, 8, QLatin1Char('0')).arg(st.st_mtim.tv_sec).arg(st.st_mtim.tv_nsec);
        if (S_ISLNK(st.st_mode)) {
            // readlink adds no terminator, so the buffer is cut to the length it returns. Its -1
            // on failure becomes 0 and so an empty target.
            QByteArray target(4096, Qt::Uninitialized);
            target.truncate(qMax<ssize_t>(0, ::readlink(QFile::encodeName(path).constData(), target.data(), size_t(target.size()))));
            // Replaces the text built above: a link is compared by its target and whole seconds
            // only, without mode or nanoseconds.
            text = QStringLiteral("link to ") + QFile::decodeName(target) + QLatin1Char(' ') + QString::number(st.st_mtim.tv_sec);
        } else if (S_ISREG(st.st_mode)) {
            // A digest stands for the content, so an 8 MiB file adds only 32 characters to the map
            // and to a failure message.
            text += QStringLiteral(" file ")
                + QString::fromLatin1(QCryptographicHash::hash(Test::readFile(path), QCryptographicHash::Md5).toHex());
        } else if (S_ISDIR(st.st_mode)) {
            text += QStringLiteral(" folder");
        } else {
            // Mode 0 comes from statOf() failing. A pipe or another special entry is only "other",
            // without its mode or time.
            text = st.st_mode == 0 ? QStringLiteral("missing") : QStringLiteral("other");
        }
        tree.insert(path == root ? QStringLiteral(".") : QDir(root).relativeFilePath(path), text);
    };
    describe(root);
    // isDir() follows links, so a root that is a link to a folder needs the second test, or the
    // entries of its target would be listed as its own.
    if (QFileInfo(root).isDir() && !QFileInfo(root).isSymLink()) {
        // QDir::System is needed to see pipes and links whose target is missing. The iterator
        // lists links to folders but does not enter them, as FollowSymlinks is not set.
        QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            describe(it.next());
        }
    }
    return tree;
}

// The entries of a folder; none when it is missing.
QStringList entriesOf(const QString &folder)
{
    // Uses the same filters as describeTree(), so a hidden leftover, a pipe or a dangling link
    // counts as an entry too.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// True only for a normal exit with code 0 within 30 seconds. A program that is not installed fails
// to start, so waitForFinished() returns false and the caller can skip.
bool runTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// A file of `size` bytes that is all hole but its last bytes.
bool writeSparse(const QString &path, qint64 size)
{
    QFile file(path);
    // Seeking past the end before writing leaves the hole. For 8388608 bytes it seeks to 8388604
    // and writes 4, so the file ends at exactly `size`, which must be at least 4.
    return file.open(QIODevice::WriteOnly) && file.seek(size - 4) && file.write("end\n") == 4;
}

// Selects what failuresLeaveNothingBehind() prepares before the move. The value also decides there
// whether the source is a tree or a single file, and whether the move runs unprivileged.
enum class Failure {
    InfoNotWritable,
    FilesNotWritable,
    ImmutableFile,
    ImmutableFileDeep,
    UnreadableFolder,
    FolderWithoutWriteRight,
    Pipe,
    TrashFull,
};

// How the copy of a tree is disturbed while it runs.
enum class Disturbance { EditCopied, NewFile, ReplaceCopied, RemoveCopied };

}

// QTest::addColumn and QFETCH carry these enums in a QVariant, which needs them declared as
// metatypes. The macro has to stand outside the namespace.
Q_DECLARE_METATYPE(Failure)
Q_DECLARE_METATYPE(Disturbance)

class TestTrash : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _root;
    // Mount points, newest first, so that cleanup() takes down a later mount before an earlier one
    // it may lie in.
    QStringList _mounts;
    // Folders made in /dev/shm. They lie outside _root, so removing _root does not remove them.
    QStringList _shmFolders;
    // Paths with the immutable flag set. cleanup() has to clear the flag, or the files cannot be
    // deleted.
    QStringList _immutable;

    QString rootPath(const QString &path) const { return _root->filePath(path); }
    // Read from the environment on each call, so a test that sets XDG_DATA_HOME again moves what
    // trash() returns along with it.
    QString dataHome() const { return qEnvironmentVariable("XDG_DATA_HOME"); }
    // cleanPath drops a trailing slash and a "." part, so trash() and trash(".") both give the
    // trash folder itself. The rows with folder "." in refusesAnUnsafeTrash() rely on that.
    QString trash(const QString &path = QString()) const { return QDir::cleanPath(dataHome() + QStringLiteral("/Trash/") + path); }

    // A new tmpfs of `size` at `path` (root only).
    bool mountTmpfs(const QString &path, const QByteArray &size)
    {
        // `size` is in tmpfs notation such as "64m". The mode in the options is that of the root
        // of the new file system, which hides whatever the folder at `path` had.
        if (!Test::runsAsRoot() || !QDir().mkpath(path)
            || ::mount("tmpfs", QFile::encodeName(path).constData(), "tmpfs", 0, ("size=" + size + ",mode=0755").constData()) != 0) {
            return false;
        }
        // Recorded only once mounted, so cleanup() does not try to unmount a folder whose mount
        // failed.
        _mounts.prepend(path);
        return true;
    }

    // A fresh folder on another file system than the trash's, or empty with
    // the reason in `why`.
    QString folderOnOtherFileSystem(QString *why)
    {
        // The mount is tried first and lies below _root. Only when that fails, as without root, is
        // a folder in /dev/shm used.
        const QString mounted = rootPath(QStringLiteral("other"));
        if (mountTmpfs(mounted, "64m")) {
            return mounted;
        }
        // mkdtemp replaces the X characters in this buffer with a unique ending, so the array
        // holds the real path afterwards.
        QByteArray shm = "/dev/shm/quillmoor-trash-XXXXXX";
        // Different st_dev values mean different file systems. With /dev/shm missing statOf()
        // yields no device, and mkdtemp then fails, so the function still ends in the reason
        // below.
        if (statOf(QStringLiteral("/dev/shm")).st_dev != statOf(_root->path()).st_dev && ::mkdtemp(shm.data())) {
            _shmFolders.append(QFile::decodeName(shm));
            return _shmFolders.last();
        }
        *why = QStringLiteral("no second file system: a tmpfs needs root to mount, and /dev/shm is missing or on the test's file system");
        return {};
    }

    // Returns false where chattr is missing, lacks the right, or the file system has no such flag.
    // The path is remembered only on success, for cleanup() to undo.
    bool makeImmutable(const QString &path)
    {
        if (!runTool(QStringLiteral("chattr"), { QStringLiteral("+i"), path })) {
            return false;
        }
        _immutable.append(path);
        return true;
    }

    // Folder `Proj` in `parent`: files with their own modes and times, a
    // sparse file, an empty read-only folder, links inside and out.
    QString makeTree(const QString &parent)
    {
        // outside.txt is put beside Proj, not in it, and Proj/out points there by absolute path. A
        // move that followed the link would show in that file or in the type of the trashed entry.
        const QString proj = parent + QStringLiteral("/Proj");
        const QString outside = parent + QStringLiteral("/outside.txt");
        // The order matters: creating an entry changes the time of its folder, so times are set
        // after the whole tree exists. The chain stops at the first failure. Proj has to exist
        // before writeSparse(), which opens its file without making folders.
        const bool made = Test::writeFile(proj + QStringLiteral("/a.txt"), "alpha\n") && setMode(proj + QStringLiteral("/a.txt"), 0600)
            && Test::writeFile(proj + QStringLiteral("/run.sh"), "#!/bin/sh\n") && setMode(proj + QStringLiteral("/run.sh"), 0755)
            && writeSparse(proj + QStringLiteral("/sparse.bin"), 8 << 20) && Test::writeFile(proj + QStringLiteral("/sub/deep.txt"), "deep\n")
            && setMode(proj + QStringLiteral("/sub"), 0750) && QDir().mkpath(proj + QStringLiteral("/empty"))
            && setMode(proj + QStringLiteral("/empty"), 0555) && makeLink(QStringLiteral("a.txt"), proj + QStringLiteral("/link"))
            && Test::writeFile(outside, "outside\n") && makeLink(outside, proj + QStringLiteral("/out")) && setTime(proj + QStringLiteral("/a.txt"), 1600000000, 123456789)
            && setTime(proj + QStringLiteral("/sub/deep.txt"), 1600000100, 5) && setTime(proj + QStringLiteral("/link"), 1600000200, 0)
            && setTime(proj + QStringLiteral("/empty"), 1600000300, 0) && setTime(proj + QStringLiteral("/sub"), 1600000400, 0)
            && setTime(proj, 1600000500, 42);
        // An empty string tells of a failed step, and callers check for it before the move.
        return made ? proj : QString();
    }

    // The info file of `name` in the trash names `original` and now.
    void verifyInfo(const QString &name, const QString &original)
    {
        const QString infoPath = trash(QStringLiteral("info/") + name + QStringLiteral(".trashinfo"));
        const QList<QByteArray> lines = Test::readFile(infoPath).split('\n');
        // Guards the at() calls below, which must not go past the end of the list.
        QVERIFY2(lines.size() >= 3, qPrintable(infoPath));
        QCOMPARE(lines.at(0), QByteArray("[Trash Info]"));
        QVERIFY(lines.at(1).startsWith("Path="));
        // Drops the five characters of "Path=". For "doc 1%.txt" the name has to arrive as
        // "doc%201%25.txt": the decoded bytes must equal the original path and no raw space may be
        // left.
        const QByteArray encoded = lines.at(1).mid(5);
        QCOMPARE(QByteArray::fromPercentEncoding(encoded), QFile::encodeName(original));
        QVERIFY2(!encoded.contains(' '), encoded.constData());
        QVERIFY(lines.at(2).startsWith("DeletionDate="));
        // Drops the 13 characters of "DeletionDate=". The date has no zone and is read as local
        // time. Ten minutes either way are allowed, so a slow run still passes.
        const QDateTime deleted = QDateTime::fromString(QString::fromLatin1(lines.at(2).mid(13)), QStringLiteral("yyyy-MM-ddThh:mm:ss"));
        QVERIFY2(deleted.isValid() && qAbs(deleted.secsTo(QDateTime::currentDateTime())) < 600, lines.at(2).constData());
    }

    // Nothing of a failed move in the trash.
    void verifyTrashEmpty()
    {
        QCOMPARE(entriesOf(trash(QStringLiteral("files"))), QStringList());
        QCOMPARE(entriesOf(trash(QStringLiteral("info"))), QStringList());
    }

    // Runs the move as the unprivileged user (as this user when the test
    // is not root): its result and reason.
    bool moveUnprivileged(const QString &path, QString *error)
    {
        // Output still buffered here would otherwise be copied into the child process and could be
        // printed twice.
        std::fflush(stdout);
        int pipeFds[2];
        if (::pipe(pipeFds) != 0) {
            return false;
        }
        const int code = Test::runUnprivileged([&] {
            ::close(pipeFds[0]);
            QString reason;
            const bool moved = Platform::Trash::moveToTrash(path, QString(), nullptr, &reason);
            const QByteArray text = reason.toUtf8();
            const bool written = ::write(pipeFds[1], text.constData(), size_t(text.size())) == text.size();
            // 1 means moved, 0 means refused with the reason written in full, and 2 means refused
            // but the reason was cut or lost. The caller treats everything but 1 as not moved.
            return moved ? 1 : (written ? 0 : 2);
        });
        ::close(pipeFds[1]);
        // The write end had to be closed just above, as read() reports the end of the data only
        // when no writer is left. The loop ends on that 0 as well as on an error.
        QByteArray text;
        char buffer[512];
        for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
            text.append(buffer, n);
        }
        ::close(pipeFds[0]);
        *error = QString::fromUtf8(text);
        return code == 1;
    }

private Q_SLOTS:
    // QtTest calls this before each data row, so every row starts with its own folder and without
    // a trash. The data folder is only named here, so a test that prepares nothing leaves it to
    // the move to create it.
    void init()
    {
        _root = std::make_unique<QTemporaryDir>();
        QVERIFY(_root->isValid());
        // QTemporaryDir creates its folder for the owner only. The unprivileged user has to be
        // able to pass through it to the source and the trash.
        QVERIFY(setMode(_root->path(), 0755));
        qputenv("XDG_DATA_HOME", QFile::encodeName(rootPath(QStringLiteral("data"))));
    }

    // Also runs after a failed or skipped row. The immutable flags go first, while their files can
    // still be reached through the mounts, and the temporary folder goes last, once nothing is
    // mounted in it.
    void cleanup()
    {
        for (const auto &path : std::as_const(_immutable)) {
            runTool(QStringLiteral("chattr"), { QStringLiteral("-i"), path });
        }
        _immutable.clear();
        for (const auto &mount : std::as_const(_mounts)) {
            // MNT_DETACH takes the mount out of the tree at once even if something still has a
            // file open there.
            if (!mount.isEmpty()) {
                ::umount2(QFile::encodeName(mount).constData(), MNT_DETACH);
            }
        }
        _mounts.clear();
        for (const auto &folder : std::as_const(_shmFolders)) {
            QDir(folder).removeRecursively();
        }
        _shmFolders.clear();
        // A folder the test closed to its owner still goes.
        QDirIterator it(_root->path(), QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            // Without rights on a folder its owner cannot list or empty it, so removing the tree
            // would stop there.
            setMode(it.next(), 0700);
        }
        _root.reset();
    }

    // Two places times four kinds give eight rows. The place decides whether a rename is possible
    // or a copy is needed, and the checks after the move are largely the same for both.
    void movesIntoTheHomeTrash_data()
    {
        QTest::addColumn<bool>("otherFileSystem");
        QTest::addColumn<QString>("kind");
        for (const bool other : { false, true }) {
            const char *where = other ? "from another file system" : "from the same file system";
            QTest::addRow("a file %s", where) << other << QStringLiteral("file");
            QTest::addRow("a folder tree %s", where) << other << QStringLiteral("tree");
            QTest::addRow("a link %s", where) << other << QStringLiteral("link");
            QTest::addRow("a name too long for its info file %s", where) << other << QStringLiteral("long name");
        }
    }
    void movesIntoTheHomeTrash()
    {
        QFETCH(bool, otherFileSystem);
        QFETCH(QString, kind);
        QString parent = rootPath(QStringLiteral("src"));
        QVERIFY(QDir().mkpath(parent));
        if (otherFileSystem) {
            QString why;
            parent = folderOnOtherFileSystem(&why);
            if (parent.isEmpty()) {
                QSKIP(qPrintable(why));
            }
        }
        QString source;
        if (kind == QLatin1String("tree")) {
            source = makeTree(parent);
        } else if (kind == QLatin1String("link")) {
            // The target does not exist, so code that followed the link would find nothing to
            // move.
            source = parent + QStringLiteral("/to nowhere");
            QVERIFY(makeLink(QStringLiteral("/nonexistent/target"), source));
        } else {
            // The space and the percent sign test the encoding in the info file. The long name has
            // 250 characters: with the 10 of ".trashinfo" it would be 260, over NAME_MAX of 255,
            // so the trash has to shorten it to 245 or fewer.
            source = parent + (kind == QLatin1String("file") ? QStringLiteral("/doc 1%.txt") : QLatin1Char('/') + QString(250, QLatin1Char('n')));
            QVERIFY(Test::writeFile(source, "the content\n") && setMode(source, 0640) && setTime(source, 1500000000, 987654321));
        }
        QVERIFY(!source.isEmpty());
        // Taken before the move, as the source is gone afterwards. The inode is kept for the same
        // reason, to tell a rename from a copy.
        const auto before = describeTree(source);
        const struct stat sourceStat = statOf(source);
        // st_blocks counts units of 512 bytes. Fully written, the 8 MiB file would take 16384 of
        // them, far over the 1 MiB limit. On a file system without holes this is false, and the
        // check of the copy is left out.
        const bool sparse = statOf(source + QStringLiteral("/sparse.bin")).st_blocks * 512 < (1 << 20);

        QString trashedPath;
        QString error;
        QVERIFY2(FileSystem::moveToTrash(source, rootPath(QStringLiteral("sync")), &trashedPath, &error), qPrintable(error));

        // Uses lstat, so for the kind "link" it is the link that must be gone; its target was
        // missing from the start.
        QCOMPARE(statOf(source).st_mode, mode_t(0));
        const QString name = QFileInfo(trashedPath).fileName();
        QCOMPARE(trashedPath, trash(QStringLiteral("files/") + name));
        if (kind == QLatin1String("long name")) {
            // The shortened name must still be the start of the original one and leave room for
            // the info file's suffix.
            QVERIFY(QFileInfo(source).fileName().startsWith(name) && name.size() + int(strlen(".trashinfo")) <= NAME_MAX);
        } else {
            QCOMPARE(name, QFileInfo(source).fileName());
        }
        QCOMPARE(describeTree(trashedPath), before);
        verifyInfo(name, source);
        // Within a file system the entry itself moves.
        const struct stat trashedStat = statOf(trashedPath);
        // Device and inode both stay the same only if the entry was renamed, so this must hold
        // within one file system and must not hold across two.
        QCOMPARE(trashedStat.st_dev == sourceStat.st_dev && trashedStat.st_ino == sourceStat.st_ino, !otherFileSystem);
        if (kind == QLatin1String("tree")) {
            // The link Proj/out was moved as a link: the file it points to was neither moved nor
            // deleted with the tree.
            QCOMPARE(Test::readFile(parent + QStringLiteral("/outside.txt")), QByteArray("outside\n"));
            QVERIFY2(!sparse || statOf(trashedPath + QStringLiteral("/sparse.bin")).st_blocks * 512 < (1 << 20), "the sparse file was filled");
        }
        // Nothing made these folders beforehand, so their mode is the one the move gave them.
        for (const auto &folder : { trash(), trash(QStringLiteral("files")), trash(QStringLiteral("info")) }) {
            QCOMPARE(modeOf(folder), mode_t(0700));
        }
    }

    // Trash folders of another user, links, or a trash inside the sync
    // folder: nothing moves, and the reason says why.
    void refusesAnUnsafeTrash_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("link");
        QTest::addColumn<QString>("reason");
        for (const auto &folder : { QStringLiteral("."), QStringLiteral("files"), QStringLiteral("info") }) {
            const QString name = folder == QLatin1String(".") ? QStringLiteral("the trash") : folder;
            QTest::addRow("%s of another user, open to all", qPrintable(name)) << folder << false << QStringLiteral("another user");
            QTest::addRow("%s a symbolic link", qPrintable(name)) << folder << true << QStringLiteral("symbolic link");
        }
    }
    void refusesAnUnsafeTrash()
    {
        QFETCH(QString, folder);
        QFETCH(bool, link);
        QFETCH(QString, reason);
        // Only the rows with a foreign owner need root. The link rows also run as a normal user.
        if (!link && !Test::runsAsRoot()) {
            QSKIP("a folder of another user needs root to prepare");
        }
        // A trash that would do, apart from the folder under test.
        for (const auto &sub : { QStringLiteral("files"), QStringLiteral("info") }) {
            QVERIFY(QDir().mkpath(trash(sub)));
            QVERIFY(setMode(trash(sub), 0700));
        }
        QVERIFY(setMode(trash(), 0700));
        const QString source = rootPath(QStringLiteral("src/mine.txt"));
        QVERIFY(Test::writeFile(source, "mine\n"));
        // The links will point here. It has usable "files" and "info" folders, so a move that
        // followed a link would succeed and leave its traces in them.
        const QString elsewhere = rootPath(QStringLiteral("elsewhere"));
        QVERIFY(QDir().mkpath(elsewhere + QStringLiteral("/files")) && QDir().mkpath(elsewhere + QStringLiteral("/info")));
        // Must come before the folder under test is changed, as it hands over what lies below the
        // root and would undo the chown to root further down.
        QVERIFY(Test::giveToUnprivilegedUser(_root->path()));
        const QString target = trash(folder);
        if (link) {
            // symlink fails on an existing name, so the prepared folder makes way for the link
            // first.
            QVERIFY(QDir(target).removeRecursively());
            QVERIFY(makeLink(folder == QLatin1String(".") ? elsewhere : elsewhere + QLatin1Char('/') + folder, target));
            // The link was made after the hand-over above, so its owner is set separately. lchown
            // acts on the link and not on `elsewhere`. A failure counts only when running as root.
            QVERIFY(::lchown(QFile::encodeName(target).constData(), 65534, 65534) == 0 || !Test::runsAsRoot());
        } else {
            // Owned by root but open to all: the unprivileged user could write here, so the
            // refusal has to come from a check of the owner and not from a failed write.
            QCOMPARE(::chown(QFile::encodeName(target).constData(), 0, 0), 0);
            QVERIFY(setMode(target, 0777));
        }

        QString error;
        QVERIFY2(!moveUnprivileged(source, &error), "moved");
        QVERIFY2(error.contains(reason), qPrintable(error));
        QCOMPARE(Test::readFile(source), QByteArray("mine\n"));
        // Both ends are checked: nothing may have arrived behind the link or in the trash itself.
        QCOMPARE(entriesOf(elsewhere + QStringLiteral("/files")), QStringList());
        QCOMPARE(entriesOf(elsewhere + QStringLiteral("/info")), QStringList());
        QCOMPARE(entriesOf(trash(QStringLiteral("files"))), QStringList());
        QCOMPARE(entriesOf(trash(QStringLiteral("info"))), QStringList());
        if (!link) {
            // A folder of the user would be closed to 0700, as closesAnOpenTrash() checks. One of
            // somebody else must keep its mode.
            QCOMPARE(modeOf(target), mode_t(0777));
        }
    }

    // The paths are relative to the temporary folder, and "." stands for its usual data folder.
    // The two rows with links need the real paths compared, as their texts share no beginning. In
    // the last row "sync2" begins with "sync" without lying in it, so a plain prefix test would
    // refuse it wrongly.
    void refusesATrashInsideTheSyncFolder_data()
    {
        QTest::addColumn<QString>("dataHome");
        QTest::addColumn<QString>("syncRoot");
        QTest::addColumn<bool>("refused");
        QTest::newRow("the data folder inside the sync folder") << "sync/.local/share" << "sync" << true;
        QTest::newRow("the trash is the sync folder") << "." << "data/Trash" << true;
        QTest::newRow("the sync folder given through a link") << "real/data" << "link-to-real" << true;
        QTest::newRow("the data folder reached through a link into the sync folder") << "link-to-real/data" << "real" << true;
        QTest::newRow("a sibling whose name starts with the sync folder's") << "sync2/data" << "sync" << false;
    }
    void refusesATrashInsideTheSyncFolder()
    {
        QFETCH(QString, dataHome);
        QFETCH(QString, syncRoot);
        QFETCH(bool, refused);
        QVERIFY(QDir().mkpath(rootPath(QStringLiteral("sync"))) && QDir().mkpath(rootPath(QStringLiteral("real"))));
        QVERIFY(makeLink(rootPath(QStringLiteral("real")), rootPath(QStringLiteral("link-to-real"))));
        // Replaces the value from init(), which sets it afresh for the next row.
        qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome == QLatin1String(".") ? rootPath(QStringLiteral("data")) : rootPath(dataHome)));
        const QString source = rootPath(syncRoot + QStringLiteral("/mine.txt"));
        QVERIFY(Test::writeFile(source, "mine\n"));
        // Taken after mine.txt is written, so a later difference can only come from the attempted
        // move.
        const auto before = describeTree(rootPath(syncRoot));

        QString trashedPath;
        QString error;
        const bool moved = FileSystem::moveToTrash(source, rootPath(syncRoot), &trashedPath, &error);
        QCOMPARE(moved, !refused);
        // The one allowed row ends here, as the checks below are for a refusal.
        if (!refused) {
            QCOMPARE(Test::readFile(trashedPath), QByteArray("mine\n"));
            return;
        }
        QVERIFY2(error.contains(QLatin1String("sync folder")), qPrintable(error));
        QVERIFY(trashedPath.isEmpty());
        QCOMPARE(Test::readFile(source), QByteArray("mine\n"));
        // Not even the trash's folders were made in it.
        QCOMPARE(describeTree(rootPath(syncRoot)), before);
        QVERIFY(!QFileInfo::exists(rootPath(QStringLiteral("sync/.local"))));
    }

    // A trash of the user that others may enter is closed and used.
    void closesAnOpenTrash()
    {
        QVERIFY(QDir().mkpath(trash(QStringLiteral("files"))) && QDir().mkpath(trash(QStringLiteral("info"))));
        // Three different open modes, so each folder has to be checked and closed for itself
        // rather than only the outermost one.
        QVERIFY(setMode(trash(), 0777) && setMode(trash(QStringLiteral("files")), 0755) && setMode(trash(QStringLiteral("info")), 0770));
        QVERIFY(Test::writeFile(trash(QStringLiteral("files/old.txt")), "trashed before\n"));
        const QString source = rootPath(QStringLiteral("src/mine.txt"));
        QVERIFY(Test::writeFile(source, "mine\n"));

        QString error;
        // Calls the platform function directly with an empty sync folder and without asking for
        // the trashed path.
        QVERIFY2(Platform::Trash::moveToTrash(source, QString(), nullptr, &error), qPrintable(error));
        for (const auto &folder : { trash(), trash(QStringLiteral("files")), trash(QStringLiteral("info")) }) {
            QCOMPARE(modeOf(folder), mode_t(0700));
        }
        QCOMPARE(Test::readFile(trash(QStringLiteral("files/mine.txt"))), QByteArray("mine\n"));
        QCOMPARE(Test::readFile(trash(QStringLiteral("files/old.txt"))), QByteArray("trashed before\n"));
    }

    // Whatever step fails, the source stays as it was and nothing of it
    // is left in the trash.
    void failuresLeaveNothingBehind_data()
    {
        QTest::addColumn<Failure>("failure");
        QTest::addColumn<bool>("otherFileSystem");
        QTest::newRow("info folder not writable") << Failure::InfoNotWritable << false;
        QTest::newRow("files folder not writable") << Failure::FilesNotWritable << false;
        QTest::newRow("files folder not writable, from another file system") << Failure::FilesNotWritable << true;
        QTest::newRow("an immutable file") << Failure::ImmutableFile << false;
        QTest::newRow("an immutable file from another file system") << Failure::ImmutableFile << true;
        QTest::newRow("an immutable file deep in a tree from another file system") << Failure::ImmutableFileDeep << true;
        QTest::newRow("an unreadable folder in a tree from another file system") << Failure::UnreadableFolder << true;
        QTest::newRow("a folder without write right in a tree from another file system") << Failure::FolderWithoutWriteRight << true;
        QTest::newRow("a pipe in a tree from another file system") << Failure::Pipe << true;
        QTest::newRow("the trash's file system full") << Failure::TrashFull << true;
    }
    void failuresLeaveNothingBehind()
    {
        QFETCH(Failure, failure);
        QFETCH(bool, otherFileSystem);
        QString parent = rootPath(QStringLiteral("src"));
        QVERIFY(QDir().mkpath(parent));
        if (failure == Failure::TrashFull) {
            // Mounted over the data folder before the trash is created in it below, so that
            // "files" and "info" lie on the small file system.
            if (!mountTmpfs(dataHome(), "1m")) {
                QSKIP("a small file system for the trash needs root to mount");
            }
        } else if (otherFileSystem) {
            QString why;
            parent = folderOnOtherFileSystem(&why);
            if (parent.isEmpty()) {
                QSKIP(qPrintable(why));
            }
        }
        // The three failures named here use a single file. The others need a tree, so that
        // something can go wrong after part of it was copied.
        const bool tree = failure != Failure::ImmutableFile && failure != Failure::InfoNotWritable && failure != Failure::FilesNotWritable;
        const QString source = tree ? makeTree(parent) : parent + QStringLiteral("/mine.txt");
        QVERIFY(!source.isEmpty());
        if (!tree) {
            QVERIFY(Test::writeFile(source, "mine\n"));
        }
        for (const auto &sub : { QStringLiteral("files"), QStringLiteral("info") }) {
            QVERIFY(QDir().mkpath(trash(sub)) && setMode(trash(sub), 0700));
        }
        QVERIFY(setMode(trash(), 0700));

        // Root ignores permission bits, so the failures that rest on them run as the unprivileged
        // user.
        bool unprivileged = false;
        switch (failure) {
        case Failure::InfoNotWritable:
        case Failure::FilesNotWritable:
            unprivileged = true;
            // Mode 0500 still lets the owner list and enter the folder but not create anything in
            // it.
            QVERIFY(setMode(trash(failure == Failure::InfoNotWritable ? QStringLiteral("info") : QStringLiteral("files")), 0500));
            break;
        case Failure::ImmutableFile:
        case Failure::ImmutableFileDeep:
            if (!makeImmutable(failure == Failure::ImmutableFile ? source : source + QStringLiteral("/sub/deep.txt"))) {
                QSKIP("no immutable files here (chattr +i needs root and a file system that has them)");
            }
            break;
        case Failure::UnreadableFolder:
            unprivileged = true;
            QVERIFY(Test::writeFile(source + QStringLiteral("/sub/closed/x.txt"), "x\n"));
            QVERIFY(setMode(source + QStringLiteral("/sub/closed"), 0));
            break;
        case Failure::FolderWithoutWriteRight:
            unprivileged = true;
            QVERIFY(Test::writeFile(source + QStringLiteral("/sub/kept/x.txt"), "x\n"));
            // The folder can be read and copied, but x.txt cannot be removed from it. The failure
            // can thus show only when the source is removed, unless rights are checked earlier.
            // The read-only "empty" folder from makeTree() does no harm, as it has nothing to
            // remove.
            QVERIFY(setMode(source + QStringLiteral("/sub/kept"), 0555));
            break;
        case Failure::Pipe:
            // A pipe is neither file, folder nor link, and opening one for reading can block until
            // somebody writes to it.
            QCOMPARE(::mkfifo(QFile::encodeName(source + QStringLiteral("/sub/pipe")).constData(), 0600), 0);
            break;
        case Failure::TrashFull:
            // 3 MiB of real data cannot fit into the 1 MiB trash, while the sparse file might
            // still fit if its holes are kept.
            QVERIFY(Test::writeFile(source + QStringLiteral("/sub/big.bin"), QByteArray(3 << 20, 'b')));
            break;
        }
        // Taken after the failure is prepared, so the modes and entries set above are part of what
        // must stay.
        const auto before = describeTree(source);

        QString error;
        if (unprivileged) {
            // The other file systems are mounted below it, or in /dev/shm.
            QVERIFY(Test::giveToUnprivilegedUser(_root->path()));
            for (const auto &folder : std::as_const(_shmFolders)) {
                QVERIFY(Test::giveToUnprivilegedUser(folder));
            }
            QVERIFY2(!moveUnprivileged(source, &error), "moved");
        } else {
            QVERIFY2(!Platform::Trash::moveToTrash(source, QString(), nullptr, &error), "moved");
        }
        QVERIFY(!error.isEmpty());
        // Also holds after the hand-over to the unprivileged user, since describeTree() does not
        // record owners.
        QCOMPARE(describeTree(source), before);
        verifyTrashEmpty();
    }

    // What changes in the source while it is copied stays where it is, and
    // the move fails; what went away meanwhile is in the copy.
    void changesDuringTheCopy_data()
    {
        QTest::addColumn<Disturbance>("disturbance");
        QTest::addColumn<bool>("moved");
        QTest::newRow("a copied file edited") << Disturbance::EditCopied << false;
        QTest::newRow("a new file in a copied folder") << Disturbance::NewFile << false;
        QTest::newRow("a copied file replaced under its name") << Disturbance::ReplaceCopied << false;
        QTest::newRow("a copied file removed") << Disturbance::RemoveCopied << true;
    }
    void changesDuringTheCopy()
    {
        QFETCH(Disturbance, disturbance);
        QFETCH(bool, moved);
        QString why;
        const QString parent = folderOnOtherFileSystem(&why);
        if (parent.isEmpty()) {
            QSKIP(qPrintable(why));
        }
        const QString proj = parent + QStringLiteral("/Proj");
        // The names fix the order: one file before the point where the copy is stopped, one at it
        // and one after it. Each file holds its own name, so later checks can tell which version
        // they see.
        for (const auto &name : { "a.txt", "m.txt", "z.txt" }) {
            QVERIFY(Test::writeFile(proj + QLatin1Char('/') + QLatin1String(name), QByteArray(name) + '\n'));
        }
        // The copy goes by name: a.txt is copied when it opens m.txt.
        const int notify = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY);
        // Events that ask for permission need a privileged process and kernel support, so the test
        // is skipped where they are not to be had.
        if (notify < 0) {
            QSKIP(qPrintable(QStringLiteral("no fanotify to stop the copy midway: ") + qt_error_string(errno)));
        }
        // Also lets opens through that nobody answers any more.
        auto closeNotify = qScopeGuard([notify] { ::close(notify); });
        // Only m.txt is marked. Its open is held in the kernel until the watcher answers, which
        // gives the watcher time to change the tree at a known point.
        QCOMPARE(::fanotify_mark(notify, FAN_MARK_ADD, FAN_OPEN_PERM, AT_FDCWD, QFile::encodeName(proj + QStringLiteral("/m.txt")).constData()),
            0);
        // Written by the watcher and read by the test after the join.
        std::atomic<bool> disturbed = false;
        std::thread watcher([&] {
            pollfd waiting { notify, POLLIN, 0 };
            // The limit lets the thread end even if m.txt is not opened, so join() cannot hang.
            // `disturbed` then stays false and the check after the join fails.
            if (::poll(&waiting, 1, 30000) != 1) {
                return;
            }
            char buffer[4096];
            ssize_t length = ::read(notify, buffer, sizeof buffer);
            // One read can return several events, and each needs its own answer. The queue is read
            // only once, so a later open of m.txt is held until `notify` is closed.
            for (auto *event = reinterpret_cast<fanotify_event_metadata *>(buffer); FAN_EVENT_OK(event, length);
                 event = FAN_EVENT_NEXT(event, length)) {
                // The tree is changed once only, even if the batch holds more than one open.
                if (!disturbed.exchange(true)) {
                    const QString a = proj + QStringLiteral("/a.txt");
                    switch (disturbance) {
                    case Disturbance::EditCopied:
                        Test::writeFile(a, "a.txt edited meanwhile\n");
                        break;
                    case Disturbance::NewFile:
                        Test::writeFile(proj + QStringLiteral("/new.txt"), "new\n");
                        break;
                    case Disturbance::ReplaceCopied:
                        // Writes a new file and renames it over a.txt, as many editors save. The
                        // name stays but the inode changes, unlike in the edit above.
                        Test::writeFile(proj + QStringLiteral("/.a.tmp"), "a.txt saved anew\n");
                        ::rename(QFile::encodeName(proj + QStringLiteral("/.a.tmp")).constData(), QFile::encodeName(a).constData());
                        break;
                    case Disturbance::RemoveCopied:
                        ::unlink(QFile::encodeName(a).constData());
                        break;
                    }
                }
                // Sent only after the change is done, so the copy goes on with the tree already
                // disturbed. Each event brings an open descriptor that its reader has to close.
                const fanotify_response allow { event->fd, FAN_ALLOW };
                ::write(notify, &allow, sizeof allow);
                ::close(event->fd);
            }
        });
        QString trashedPath;
        QString error;
        // The result is kept and checked only after the join. A failing QVERIFY returns at once,
        // and destroying a thread that was not joined ends the program.
        const bool result = FileSystem::moveToTrash(proj, QString(), &trashedPath, &error);
        watcher.join();
        // Keeps the guard from closing the descriptor a second time. The close must come before
        // the checks below, as reading m.txt there would otherwise wait for an answer.
        closeNotify.dismiss();
        ::close(notify);
        QVERIFY(disturbed);
        QCOMPARE(result, moved);
        // a.txt was deleted from the source after it was copied, so the trash holds its only
        // content.
        if (moved) {
            QVERIFY(!QFileInfo::exists(proj));
            QCOMPARE(Test::readFile(trashedPath + QStringLiteral("/a.txt")), QByteArray("a.txt\n"));
            QCOMPARE(Test::readFile(trashedPath + QStringLiteral("/z.txt")), QByteArray("z.txt\n"));
            return;
        }
        // The reason has to speak of the change, so a failure from another cause does not pass.
        QVERIFY2(error.contains(QLatin1String("changed")), qPrintable(error));
        QCOMPARE(Test::readFile(proj + QStringLiteral("/m.txt")), QByteArray("m.txt\n"));
        QCOMPARE(Test::readFile(proj + QStringLiteral("/z.txt")), QByteArray("z.txt\n"));
        // The content a.txt must have after the failed move: the edited or replaced version is
        // kept, and with only a new file added it is the original.
        const QByteArray a = disturbance == Disturbance::EditCopied ? "a.txt edited meanwhile\n"
            : disturbance == Disturbance::ReplaceCopied              ? "a.txt saved anew\n"
                                                                     : "a.txt\n";
        QCOMPARE(Test::readFile(proj + QStringLiteral("/a.txt")), a);
        if (disturbance == Disturbance::NewFile) {
            QCOMPARE(Test::readFile(proj + QStringLiteral("/new.txt")), QByteArray("new\n"));
        }
        // The copy was under way when the change came, so what had been copied and its info file
        // must have been taken back.
        verifyTrashEmpty();
    }
};

// The class with Q_OBJECT is defined in this source file and not in a header, so its moc output
// has to be included here, after the class.
QUILLMOOR_TEST_MAIN(TestTrash)
#include "tst_trash.moc"
