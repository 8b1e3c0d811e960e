#include "discoveryharness.h"

#include "abstractcredentials.h"
#include "accessmanager.h"
#include "account.h"
#include "discoveryphase.h"
#include "excludedfiles.h"
#include "fakeserver.h"
#include "processdirectoryjob.h"
#include "syncjournaldb.h"
#include "utility.h"
#include "vio/dorvviolocal.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>

namespace VRN::Test {

namespace {

    // Basic authentication on top of the library's access manager.
    class BasicAuthManager : public AccessManager
    {
    public:
        // The header value is built once, as the base64 of "user:password" in UTF-8. The first
        // colon ends the user name, so a name that holds a colon cannot work here.
        BasicAuthManager(const QString &user, const QString &password)
            : _authorization("Basic " + (user + QLatin1Char(':') + password).toUtf8().toBase64())
        {
        }

    protected:
        QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData) override
        {
            // The request comes in const, so the header goes on a copy. setRawHeader() replaces an
            // Authorization header that is already there.
            QNetworkRequest req(request);
            req.setRawHeader("Authorization", _authorization);
            return AccessManager::createRequest(op, req, outgoingData);
        }

    private:
        QByteArray _authorization;
    };

    // Credentials that never prompt or store anything: they are ready from the start, and the
    // factory decides which network manager the account talks through.
    class HarnessCredentials : public AbstractCredentials
    {
    public:
        HarnessCredentials(QString user, std::function<QNetworkAccessManager *()> factory)
            : _user(std::move(user))
            , _factory(std::move(factory))
        {
        }
        QString authType() const override { return QStringLiteral("test"); }
        QString user() const override { return _user; }
        QString password() const override { return QString(); }
        // Makes a new manager on each call and keeps no pointer to it.
        QNetworkAccessManager *createQNAM() const override { return _factory(); }
        bool ready() const override { return true; }
        // Emits before it returns, so a directly connected slot runs inside this call and must be
        // connected beforehand.
        void fetchFromKeychain(const QString & = QString()) override { emit fetched(); }
        void askFromUser() override { emit asked(); }
        bool stillValid(QNetworkReply *) override { return true; }
        void persist() override { }
        void invalidateToken() override { }
        void forgetSensitiveData() override { }

    private:
        QString _user;
        std::function<QNetworkAccessManager *()> _factory;
    };

    // A manager that only forwards to a FakeServer owned elsewhere.
    class ForwardingManager : public QNetworkAccessManager
    {
    public:
        // Keeps a bare pointer: the FakeServer must outlive every manager made for it.
        explicit ForwardingManager(FakeServer *server)
            : _server(server)
        {
        }

    protected:
        QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData) override
        {
            // Only the default branch uses the verb. A PROPFIND, for example, has no operation of
            // its own in Qt and arrives as a custom one with its name in this attribute.
            const QByteArray verb = request.attribute(QNetworkRequest::CustomVerbAttribute).toByteArray();
            switch (op) {
            case HeadOperation:
                return _server->head(request);
            case GetOperation:
                return _server->get(request);
            case PutOperation:
                return _server->put(request, outgoingData);
            case PostOperation:
                return _server->post(request, outgoingData);
            case DeleteOperation:
                return _server->deleteResource(request);
            default:
                return _server->sendCustomRequest(request, verb, outgoingData);
            }
        }

    private:
        FakeServer *_server;
    };

    // True only for items coming down that put content on the local side. With any other
    // instruction applyDownloads() writes no file.
    bool isDownloadToApply(const SyncFileItem &item)
    {
        return item._direction == SyncFileItem::Down
            && (item._instruction == DorvEnums::DORV_INSTRUCTION_NEW || item._instruction == DorvEnums::DORV_INSTRUCTION_SYNC
                || item._instruction == DorvEnums::DORV_INSTRUCTION_TYPE_CHANGE);
    }

}

SyncFileItemPtr DiscoveryResult::item(const QString &file) const
{
    // Searched from the back: when a file was reported more than once, the latest item wins. A
    // file that was not reported gives a null pointer.
    for (auto it = items.crbegin(); it != items.crend(); ++it) {
        if ((*it)->_file == file)
            return *it;
    }
    return {};
}

