// The file front beside the real folder under it: reading a full file with
// cat, and counting (find | wc -l) and stat-ing every one of many
// placeholders of online-only files, each best of three with warm caches
// and, beside it, the first of those passes (for cat the very first read);
// then the same once more while 70 programs wait for hydrations that a
// provider holds (each bounded to 30 s). The cat also runs through a bare
// FUSE passthrough of a folder of its own (look-up, attributes, open with
// the kernel's cache kept, reads spliced from the real file): what any FUSE
// front costs on this kernel, beside ours.
//
// Usage: bench_filefront [--size MiB] [--files N]   (default 1024 MiB, 100000)

#define FUSE_USE_VERSION 34
#include <fuse_lowlevel.h>

#include "benchprocess.h"

#include "platform/cloudfiles.h"
#include "platform/filefront.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>

#include <QProcess>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace VRN;

namespace {
// Three runs of one command: the first, which may fill caches, and the
// best; -1 when a run failed.
struct Passes
{
    double first = -1;
    double best = -1;
};

Passes threePasses(const QString &program, const QStringList &arguments)
{
    Passes passes;
    for (int i = 0; i < 3; ++i) {
        const auto run = Bench::runMeasured(program, arguments, QProcessEnvironment::systemEnvironment(), QStringLiteral("/dev/null"));
        if (!run.ok()) {
            return {};
        }
        if (i == 0) {
            passes.first = run.seconds;
        }
        passes.best = passes.best < 0 ? run.seconds : qMin(passes.best, run.seconds);
    }
    return passes;
}

// A provider whose downloads wait until it lets them go.
struct HeldFetches
{
    std::mutex mutex;
    std::condition_variable released;
    bool letGo = false;
    std::atomic<int> arrived { 0 };
} held;

void holdFetch(const Platform::CloudFiles::CallbackInfo *, const Platform::CloudFiles::CallbackParameters *)
{
    ++held.arrived;
    std::unique_lock lock(held.mutex);
    held.released.wait(lock, [] { return held.letGo; });
}

// One run bounded to 30 s; -1 when it failed or did not end in time.
double onceBounded(const QString &command, const QString &path)
{
    const auto run = Bench::runMeasured(QStringLiteral("timeout"),
        { QStringLiteral("-s"), QStringLiteral("KILL"), QStringLiteral("30"), QStringLiteral("sh"), QStringLiteral("-c"), command,
            QStringLiteral("sh"), path },
        QProcessEnvironment::systemEnvironment(), QStringLiteral("/dev/null"));
    return run.ok() ? run.seconds : -1;
}

void printRow(const char *what, double front, double below)
{
    std::printf("%-40s front %8.3f s   real folder %8.3f s   ratio (real/front) %.2f\n", what, front, below,
        front > 0 ? below / front : 0.0);
}

// The best passes, and on a line of its own the first ones: the best of
// three hides what the first pass costs.
void printPasses(const char *what, const Passes &front, const Passes &below)
{
    printRow(what, front.best, below.best);
    std::printf("%-40s front %8.3f s   real folder %8.3f s   ratio (real/front) %.2f\n", "  first pass", front.first, below.first,
        front.first > 0 ? below.first / front.first : 0.0);
}

// cat of one file through a front and from below it. Both sides warm
// alike: the kernel moves a file's pages to its active list on their second
// read, which costs the run that does it. The first pass is each side's
// very first read.
void printCat(const char *what, const QString &front, const QString &below)
{
    const auto belowWarming = threePasses(QStringLiteral("cat"), { below });
    const auto frontWarming = threePasses(QStringLiteral("cat"), { front });
    const auto belowWarm = threePasses(QStringLiteral("cat"), { below });
    const auto frontWarm = threePasses(QStringLiteral("cat"), { front });
    printPasses(what, { frontWarming.first, frontWarm.best }, { belowWarming.first, belowWarm.best });
}

// The least a FUSE front does to serve a folder's files: the folder is
// opened before the mount covers it, names are looked up below it, opens
// keep the kernel's cache and reads are spliced from the real file.
class BarePassthrough
{
public:
    explicit BarePassthrough(const QString &folder)
        : _folder(QFile::encodeName(folder))
    {
        _folderFd = ::open(_folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        static const fuse_lowlevel_ops operations = [] {
            fuse_lowlevel_ops ops {};
            ops.init = init;
            ops.lookup = lookup;
            ops.getattr = getattr;
            ops.open = open;
            ops.read = read;
            ops.release = release;
            return ops;
        }();
        const char *argv[] = { "bare", "-o", "fsname=barebench,default_permissions" };
        fuse_args args = FUSE_ARGS_INIT(3, const_cast<char **>(argv));
        _session = _folderFd < 0 ? nullptr : fuse_session_new(&args, &operations, sizeof(operations), this);
        if (_session && fuse_session_mount(_session, _folder.constData()) == 0) {
            _mounted = true;
            _loop = std::thread([this] { fuse_session_loop_mt(_session, nullptr); });
        }
    }
    ~BarePassthrough()
    {
        if (_mounted) {
            fuse_session_exit(_session);
            // The loop ends once the kernel lets go of the connection.
            fuse_session_unmount(_session);
            _loop.join();
        }
        if (_session) {
            fuse_session_destroy(_session);
        }
        if (_folderFd >= 0) {
            ::close(_folderFd);
        }
    }
    Q_DISABLE_COPY_MOVE(BarePassthrough)

    bool isMounted() const { return _mounted; }

private:
    static BarePassthrough *self(fuse_req_t req) { return static_cast<BarePassthrough *>(fuse_req_userdata(req)); }

    // Inode 1 is the folder, inode i + 2 the i-th name looked up.
    bool statOf(fuse_ino_t ino, struct stat *st)
    {
        std::lock_guard lock(_mutex);
        if (ino == FUSE_ROOT_ID) {
            return ::fstat(_folderFd, st) == 0;
        }
        if (ino - 2 >= _names.size() || ::fstatat(_folderFd, _names[ino - 2].c_str(), st, AT_SYMLINK_NOFOLLOW) != 0) {
            return false;
        }
        st->st_ino = ino;
        return true;
    }

    static void init(void *, fuse_conn_info *connection)
    {
        connection->want |= connection->capable & (FUSE_CAP_SPLICE_WRITE | FUSE_CAP_SPLICE_MOVE);
        connection->max_write = 1024 * 1024;
    }
    static void lookup(fuse_req_t req, fuse_ino_t parent, const char *name)
    {
        auto *bare = self(req);
        fuse_entry_param entry {};
        {
            std::lock_guard lock(bare->_mutex);
            const auto found = std::find(bare->_names.begin(), bare->_names.end(), name);
            entry.ino = fuse_ino_t(found - bare->_names.begin()) + 2;
            if (found == bare->_names.end()) {
                bare->_names.emplace_back(name);
            }
        }
        if (parent != FUSE_ROOT_ID || !bare->statOf(entry.ino, &entry.attr)) {
            fuse_reply_err(req, ENOENT);
            return;
        }
        entry.attr_timeout = 600;
        entry.entry_timeout = 600;
        fuse_reply_entry(req, &entry);
    }
    static void getattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info *)
    {
        struct stat st {};
        if (!self(req)->statOf(ino, &st)) {
            fuse_reply_err(req, ENOENT);
            return;
        }
        fuse_reply_attr(req, &st, 600);
    }
    static void open(fuse_req_t req, fuse_ino_t ino, fuse_file_info *fi)
    {
        auto *bare = self(req);
        std::string name;
        {
            std::lock_guard lock(bare->_mutex);
            name = ino - 2 < bare->_names.size() ? bare->_names[ino - 2] : std::string();
        }
        const int fd = name.empty() ? -1 : ::openat(bare->_folderFd, name.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            fuse_reply_err(req, ENOENT);
            return;
        }
        fi->fh = uint64_t(fd);
        fi->keep_cache = 1;
        fuse_reply_open(req, fi);
    }
    static void read(fuse_req_t req, fuse_ino_t, size_t size, off_t offset, fuse_file_info *fi)
    {
        fuse_bufvec buffer = FUSE_BUFVEC_INIT(size);
        buffer.buf[0].flags = fuse_buf_flags(FUSE_BUF_IS_FD | FUSE_BUF_FD_SEEK);
        buffer.buf[0].fd = int(fi->fh);
        buffer.buf[0].pos = offset;
        fuse_reply_data(req, &buffer, FUSE_BUF_SPLICE_MOVE);
    }
    static void release(fuse_req_t req, fuse_ino_t, fuse_file_info *fi)
    {
        ::close(int(fi->fh));
        fuse_reply_err(req, 0);
    }

