/*
 * Runs the local directory reader, the single-entry stat and the time setter against real entries
 * in temporary directories. A listing is opened, read until null and then closed; errno tells its
 * end (0) from trouble with an entry, so it has to be looked at before another call can change it.
 * listAll() wraps that sequence for tests that need just the records by name. Other tests drive
 * the handle themselves, to pass in a Vfs that can override type and hidden flag, or to change the
 * directory between two reads.
 */
#include "filesystembase.h"
#include "platform/fileattributes.h"
#include "testutils.h"
#include "vfsoff.h"
#include "vio/dorvviolocal.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QtTest>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace DorvEnums;

namespace {

// Types every entry whose name ends in ".virt" as a virtual file and
// unmarks it as hidden; records what it was shown.
class SuffixTypingVfs : public VRN::VfsOff
{
public:
    // Mode by entry name, noted before the suffix is tested, so entries this class declines to
    // type are recorded as well.
    QMap<QByteArray, mode_t> seen;

    // Called from dorv_vio_local_readdir() with the record and the raw entry data behind it. False
    // leaves the type to the reader; true means the type set here stands.
    bool statTypeVirtualFile(dorv_file_stat_s *stat, void *stat_data) override
    {
        auto *data = static_cast<dorv_vio_entry_data_s *>(stat_data);
        seen.insert(QByteArray(data->name), data->st.stx_mode);
        if (!stat->path.endsWith(".virt"))
            return false;
        stat->type = ItemTypeVirtualFile;
        // The change reaches the finished record: ".b.virt" would be hidden by its leading dot but
        // comes out with hidden 0.
        data->hidden = false;
        return true;
    }
};

// Lists a directory completely; the records by name.
QMap<QByteArray, dorv_file_stat_s> listAll(const QString &dir, int *endErrno = nullptr)
{
    QMap<QByteArray, dorv_file_stat_s> result;
    dorv_vio_handle_t *handle = dorv_vio_local_opendir(dir);
    // A directory that cannot be opened gives an empty map and leaves *endErrno as the caller set
    // it.
    if (!handle)
        return result;
    while (auto entry = dorv_vio_local_readdir(handle, nullptr)) {
        result.insert(entry->path, *entry);
    }
    // Taken before closing, because closing the handle may itself change errno.
    if (endErrno)
        *endErrno = errno;
    dorv_vio_local_closedir(handle);
    return result;
}

// Path bytes for the POSIX calls. The result is a temporary, so its constData() may be used only
// within the same full expression, as the calls below do.
QByteArray enc(const QString &path)
{
    return QFile::encodeName(path);
}

}