// Keeps the order of discovery. Items that only update metadata count as changes too.
QList<SyncFileItemPtr> DiscoveryResult::changes() const
{
    QList<SyncFileItemPtr> result;
    std::copy_if(items.cbegin(), items.cend(), std::back_inserter(result),
        [](const SyncFileItemPtr &item) { return item->_instruction != DorvEnums::DORV_INSTRUCTION_NONE; });
    return result;
}

QString DiscoveryResult::describe() const
{
    QStringList lines;
    for (const auto &item : changes()) {
        // The four-argument arg() fills all places in one pass, so a file name that itself holds
        // "%2" comes out unchanged.
        lines.append(QStringLiteral("%1 %2 %3 %4")
                         .arg(item->_file, QString::number(item->_instruction), QString::number(item->_direction), item->_errorString));
    }
    // Sorting makes the text independent of the order of discovery. The fatal line is put in
    // afterwards, so that it stays on top.
    lines.sort();
    if (!fatalError.isEmpty())
        lines.prepend(QStringLiteral("fatal: ") + fatalError);
    return lines.join(QLatin1Char('\n'));
}

// The database lies in _journalDir rather than below localPath(), so discovery does not meet it as
// a local file. localPath() already reads _localDir here, which must therefore be declared before
// _excludes.
DiscoveryHarness::DiscoveryHarness()
    : _journal(std::make_unique<SyncJournalDb>(_journalDir.path() + QStringLiteral("/.sync_harness.db")))
    , _excludes(std::make_unique<ExcludedFiles>(localPath()))
{
    _excludes->reloadExcludeFiles();
}

DiscoveryHarness::~DiscoveryHarness()
{
    // Closed in the body, before any member is destroyed, the folder that holds the database among
    // them.
    _journal->close();
}

void DiscoveryHarness::useFakeServer(FakeServer *server)
{
    _account = Account::create();
    // The host is never looked up, as each request ends in ForwardingManager; ".invalid" is a
    // reserved domain that cannot resolve.
    _account->setUrl(QUrl(QStringLiteral("http://fake.invalid")));
    _account->setDavUser(QStringLiteral("alice"));
    _account->setCredentials(new HarnessCredentials(QStringLiteral("alice"), [server] { return new ForwardingManager(server); }));
}

void DiscoveryHarness::useServer(const QUrl &url, const QString &user, const QString &password)
{
    _account = Account::create();
    _account->setUrl(url);
    _account->setDavUser(user);
    // User and password are captured by value, because managers may be made long after this call
    // returns.
    _account->setCredentials(new HarnessCredentials(user, [user, password] { return new BasicAuthManager(user, password); }));
}

QString DiscoveryHarness::localPath() const
{
    return _localDir.path() + QLatin1Char('/');
}

void DiscoveryHarness::writeLocalFile(const QString &path, qint64 size, char contentChar, qint64 modtime)
{
    // Opening does not create folders: the parent must exist already, or the test aborts.
    QFile file(localPath() + path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(file.fileName()));
    file.write(QByteArray(size, contentChar));
    // Closed before the time is set, since flushing buffered data later would move the
    // modification time again.
    file.close();
    setLocalModtime(path, modtime);
}

void DiscoveryHarness::mkdirLocal(const QString &path)
{
    QDir().mkpath(localPath() + path);
}

void DiscoveryHarness::removeLocal(const QString &path)
{
    const QFileInfo info(localPath() + path);
    // isDir() follows links. A link to a folder must be removed as a file, or the contents of its
    // target would be deleted.
    if (info.isDir() && !info.isSymLink()) {
        QDir(info.filePath()).removeRecursively();
    } else {
        QFile::remove(info.filePath());
    }
}

void DiscoveryHarness::renameLocal(const QString &from, const QString &to)
{
    // QDir::rename() does not overwrite, so an existing target aborts the test as well.
    if (!QDir().rename(localPath() + from, localPath() + to))
        qFatal("cannot rename %s", qPrintable(from));
}