    QByteArray _folder;
    int _folderFd = -1;
    fuse_session *_session = nullptr;
    bool _mounted = false;
    std::thread _loop;
    std::mutex _mutex;
    std::vector<std::string> _names;
};

bool writeBigFile(const QString &path, qint64 sizeMiB)
{
    QFile big(path);
    if (!big.open(QIODevice::WriteOnly)) {
        return false;
    }
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (int i = 0; i < block.size(); ++i) {
        block[i] = char(i * 31 + 7);
    }
    for (qint64 i = 0; i < sizeMiB; ++i) {
        if (big.write(block) != block.size()) {
            return false;
        }
    }
    // On disk before the runs: write-back meanwhile would cost them.
    return big.flush() && ::fsync(big.handle()) == 0;
}
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    qint64 sizeMiB = 1024;
    int files = 100000;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--size")) {
            sizeMiB = args.at(i + 1).toLongLong();
        } else if (args.at(i) == QLatin1String("--files")) {
            files = args.at(i + 1).toInt();
        }
    }
    QString reason;
    if (!Platform::FileFront::isAvailable(&reason)) {
        std::printf("no FUSE: %s\n", qPrintable(reason));
        return 1;
    }

    QTemporaryDir folder;
    const QString root = QDir(folder.path()).canonicalPath();
    if (!writeBigFile(root + QStringLiteral("/big.bin"), sizeMiB)) {
        return 1;
    }
    // A sync root whose folders hold dehydrated placeholders of 100 KB, as
    // the engine makes them.
    Platform::CloudFiles::SyncRegistration registration;
    registration.providerName = L"bench";
    const Platform::CloudFiles::SyncPolicies policies;
    if (Platform::CloudFiles::registerSyncRoot(root, &registration, &policies, Platform::CloudFiles::RegisterNone)
        != Platform::CloudFiles::Success) {
        std::printf("could not register the folder\n");
        return 1;
    }
    const auto unregister = qScopeGuard([&] { Platform::CloudFiles::unregisterSyncRoot(root); });
    for (int first = 0; first < files; first += 1000) {
        const QString dir = root + QStringLiteral("/many/d%1").arg(first / 1000);
        QDir().mkpath(dir);
        const int count = qMin(1000, files - first);
        std::vector<std::wstring> names(count);
        std::vector<QByteArray> identities(count);
        std::vector<Platform::CloudFiles::PlaceholderCreateInfo> entries(count);
        for (int i = 0; i < count; ++i) {
            names[i] = QStringLiteral("f%1").arg(first + i).toStdWString();
            identities[i] = QByteArray::number(first + i);
            entries[i].relativeFileName = names[i].c_str();
            entries[i].fsMetadata.fileSize = 100000;
            entries[i].fsMetadata.basicInfo.lastWriteTime = 133000000000000000LL;
            entries[i].fileIdentity = identities[i].constData();
            entries[i].fileIdentityLength = quint32(identities[i].size());
        }
        quint32 processed = 0;
        if (Platform::CloudFiles::createPlaceholders(dir, entries.data(), quint32(count), Platform::CloudFiles::CreateNone, &processed)
                != Platform::CloudFiles::Success
            || processed != quint32(count)) {
            std::printf("could not create placeholders\n");
            return 1;
        }
    }

    QString error;
    auto front = Platform::FileFront::mount(root, &error);
    if (!front) {
        std::printf("mount failed: %s\n", qPrintable(error));
        return 1;
    }
    // The real folder as another process reaches it: through our descriptor.
    const QString below = Platform::FileFront::pathBelow(root).replace(QStringLiteral("/proc/self/"),
        QStringLiteral("/proc/%1/").arg(::getpid()));

    std::printf("file front benchmark: %lld MiB file, %d files in %d folders\n", sizeMiB, files, (files + 999) / 1000);
    // "<below>/." without its "/.".
    const QString belowRoot = below.left(below.size() - 2);
    const QString bigFront = root + QStringLiteral("/big.bin");
    const QString bigBelow = belowRoot + QStringLiteral("/big.bin");
    printCat("read a full file (cat)", bigFront, bigBelow);
    {
        QTemporaryDir bareFolder;
        const QString bareBig = bareFolder.path() + QStringLiteral("/big.bin");
        const int bareFd = ::open(QFile::encodeName(bareFolder.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (!writeBigFile(bareBig, sizeMiB) || bareFd < 0) {
            return 1;
        }
        const QString bareBelow = QStringLiteral("/proc/%1/fd/%2/big.bin").arg(::getpid()).arg(bareFd);
        BarePassthrough bare(bareFolder.path());
        if (!bare.isMounted()) {
            std::printf("the bare FUSE passthrough could not be mounted\n");
        } else {
            printCat("  the same, bare FUSE passthrough", bareBig, bareBelow);
        }
        ::close(bareFd);
    }
    const QString manyFront = root + QStringLiteral("/many");
    const QString manyBelow = belowRoot + QStringLiteral("/many");
    const auto shell = [](const QString &command, const QString &dir) {
        return threePasses(QStringLiteral("sh"), { QStringLiteral("-c"), command, QStringLiteral("sh"), dir });
    };
    const QString count = QStringLiteral("find \"$1\" -type f | wc -l");
    printPasses("find -type f | wc -l of the placeholders", shell(count, manyFront), shell(count, manyBelow));
    const QString statAll = QStringLiteral("find \"$1\" -type f -print0 | xargs -0 stat -c '%s %Y %A'");
    printPasses("stat of every placeholder", shell(statAll, manyFront), shell(statAll, manyBelow));

    // Programs that wait for held downloads, and the folder meanwhile.
    constexpr int waiting = 70;
    const Platform::CloudFiles::CallbackRegistration callbacks[] = {
        { Platform::CloudFiles::CallbackFetchData, holdFetch },
        { Platform::CloudFiles::CallbackNone, nullptr },
    };
    Platform::CloudFiles::ConnectionKey key = 0;
    if (files < 2000
        || Platform::CloudFiles::connectSyncRoot(root, callbacks, nullptr, Platform::CloudFiles::ConnectNone, &key)
            != Platform::CloudFiles::Success) {
        std::printf("no run with waiting hydrations (needs --files 2000 or more and a provider)\n");
        front->unmount();
        return 0;
    }
    std::vector<std::unique_ptr<QProcess>> readers;
    for (int i = 0; i < waiting; ++i) {
        readers.push_back(std::make_unique<QProcess>());
        readers.back()->setStandardOutputFile(QProcess::nullDevice());
        readers.back()->start(QStringLiteral("cat"), { root + QStringLiteral("/many/d1/f%1").arg(1000 + i) });
    }
    QElapsedTimer arriving;
    arriving.start();
    while (held.arrived < 16 && !arriving.hasExpired(10000)) {
        QThread::msleep(10);
    }
    QThread::msleep(500);
    std::printf("while %d programs wait for hydrations (%d reached the provider), one run each, 30 s at most:\n", waiting,
        int(held.arrived));
    const QString otherFront = root + QStringLiteral("/many/d0");
    const QString otherBelow = belowRoot + QStringLiteral("/many/d0");
    const auto bounded = [](const char *what, double front, double below) {
        if (front < 0) {
            std::printf("%-40s front did not answer in 30 s   real folder %8.3f s\n", what, below);
        } else {
            printRow(what, front, below);
        }
    };
    bounded("  stat of a folder's placeholders", onceBounded(statAll, otherFront), onceBounded(statAll, otherBelow));
    bounded("  find -type f | wc -l of the folder", onceBounded(count, otherFront), onceBounded(count, otherBelow));
    bounded("  cat of the hydrated file", onceBounded(QStringLiteral("cat \"$1\""), bigFront), onceBounded(QStringLiteral("cat \"$1\""), bigBelow));
    {
        std::lock_guard lock(held.mutex);
        held.letGo = true;
    }
    held.released.notify_all();
    Platform::CloudFiles::disconnectSyncRoot(key);
    for (const auto &reader : readers) {
        if (!reader->waitForFinished(60000)) {
            reader->kill();
            reader->waitForFinished();
        }
    }
    front->unmount();
    return 0;
}