class TestDorvVioLocal : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void testDefaultRecord()
    {
        // These defaults matter because dorv_vio_local_stat() fills in just part of a record and
        // leaves type, hidden and path as they were.
        const dorv_file_stat_s st;
        QCOMPARE(st.type, ItemTypeSkip);
        QCOMPARE(st.hidden, 0);
        QCOMPARE(st.not_placeholder, 0);
        QCOMPARE(st.size, 0);
        QCOMPARE(st.modtime, 0);
        QCOMPARE(st.birthMs, 0);
        QVERIFY(st.path.isEmpty());
    }

    void testEmptyDirectory()
    {
        QTemporaryDir tmp;
        dorv_vio_handle_t *handle = dorv_vio_local_opendir(tmp.path());
        QVERIFY(handle);
        // A leftover error is planted so that the 0 below must have been set by the reader. A null
        // result with errno 0 means the end of the listing, not a failure.
        errno = EINVAL;
        QVERIFY(!dorv_vio_local_readdir(handle, nullptr));
        QCOMPARE(errno, 0);
        QCOMPARE(dorv_vio_local_closedir(handle), 0);
    }

    void testEntryKinds()
    {
        QTemporaryDir tmp;
        const QString d = tmp.path();
        QVERIFY(VRN::Test::writeFile(d + "/file.txt", "12345"));
        QVERIFY(VRN::Test::writeFile(d + "/.hidden", "x"));
        // The name is given as UTF-8 bytes, and the same bytes serve as the key when the record is
        // looked up further down.
        QVERIFY(VRN::Test::writeFile(d + QString::fromUtf8("/\xc3\xa4-umlaut"), ""));
        QVERIFY(QDir(d).mkdir("sub"));
        QVERIFY(QDir(d).mkdir(".hiddendir"));
        // Link targets are relative to the directory holding the link. "nowhere" does not exist,
        // yet the link itself must still be listed.
        QCOMPARE(::symlink("sub", enc(d + "/linkdir").constData()), 0);
        QCOMPARE(::symlink("file.txt", enc(d + "/linkfile").constData()), 0);
        QCOMPARE(::symlink("nowhere", enc(d + "/dangling").constData()), 0);
        QCOMPARE(::mkfifo(enc(d + "/fifo").constData(), 0600), 0);
        // Hidden by the attribute the platform layer keeps, not by name.
        using VRN::Platform::FileAttributes;
        QVERIFY(VRN::Test::writeFile(d + "/marked.txt", "m"));
        QVERIFY(QDir(d).mkdir("markeddir"));
        QVERIFY(FileAttributes::set(d + "/marked.txt", FileAttributes::Hidden));
        QVERIFY(FileAttributes::set(d + "/markeddir", FileAttributes::Hidden | FileAttributes::System));

        // Starts at -1 so that a 0 can only come from a listing that was opened and read to its
        // end.
        int endErrno = -1;
        const auto entries = listAll(d, &endErrno);
        QCOMPARE(endErrno, 0);
        // Six plain or hidden files and folders and the fifo make 6, the three links 9, the two
        // marked entries 11. "." and ".." are left out by the reader.
        QCOMPARE(entries.size(), 11);
        QVERIFY(!entries.contains("."));
        QVERIFY(!entries.contains(".."));

        QCOMPARE(entries["file.txt"].type, ItemTypeFile);
        QCOMPARE(entries["file.txt"].size, 5);
        QCOMPARE(entries["file.txt"].hidden, 0);
        QCOMPARE(entries[".hidden"].type, ItemTypeFile);
        QCOMPARE(entries[".hidden"].hidden, 1);
        QCOMPARE(entries[".hiddendir"].type, ItemTypeDirectory);
        QCOMPARE(entries[".hiddendir"].hidden, 1);
        QCOMPARE(entries["\xc3\xa4-umlaut"].type, ItemTypeFile);
        QCOMPARE(entries["sub"].type, ItemTypeDirectory);
        QCOMPARE(entries["linkdir"].type, ItemTypeSoftLink);
        QCOMPARE(entries["linkfile"].type, ItemTypeSoftLink);
        QCOMPARE(entries["dangling"].type, ItemTypeSoftLink);
        // Neither file, directory nor link: the entry is still returned, but typed as one to skip.
        QCOMPARE(entries["fifo"].type, ItemTypeSkip);
        QCOMPARE(entries["marked.txt"].hidden, 1);
        QCOMPARE(entries["markeddir"].hidden, 1);
        QCOMPARE(entries["markeddir"].type, ItemTypeDirectory);
        // Discovery, the watcher and the status tracker agree on every entry.
        for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
            const QString path = d + QLatin1Char('/') + QString::fromUtf8(it.key());
            QVERIFY2(bool(it->hidden) == VRN::FileSystem::isFileHidden(path), it.key().constData());
        }

        // Identity, size and time come from the entry itself, not a link target.
        struct stat st;
        QCOMPARE(::lstat(enc(d + "/linkfile").constData(), &st), 0);
        QCOMPARE(entries["linkfile"].inode, quint64(st.st_ino));
        // The size of a link is the length of its target text: 8 for "file.txt", where the file it
        // points to has 5 bytes.
        QCOMPARE(entries["linkfile"].size, qint64(st.st_size));
        QCOMPARE(::lstat(enc(d + "/file.txt").constData(), &st), 0);
        QCOMPARE(entries["file.txt"].inode, quint64(st.st_ino));
        QCOMPARE(entries["file.txt"].modtime, qint64(st.st_mtim.tv_sec));
        // The birth time where the file system keeps one.
        const QDateTime born = QFileInfo(d + "/file.txt").birthTime();
        // 0 stands for a birth time that is not known.
        QCOMPARE(entries["file.txt"].birthMs, born.isValid() ? born.toMSecsSinceEpoch() : 0);
    }

    void testVirtualFileTyping()
    {
        QTemporaryDir tmp;
        const QString d = tmp.path();
        QVERIFY(VRN::Test::writeFile(d + "/a.virt", "1234"));
        QVERIFY(VRN::Test::writeFile(d + "/.b.virt", ""));
        QVERIFY(VRN::Test::writeFile(d + "/.c", ""));
        QVERIFY(QDir(d).mkdir("dir"));

        SuffixTypingVfs vfs;
        QMap<QByteArray, dorv_file_stat_s> entries;
        dorv_vio_handle_t *handle = dorv_vio_local_opendir(d);
        QVERIFY(handle);
        // The reader offers each entry to the Vfs, which types the ".virt" names and declines the
        // others.
        while (auto entry = dorv_vio_local_readdir(handle, &vfs))
            entries.insert(entry->path, *entry);
        QCOMPARE(errno, 0);
        QCOMPARE(dorv_vio_local_closedir(handle), 0);

        // Four entries were created and four shown, so "." and ".." do not reach the Vfs either.
        QCOMPARE(vfs.seen.size(), 4);
        QVERIFY(S_ISDIR(vfs.seen.value("dir")));
        QCOMPARE(entries["a.virt"].type, ItemTypeVirtualFile);
        QCOMPARE(entries["a.virt"].size, 4); // size and time still from the entry
        // The implementation may change the attributes it was handed.
        QCOMPARE(entries[".b.virt"].type, ItemTypeVirtualFile);
        QCOMPARE(entries[".b.virt"].hidden, 0);
        QCOMPARE(entries[".c"].type, ItemTypeFile);
        // The Vfs declined this one, so the hidden flag from the leading dot stays.
        QCOMPARE(entries[".c"].hidden, 1);
        QCOMPARE(entries["dir"].type, ItemTypeDirectory);

        // The mode without virtual files leaves typing to the reader.
        VRN::VfsOff off;
        handle = dorv_vio_local_opendir(d);
        while (auto entry = dorv_vio_local_readdir(handle, &off))
            QVERIFY(entry->type == ItemTypeFile || entry->type == ItemTypeDirectory);
        dorv_vio_local_closedir(handle);
    }

    void testOpenFailures()
    {
        QTemporaryDir tmp;
        const QString d = tmp.path();
        QVERIFY(VRN::Test::writeFile(d + "/file", "x"));
        // A link to itself cannot be resolved; the system reports that as a loop, an error the
        // reader has no code of its own for.
        QCOMPARE(::symlink("loop", enc(d + "/loop").constData()), 0);

        errno = 0;
        QVERIFY(!dorv_vio_local_opendir(d + "/missing"));
        QCOMPARE(errno, ENOENT);
        QVERIFY(!dorv_vio_local_opendir(d + "/file"));
        QCOMPARE(errno, ENOTDIR);
        // Any other reason is reported as refused access.
        QVERIFY(!dorv_vio_local_opendir(d + "/loop"));
        QCOMPARE(errno, EACCES);
    }

    void testVanishedEntryIsSkipped()
    {
        QTemporaryDir tmp;
        const QString d = tmp.path();
        for (int i = 0; i < 20; ++i)
            QVERIFY(VRN::Test::writeFile(d + QStringLiteral("/f%1").arg(i), "x"));

        dorv_vio_handle_t *handle = dorv_vio_local_opendir(d);
        QVERIFY(handle);
        // The first read fills the listing buffer; removing the files then
        // leaves names whose entries are gone.
        auto first = dorv_vio_local_readdir(handle, nullptr);
        QVERIFY(first);
        QCOMPARE(first->type, ItemTypeFile);
        // All 20 files go, including the one already read. That one is not examined again, so only
        // 19 messages are expected, which is what the i > 0 test counts.
        for (int i = 0; i < 20; ++i) {
            QFile::remove(d + QStringLiteral("/f%1").arg(i));
            if (i > 0)
                QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("statx failed on"));
        }
        int skipped = 0;
        // A vanished entry still yields a record, typed as skip and with errno ENOENT. Only a null
        // result ends the listing, so callers must not stop at the first error.
        while (auto entry = dorv_vio_local_readdir(handle, nullptr)) {
            QCOMPARE(entry->type, ItemTypeSkip);
            QCOMPARE(errno, ENOENT);
            ++skipped;
        }
        // The last skipped entry left ENOENT behind; the end of the listing has to reset it to 0.
        QCOMPARE(errno, 0);
        QCOMPARE(skipped, 19);
        QCOMPARE(dorv_vio_local_closedir(handle), 0);
    }

    void testTimeBeforeEpochRoundsDown()
    {
        QTemporaryDir tmp;
        const QString f = tmp.path() + "/old";
        QVERIFY(VRN::Test::writeFile(f, "x"));
        // Access and modification time, both -1 s + 0.9999999 s, a tenth of a microsecond before
        // the epoch. Rounding down gives -1, where cutting off the fraction would give 0.
        struct timespec times[2] = { { -1, 999999900 }, { -1, 999999900 } };
        QCOMPARE(::utimensat(AT_FDCWD, enc(f).constData(), times, 0), 0);

        dorv_file_stat_s st;
        QCOMPARE(dorv_vio_local_stat(f, &st), 0);
        QCOMPARE(st.modtime, qint64(-1));
        // Checked through the listing as well, so both ways of filling a record agree.
        QCOMPARE(listAll(tmp.path())["old"].modtime, qint64(-1));
    }

    void testStatTouchesOnlyIdentitySizeAndTime()
    {
        QTemporaryDir tmp;
        const QString f = tmp.path() + "/f";
        QVERIFY(VRN::Test::writeFile(f, "abc"));
        dorv_file_stat_s st;
        // Values the call must not touch, chosen to differ from what a fresh stat of this plain,
        // visible file would suggest.
        st.type = ItemTypeVirtualFile;
        st.hidden = 1;
        st.path = "keep";
        QCOMPARE(dorv_vio_local_stat(f, &st), 0);
        QCOMPARE(st.size, 3);
        QVERIFY(st.inode != 0);
        QVERIFY(st.modtime > 0);
        QCOMPARE(st.type, ItemTypeVirtualFile);
        QCOMPARE(st.hidden, 1);
        QCOMPARE(st.path, QByteArray("keep"));

        // Has to be registered before the call that logs it.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("statx failed on"));
        dorv_file_stat_s missing;
        QCOMPARE(dorv_vio_local_stat(tmp.path() + "/missing", &missing), -1);
        QCOMPARE(errno, ENOENT);
    }

    void testSetTimes()
    {
        QTemporaryDir tmp;
        const QString f = tmp.path() + "/f";
        QVERIFY(VRN::Test::writeFile(f, "abc"));
        const QString dir = tmp.path() + "/dir";
        QVERIFY(QDir().mkdir(dir));

        // Setting times has to work on directories as well as on files.
        for (const QString &path : { f, dir }) {
            struct stat before;
            QCOMPARE(::stat(enc(path).constData(), &before), 0);
            QCOMPARE(c_utimes(path, 1234567890), 0);
            struct stat after;
            QCOMPARE(::stat(enc(path).constData(), &after), 0);
            QCOMPARE(qint64(after.st_mtim.tv_sec), qint64(1234567890));
            QCOMPARE(qint64(after.st_atim.tv_sec), qint64(1234567890));
            // The argument is in whole seconds, so the fraction is set to zero rather than left
            // over from the earlier time.
            QCOMPARE(after.st_mtim.tv_nsec, 0L);
        }

        QCOMPARE(c_utimes(tmp.path() + "/missing", 1), -1);
        QCOMPARE(errno, ENOENT);
        // A regular file used as a folder in the path gives ENOTDIR, not the ENOENT of a name that
        // is missing.
        QCOMPARE(c_utimes(f + "/below-a-file", 1), -1);
        QCOMPARE(errno, ENOTDIR);
    }
};

QUILLMOOR_TEST_MAIN(TestDorvVioLocal)
#include "tst_dorvviolocal.moc"