void DiscoveryHarness::setLocalModtime(const QString &path, qint64 modtime)
{
    c_utimes(localPath() + path, modtime);
}

bool DiscoveryHarness::localExists(const QString &path) const
{
    return QFileInfo::exists(localPath() + path);
}

DiscoveryResult DiscoveryHarness::run(int timeoutMs)
{
    DiscoveryResult result;
    auto phase = new DiscoveryPhase;
    phase->_localRootPath = localPath();
    phase->_remoteRootPath = remotePath;
    phase->_journal = _journal.get();
    phase->_account = _account;
    phase->_options = options;
    phase->_excludeRules = _excludes.get();
    bool ok = false;
    phase->setSelectiveSyncBlackList(_journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncExcludedList, &ok));
    phase->setSelectiveSyncWhiteList(_journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncConfirmedList, &ok));

    QEventLoop loop;
    QObject::connect(phase, &DiscoveryPhase::itemDiscovered, phase, [&](const SyncFileItemPtr &item) { result.items.append(item); });
    QObject::connect(phase, &DiscoveryPhase::silentlyExcluded, phase, [&](const QString &path) { result.silentlyExcluded.append(path); });
    QObject::connect(phase, &DiscoveryPhase::newBigFolder, phase, [&](const QString &path, bool) { result.newBigFolders.append(path); });
    QObject::connect(phase, &DiscoveryPhase::seenLockedFile, phase, [&](const QString &path) { result.lockedFiles.append(path); });
    QObject::connect(phase, &DiscoveryPhase::fatalError, &loop, [&](const QString &message, ErrorCategory category) {
        // The first error is kept with its category; later ones only end the loop again.
        if (result.fatalError.isEmpty()) {
            result.fatalError = message;
            result.fatalCategory = category;
        }
        loop.quit();
    });
    QObject::connect(phase, &DiscoveryPhase::finished, &loop, [&] {
        result.finished = true;
        loop.quit();
    });

    auto root = new ProcessDirectoryJob(phase, PinState::AlwaysLocal, _journal->keyValueStoreGetInt(QStringLiteral("last_sync"), 0), phase);
    QObject::connect(root, &ProcessDirectoryJob::etag, phase, [&](const QByteArray &etag) { result.rootEtag = etag; });
    // Called after the defaults are set and before the start, so a test can override any of them.
    if (configurePhase)
        configurePhase(*phase);
    // Started from inside the event loop: a quit() that came before exec() would be lost, and the
    // run would then wait for its timeout.
    QTimer::singleShot(0, phase, [phase, root] { phase->startJob(root); });
    QTimer timeout;
    timeout.setSingleShot(true);
    // `finished` stays false on a timeout, so the journal step below is skipped.
    QObject::connect(&timeout, &QTimer::timeout, &loop, [&] {
        result.fatalError = QStringLiteral("discovery timed out");
        loop.quit();
    });
    timeout.start(timeoutMs);
    loop.exec();

    // As the engine does once a run goes on from its discovery.
    if (result.finished) {
        if (const auto forgotten = phase->forgetStaleRecords(); !forgotten && result.fatalError.isEmpty())
            result.fatalError = forgotten.error();
        phase->fixNames();
    }
    // These are copied out while the phase still exists; it is deleted just below.
    result.needsFollowUpSync = phase->_needsFollowUpSync;
    result.delayedSyncPaths = phase->_delayedSyncPaths;
    result.unlockedPaths = phase->_unlockedPaths;
    result.dataFingerprint = phase->_serverDataFingerprint;
    result.activeListingCount = phase->_activeListingCount;
    result.observed = phase->_observed;
    delete phase;
    return result;
}

void DiscoveryHarness::applyDownloads(const DiscoveryResult &result)
{
    // Sorts a copy, which leaves the order of discovery in the result. Order matters here, as a
    // file can only be written once its folder exists.
    auto items = result.items;
    std::sort(items.begin(), items.end());
    for (const auto &item : std::as_const(items)) {
        const QString file = item->destination();
        if (isDownloadToApply(*item)) {
            if (item->isDirectory()) {
                // A file that became a folder goes first, because mkpath() cannot create a folder
                // over it. The file branch clears away a folder for the same reason.
                if (QFileInfo(localPath() + file).isFile())
                    removeLocal(file);
                mkdirLocal(file);
            } else {
                if (QFileInfo(localPath() + file).isDir())
                    removeLocal(file);
                // A server file of 5 bytes becomes "xxxxx" with the server's modification time, so
                // size and time agree with the record made below.
                writeLocalFile(file, item->_size, 'x', item->_modtime);
            }
        } else if (!(item->_instruction == DorvEnums::DORV_INSTRUCTION_NONE
                       || item->_instruction == DorvEnums::DORV_INSTRUCTION_UPDATE_METADATA)) {
            // Uploads, removals and the like get no record, so the journal still describes the
            // state before them.
            continue;
        }
        // Comes after the write, because the record takes the inode of the local file.
        auto record = item->toSyncJournalFileRecordWithInode(localPath() + file);
        // The local copies are stand-ins of the right size, not the server's
        // content: a checksum would not describe them.
        if (isDownloadToApply(*item))
            record._checksumHeader.clear();
        if (!_journal->setFileRecord(record))
            qFatal("cannot record %s", qPrintable(file));
    }
    _journal->commit(QStringLiteral("harness"));
}

void DiscoveryHarness::mirrorFakeServer(const FakeServer &server)
{
    for (const auto &path : server.paths()) {
        const auto item = server.find(path);
        if (item->isDirectory) {
            mkdirLocal(path);
        } else {
            // Needs the parent folder on disk, so paths() has to name a folder before the files in
            // it.
            writeLocalFile(path, item->size, item->contentChar, item->modtime);
        }
        SyncJournalFileRecord record;
        record._path = path.toUtf8();
        record._type = item->isDirectory ? DorvEnums::ItemTypeDirectory : DorvEnums::ItemTypeFile;
        record._modtime = item->modtime;
        record._fileSize = item->isDirectory ? 0 : item->size;
        record._etag = item->etag;
        // Pads the id to eight characters: "42" becomes "00000042ocfake". A longer id is kept
        // whole.
        record._fileId = item->fileId.rightJustified(8, '0') + "ocfake";
        // Only a null string takes the default. Permissions set to an empty string stay empty.
        const QString perms = !item->permissions.isNull() ? item->permissions
            : item->isDirectory                               ? QStringLiteral("RGDNVCK")
                                                              : QStringLiteral("RGDNVW");
        record._remotePerm = RemotePermissions::fromServerString(perms, RemotePermissions::MountedAsReported, QMap<QString, QString>());
        dorv_file_stat_s stat;
        if (dorv_vio_local_stat(localPath() + path, &stat, false) == 0)
            record._inode = stat.inode;
        if (item->isDirectory)
            record._modtime = stat.modtime;
        if (!_journal->setFileRecord(record))
            qFatal("cannot record %s", qPrintable(path));
    }
    _journal->commit(QStringLiteral("harness"));
}

// The result tells what discovery found before the files were written; only another run() shows
// the state afterwards.
DiscoveryResult DiscoveryHarness::syncDown()
{
    auto result = run();
    applyDownloads(result);
    return result;
}

// The journal stays owned by the harness, which must outlive whatever uses these parameters. The
// account is the one set last, so choose a server first.
VfsSetupParams DiscoveryHarness::vfsSetupParams(const QString &alias, const QString &navigationPaneClsid) const
{
    VfsSetupParams params;
    params.localPath = localPath();
    params.displayName = QStringLiteral("Quillmoor - test");
    params.alias = alias;
    params.navigationPaneClsid = navigationPaneClsid;
    params.targetPath = Utility::trailingSlashPath(remotePath);
    params.account = _account;
    params.journal = _journal.get();
    params.providerName = QStringLiteral("Quillmoor");
    params.providerVersion = QStringLiteral("34.0.5");
    return params;
}

}
