// The metadata handler and the encrypt-folder job against the test server:
// first store and later updates under the folder's lock, fetch failures,
// failed uploads that release the lock, refused and leftover locks, and the
// request forms of both API versions.

#include "e2efoldertestsupport.h"

#include "encryptedfoldermetadatahandler.h"
#include "encryptfolderjob.h"
#include "jobtestutils.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "testserver.h"
#include "testutils.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

using namespace VRN;
using namespace VRN::Test;

using Handler = EncryptedFolderMetadataHandler;

// Drives real handlers against one test server that runs for the whole class, and compares three
// views of each outcome: the code and message the handler signals, the folder state the server
// reports, and the lock token in the journal. The helpers turn the asynchronous fetch and upload
// into a returned pair, so a test reads as a sequence of fetch, change, upload and unlock. Request
// order is checked by remembering the last log number and listing what was logged after it.
// Server, journal and account are shared between the test functions, so each one works in folders
// of its own name.
class TestEncryptedFolderMetadataHandler : public QObject
{
    Q_OBJECT

    TestServer _server;
    // Declared before the journal: members are destroyed in reverse order, so the database goes
    // away before the directory that holds its file is removed.
    QTemporaryDir _dir;
    // One journal for all test functions. A lock token left in it would still be there for a later
    // handler of the same folder, which is what testLeftoverLockIsLiftedFirst builds on.
    std::unique_ptr<SyncJournalDb> _journal;
    AccountPtr _alice;
    // Makes folder names unique across data rows and functions, since it is incremented before use
    // and not reset. In a full run the five fetch rows take Fetch1 to Fetch5, so the upload rows
    // start at Refused6.
    int _folderCount = 0;

    // A new empty folder on the server; its file id.
    QByteArray makeFolder(const QString &name)
    {
        int status = 0;
        _server.control("POST", QStringLiteral("fs"),
            {{QStringLiteral("op"), QStringLiteral("mkdir")}, {QStringLiteral("user"), QStringLiteral("alice")},
                {QStringLiteral("path"), name}},
            &status);
        // The file id is read from the server's tree rather than from the mkdir answer. A name the
        // tree does not list reads as an empty object, and the id then becomes "0", not an empty
        // array.
        const auto node = _server.tree(QStringLiteral("alice")).value(name).toObject();
        return QByteArray::number(node.value(QStringLiteral("fileid")).toInteger());
    }

    // The server's own state of the folder, looked up by file id. An id the server does not list
    // gives an empty object, in which `locked` reads as false and `counter` as 0.
    QJsonObject serverFolder(const QByteArray &fileId)
    {
        return _server.control("GET", QStringLiteral("e2ee"))
            .value(QStringLiteral("folders"))
            .toObject()
            .value(QString::fromLatin1(fileId))
            .toObject();
    }

    // Each call makes a separate handler for a top-level folder, with "/" as the sync root. What
    // one handler passes to the next therefore goes through the server or the shared journal. A
    // null account stands for _alice, because a member cannot be a default argument.
    std::unique_ptr<Handler> handler(const QString &folder, const AccountPtr &account = {})
    {
        return std::make_unique<Handler>(account ? account : _alice, QLatin1Char('/') + folder, QStringLiteral("/"),
            _journal.get(), folder);
    }

    // Fetches; the code and message of fetchFinished.
    QPair<int, QString> fetch(Handler &h, Handler::FetchMode mode)
    {
        // The spy is connected before the call because a refusal can be signalled before
        // fetchMetadata() returns, as testFolderOutsideTheSyncRootIsRefused shows.
        QSignalSpy spy(&h, &Handler::fetchFinished);
        h.fetchMetadata(mode);
        if (!waitFor(spy)) {
            // The codes -2 to -4 belong to the two helpers. They stay apart from the handler's own
            // -1 and from HTTP statuses, so a timeout cannot pass for an expected failure.
            return {-2, QStringLiteral("no answer")};
        }
        return {spy.first().at(0).toInt(), spy.first().at(1).toString()};
    }

    // Uploads; the code and message of uploadFinished. `account` is the
    // handler's, when not the usual one.
    QPair<int, QString> upload(Handler &h, Handler::UploadMode mode, const AccountPtr &account = {})
    {
        QSignalSpy spy(&h, &Handler::uploadFinished);
        h.uploadMetadata(mode);
        if (!waitFor(spy)) {
            return {-2, QStringLiteral("no answer")};
        }
        // Once its requests are over, nothing can report a second time.
        if (!settle((account ? account : _alice)->networkAccessManager())) {
            return {-4, QStringLiteral("requests still running")};
        }
        // Counted after the requests have settled: a failed store is followed by an unlock, and
        // that second answer must not lead to a second uploadFinished.
        if (spy.size() != 1) {
            return {-3, QStringLiteral("%1 reports").arg(spy.size())};
        }
        return {spy.first().at(0).toInt(), spy.first().at(1).toString()};
    }

    // A folder whose first document is stored; its file id.
    QByteArray encryptedFolder(const QString &name)
    {
        // Leaves the folder at counter 1 and unlocked. The first fetch has to allow an empty
        // document, since NonEmptyMetadata answers 404 for a folder that has none yet.
        const auto fileId = makeFolder(name);
        const auto h = handler(name);
        // QCOMPARE returns without a value and cannot be used in a function with a result. A
        // failure is reported as an empty id instead, which the callers check.
        if (fetch(*h, Handler::FetchMode::AllowEmptyMetadata).first != 200
            || upload(*h, Handler::UploadMode::DoNotKeepLock).first != 200) {
            return {};
        }
        return fileId;
    }

    // One "METHOD target" text per logged request after `since` whose log entry matches `part`.
    // The target is cut behind "/api/" and keeps its query, so a lock request for folder 12 reads
    // "POST v2/lock/12" whatever comes before the API path.
    QStringList requests(int since, const QString &part)
    {
        QStringList result;
        for (const auto &entry : loggedRequests(_server, part, since)) {
            const auto object = entry.toObject();
            result.append(object.value(QStringLiteral("method")).toString() + QLatin1Char(' ')
                + object.value(QStringLiteral("target")).toString().section(QStringLiteral("/api/"), 1));
        }
        return result;
    }

private Q_SLOTS:
    // The server must be up before the account can take its address. Journal and account then live
    // for the whole run, so a test that keeps a lock also has to see it lifted.
    void initTestCase()
    {
        TestServer::Options options;
        options.extraArguments = {QStringLiteral("--e2ee")};
        QVERIFY2(_server.start(options), qPrintable(_server.errorString()));
        _journal = std::make_unique<SyncJournalDb>(_dir.filePath(QStringLiteral(".sync_test.db")));
        _alice = e2eAccount(_server.url(), QStringLiteral("alice"));
    }

    // Runs after each function and each data row, also when a check returned early, so that a
    // fault set for one row does not hit the requests of the next.
    void cleanup()
    {
        _server.clearFaults();
    }

    void testFirstStoreThenUpdate()
    {
        const auto fileId = makeFolder(QStringLiteral("Vault"));
        // Taken before the fetch, so the expected request list below begins with the GET.
        const auto since = lastLogSeq(_server);
        {
            // The block ends this handler's life before the second one is made, so the entry found
            // later can only have come back from the server.
            const auto h = handler(QStringLiteral("Vault"));
            // The folder has no document at this point. NonEmptyMetadata would report the 404,
            // while AllowEmptyMetadata reports 200 and hands out an empty document to fill.
            QCOMPARE(fetch(*h, Handler::FetchMode::AllowEmptyMetadata), qMakePair(200, QString()));
            // The handler was given only the path; it learns the file id from the fetch, and the
            // lock and metadata requests that follow are addressed by it.
            QCOMPARE(h->folderId(), fileId);
            QVERIFY(h->folderMetadata() && h->folderMetadata()->files().isEmpty());
            FolderMetadata::EncryptedFile file;
            file.originalFilename = QStringLiteral("secret.txt");
            file.encryptedFilename = QStringLiteral("0a1b2c");
            file.mimetype = "text/plain";
            file.encryptionKey = EncryptionHelper::generateRandom(16);
            QVERIFY(h->folderMetadata()->addEncryptedFile(file));
            // upload() returns after the account's requests are over, so the unlock has been
            // answered too and the spy can be read without a further wait.
            QSignalSpy unlocked(h.get(), &Handler::folderUnlocked);
            QCOMPARE(upload(*h, Handler::UploadMode::DoNotKeepLock), qMakePair(200, QString()));
            QCOMPARE(unlocked.size(), 1);
            QCOMPARE(unlocked.first().at(1).toInt(), 200);
            QVERIFY(!h->isFolderLocked());
        }
        const auto folderId = QStringLiteral("/") + QString::fromLatin1(fileId);
        // The whole list is compared to pin the order: the document is stored between lock and
        // unlock, and a first store is a POST where an update is a PUT.
        QCOMPARE(requests(since, QStringLiteral("end_to_end_encryption")),
            QStringList({QStringLiteral("GET v2/meta-data") + folderId + QStringLiteral("?format=json"),
                QStringLiteral("POST v2/lock") + folderId,
                QStringLiteral("POST v2/meta-data") + folderId + QStringLiteral("?format=json"),
                QStringLiteral("DELETE v2/lock") + folderId}));
        QVERIFY(!serverFolder(fileId).value(QStringLiteral("locked")).toBool());
        QCOMPARE(serverFolder(fileId).value(QStringLiteral("counter")).toInt(), 1);
        // The token must leave the journal with the unlock, or the next upload would take it for a
        // leftover lock.
        QVERIFY(_journal->e2EeLockedFolder(fileId).isEmpty());

        // Read back and updated: the lock announces the next counter.
        const auto again = handler(QStringLiteral("Vault"));
        QCOMPARE(fetch(*again, Handler::FetchMode::NonEmptyMetadata), qMakePair(200, QString()));
        QCOMPARE(again->folderMetadata()->files().size(), 1);
        QCOMPARE(again->folderMetadata()->files().first().originalFilename, QStringLiteral("secret.txt"));
        // Taken after the fetch, so the log holds exactly lock, store and unlock at positions 0, 1
        // and 2.
        const auto updateSince = lastLogSeq(_server);
        QCOMPARE(upload(*again, Handler::UploadMode::DoNotKeepLock), qMakePair(200, QString()));
        const auto log = loggedRequests(_server, QStringLiteral("end_to_end_encryption"), updateSince);
        QCOMPARE(log.size(), 3);
        // The stored document has counter 1, so the lock request announces 1 + 1 = 2, and the
        // server holds 2 once the update is through.
        QCOMPARE(log.at(0).toObject().value(QStringLiteral("request_headers")).toObject().value(QStringLiteral("X-BM-E2EE-COUNTER")).toString(),
            QStringLiteral("2"));
        QCOMPARE(log.at(1).toObject().value(QStringLiteral("method")).toString(), QStringLiteral("PUT"));
        QVERIFY(!log.at(1).toObject().value(QStringLiteral("request_headers")).toObject().value(QStringLiteral("X-BM-E2EE-SIGNATURE")).toString().isEmpty());
        QCOMPARE(serverFolder(fileId).value(QStringLiteral("counter")).toInt(), 2);
    }

    // The code tells where a fetch failed: an HTTP status when the request itself was refused, -1
    // when a document arrived but was not accepted. The mode is carried as an int and cast back in
    // the test.
    void testFetchFailures_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("no document, must exist") << QStringLiteral("new") << int(Handler::FetchMode::NonEmptyMetadata) << 404
                                                 << QStringLiteral("Error fetching metadata.");
        // Allowing an empty document covers a folder that has none, not a server error. Taken as
        // empty, a 500 would let the next upload replace a document that still exists.
        QTest::newRow("server error, empty allowed") << QStringLiteral("500") << int(Handler::FetchMode::AllowEmptyMetadata) << 500
                                                     << QStringLiteral("Error fetching metadata.");
        QTest::newRow("forged signature") << QStringLiteral("forged") << int(Handler::FetchMode::NonEmptyMetadata) << -1
                                          << QStringLiteral("Error parsing or decrypting metadata.");
        QTest::newRow("replayed older document") << QStringLiteral("replay") << int(Handler::FetchMode::NonEmptyMetadata) << -1
                                                 << QStringLiteral("Error parsing or decrypting metadata.");
        QTest::newRow("other user's keys") << QStringLiteral("bob") << int(Handler::FetchMode::NonEmptyMetadata) << -1
                                           << QStringLiteral("Error parsing or decrypting metadata.");
    }

    // Each row first brings the server or the account into its situation, then shares the fetch at
    // the end. The replay row returns from its own branch, because it needs the fetchMetadata()
    // overload that takes the last known counter.
    void testFetchFailures()
    {
        QFETCH(QString, situation);
        QFETCH(int, mode);
        QFETCH(int, code);
        QFETCH(QString, message);
        const auto name = QStringLiteral("Fetch%1").arg(++_folderCount);
        auto account = _alice;
        if (situation == QLatin1String("new")) {
            makeFolder(name);
        } else {
            const auto fileId = encryptedFolder(name);
            QVERIFY(!fileId.isEmpty());
            if (situation == QLatin1String("500")) {
                // Added after encryptedFolder(), whose own fetch would otherwise run into the
                // fault.
                _server.addFault({{QStringLiteral("method"), QStringLiteral("GET")}, {QStringLiteral("path"), QStringLiteral("meta-data")},
                    {QStringLiteral("status"), 500}});
            } else if (situation == QLatin1String("forged")) {
                // Replaces just the signature and leaves the document as it was, so the refusal
                // has to come from the signature check.
                _server.control("POST", QStringLiteral("e2ee"),
                    {{QStringLiteral("folder"), QString::fromLatin1(fileId)},
                        {QStringLiteral("signature"), QString::fromLatin1(QByteArray("forged").toBase64())}});
            } else if (situation == QLatin1String("replay")) {
                // The first document is served again after the folder moved on.
                const auto old = serverFolder(fileId);
                // Moves the folder from counter 1 to 2. The saved document of counter 1 is then
                // put back with its genuine signature, so the signature cannot give the replay
                // away; the counter has to.
                const auto h = handler(name);
                QCOMPARE(fetch(*h, Handler::FetchMode::NonEmptyMetadata).first, 200);
                QCOMPARE(upload(*h, Handler::UploadMode::DoNotKeepLock).first, 200);
                const auto current = handler(name);
                QCOMPARE(fetch(*current, Handler::FetchMode::NonEmptyMetadata).first, 200);
                _server.control("POST", QStringLiteral("e2ee"),
                    {{QStringLiteral("folder"), QString::fromLatin1(fileId)}, {QStringLiteral("metadata"), old.value(QStringLiteral("metadata"))},
                        {QStringLiteral("signature"), old.value(QStringLiteral("signature"))}});
                const auto counter = current->folderMetadata()->counter();
                const auto replayed = std::make_unique<Handler>(_alice, QLatin1Char('/') + name, QStringLiteral("/"), _journal.get(), name);
                QSignalSpy spy(replayed.get(), &Handler::fetchFinished);
                // Hands over the counter a client already knows, here 2. The served document has
                // 1, which is lower, so it must be refused even though alice's key can read it.
                replayed->fetchMetadata(RootEncryptedFolderInfo(QStringLiteral("/"), {}, {}, {}, counter),
                    Handler::FetchMode::NonEmptyMetadata);
                QVERIFY(waitFor(spy));
                QCOMPARE(spy.first().at(0).toInt(), code);
                QCOMPARE(spy.first().at(1).toString(), message);
                return;
            } else if (situation == QLatin1String("bob")) {
                // A separate account object, since changing keys through the shared pointer would
                // change _alice for the other tests. It still logs in as alice, so the server
                // delivers the document and the failure arises locally, as -1.
                account = e2eAccount(_server.url(), QStringLiteral("alice"));
                account->e2e()->setCertificate(userCertificate(QStringLiteral("bob")).certificate());
                account->e2e()->setPrivateKey(userCertificate(QStringLiteral("bob")).privateKeyPem);
            }
        }
        const auto h = handler(name, account);
        QCOMPARE(fetch(*h, static_cast<Handler::FetchMode>(mode)), qMakePair(code, message));
        // A failed fetch leaves no document behind that could be changed and uploaded by mistake.
        QVERIFY(!h->folderMetadata());
    }

    void testFolderOutsideTheSyncRootIsRefused()
    {
        // "/Other/Sub" does not lie below the sync root "/Docs", so there is no valid path to ask
        // the server for.
        Handler h(_alice, QStringLiteral("/Other/Sub"), QStringLiteral("/Docs"), _journal.get(), QStringLiteral("Other"));
        const auto since = lastLogSeq(_server);
        QSignalSpy spy(&h, &Handler::fetchFinished);
        h.fetchMetadata(RootEncryptedFolderInfo::makeDefault(), Handler::FetchMode::AllowEmptyMetadata);
        // Checked without waiting: the refusal is signalled before fetchMetadata() returns, and
        // the unchanged log number below shows that no request went out.
        QCOMPARE(spy.size(), 1);
        QCOMPARE(spy.first().at(0).toInt(), -1);
        QCOMPARE(lastLogSeq(_server), since);
    }

    // Both modes report the server's 403. With DoNotKeepLock the handler unlocks and adds its own
    // message; with KeepLock the message is empty and the lock stays with the caller, who must
    // release it.
    void testFailedUploadReleasesTheLock_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("lockedAfterwards");
        QTest::addColumn<QString>("message");
        QTest::newRow("do not keep lock") << int(Handler::UploadMode::DoNotKeepLock) << false << QStringLiteral("Failed to upload metadata");
        QTest::newRow("keep lock") << int(Handler::UploadMode::KeepLock) << true << QString();
    }

    void testFailedUploadReleasesTheLock()
    {
        QFETCH(int, mode);
        QFETCH(bool, lockedAfterwards);
        QFETCH(QString, message);
        const auto name = QStringLiteral("Refused%1").arg(++_folderCount);
        const auto fileId = encryptedFolder(name);
        QVERIFY(!fileId.isEmpty());
        // The folder already has a document, so the store under test is a PUT and meets this
        // fault. The first store in encryptedFolder() was a POST and was over before the fault was
        // added.
        _server.addFault({{QStringLiteral("method"), QStringLiteral("PUT")}, {QStringLiteral("path"), QStringLiteral("meta-data")},
            {QStringLiteral("status"), 403}});
        const auto h = handler(name);
        QCOMPARE(fetch(*h, Handler::FetchMode::NonEmptyMetadata).first, 200);
        QCOMPARE(upload(*h, static_cast<Handler::UploadMode>(mode)), qMakePair(403, message));
        // The handler, the server and the journal must agree on the lock. If the journal alone
        // lost the token, a lock still held on the server could not be lifted after a restart.
        QCOMPARE(h->isFolderLocked(), lockedAfterwards);
        QCOMPARE(serverFolder(fileId).value(QStringLiteral("locked")).toBool(), lockedAfterwards);
        QCOMPARE(_journal->e2EeLockedFolder(fileId).isEmpty(), !lockedAfterwards);
        if (lockedAfterwards) {
            QSignalSpy unlocked(h.get(), &Handler::folderUnlocked);
            // Watches that the later unlock is signalled by folderUnlocked alone, since
            // uploadFinished has already been reported for this upload.
            QSignalSpy uploads(h.get(), &Handler::uploadFinished);
            h->unlockFolder();
            QVERIFY(waitFor(unlocked));
            QCOMPARE(unlocked.first().at(1).toInt(), 200);
            QVERIFY(uploads.isEmpty());
            QVERIFY(_journal->e2EeLockedFolder(fileId).isEmpty());
        }
    }

    void testLockHeldElsewhereIsRefused()
    {
        const auto name = QStringLiteral("Busy");
        const auto fileId = encryptedFolder(name);
        QVERIFY(!fileId.isEmpty());
        const auto holder = handler(name);
        QCOMPARE(fetch(*holder, Handler::FetchMode::NonEmptyMetadata).first, 200);
        // KeepLock leaves the folder locked after a successful store, with the token in the
        // handler and in the journal.
        QCOMPARE(upload(*holder, Handler::UploadMode::KeepLock), qMakePair(200, QString()));
        QVERIFY(holder->isFolderLocked());
        QVERIFY(!holder->folderToken().isEmpty());
        QVERIFY(!_journal->e2EeLockedFolder(fileId).isEmpty());

        // Another device (its own journal) meets the lock.
        const auto other = std::make_unique<Handler>(_alice, QStringLiteral("/Busy"), QStringLiteral("/"), nullptr, name);
        // Reading needs no lock, so the fetch succeeds while the folder is held by the other
        // handler.
        QCOMPARE(fetch(*other, Handler::FetchMode::NonEmptyMetadata).first, 200);
        const auto since = lastLogSeq(_server);
        // 423 is the HTTP status for a locked resource. The null journal matters: with the shared
        // one the handler would find the holder's token, treat it as a leftover and lift the lock
        // instead of being refused.
        QCOMPARE(upload(*other, Handler::UploadMode::DoNotKeepLock), qMakePair(423, QStringLiteral("Error locking folder.")));
        // Without the lock no metadata may be sent, neither read again nor written.
        QVERIFY(requests(since, QStringLiteral("meta-data")).isEmpty());

        // A second unlock while one runs sends nothing more.
        QSignalSpy unlocked(holder.get(), &Handler::folderUnlocked);
        const auto beforeUnlock = lastLogSeq(_server);
        holder->unlockFolder();
        holder->unlockFolder();
        QVERIFY(waitFor(unlocked));
        // Gives a second DELETE the time to show up in the log before it is counted.
        QVERIFY(settle(_alice->networkAccessManager()));
        QCOMPARE(unlocked.size(), 1);
        QCOMPARE(requests(beforeUnlock, QStringLiteral("lock/")).size(), 1);

        // Without a lock an unlock answers 204 at once.
        QSignalSpy neverLocked(other.get(), &Handler::folderUnlocked);
        other->unlockFolder();
        // No wait here: with nothing to unlock, the answer comes before unlockFolder() returns.
        QCOMPARE(neverLocked.size(), 1);
        QCOMPARE(neverLocked.first().at(1).toInt(), 204);
    }

    void testLeftoverLockIsLiftedFirst()
    {
        const auto name = QStringLiteral("Leftover");
        const auto fileId = encryptedFolder(name);
        QVERIFY(!fileId.isEmpty());
        {
            // The handler is destroyed while it holds the lock. Its destructor does not unlock, so
            // token and lock stay behind as after a crash.
            const auto crashed = handler(name);
            QCOMPARE(fetch(*crashed, Handler::FetchMode::NonEmptyMetadata).first, 200);
            crashed->folderMetadata()->removeAllEncryptedFiles();
            QCOMPARE(upload(*crashed, Handler::UploadMode::KeepLock).first, 200);
        }
        QVERIFY(!_journal->e2EeLockedFolder(fileId).isEmpty());
        const auto h = handler(name);
        QCOMPARE(fetch(*h, Handler::FetchMode::NonEmptyMetadata).first, 200);
        // Taken after the fetch, so the list shows that the old lock is lifted by the upload and
        // not by the fetch.
        const auto since = lastLogSeq(_server);
        QCOMPARE(upload(*h, Handler::UploadMode::DoNotKeepLock), qMakePair(200, QString()));
        const auto path = QStringLiteral("/") + QString::fromLatin1(fileId);
        // The leftover lock goes first, with `abort=true` and the token from the journal; a fresh
        // lock, the store and an ordinary unlock follow. Without that first DELETE the new lock
        // request would meet the handler's own old lock.
        QCOMPARE(requests(since, QStringLiteral("end_to_end_encryption")),
            QStringList({QStringLiteral("DELETE v2/lock") + path + QStringLiteral("?abort=true"),
                QStringLiteral("POST v2/lock") + path,
                QStringLiteral("PUT v2/meta-data") + path + QStringLiteral("?format=json"),
                QStringLiteral("DELETE v2/lock") + path}));
        QVERIFY(_journal->e2EeLockedFolder(fileId).isEmpty());
    }

    // A sync run keeps a journal transaction open: the token of a lock
    // taken during the run reaches the file at once, so that the next start
    // after a kill can lift the lock.
    void testLockTokenReachesTheDiskDuringARun()
    {
        const auto name = QStringLiteral("InRun");
        const auto fileId = encryptedFolder(name);
        QVERIFY(!fileId.isEmpty());
        // Opens the transaction a sync run would hold, so that a token merely written into it
        // would be missing from the copy taken below.
        _journal->commitIfNeededAndStartNewTransaction(QStringLiteral("run start"));
        const auto h = handler(name);
        QCOMPARE(fetch(*h, Handler::FetchMode::NonEmptyMetadata).first, 200);
        QCOMPARE(upload(*h, Handler::UploadMode::KeepLock), qMakePair(200, QString()));

        // What a process killed now would leave: a copy of the journal's files.
        QTemporaryDir copyDir;
        const QString copy = copyDir.filePath(QStringLiteral("copy.db"));
        // In SQLite's WAL mode committed data can still sit in the "-wal" file, so it is copied
        // along. It need not exist, hence the test for existence before the copy.
        for (const char *suffix : {"", "-wal"}) {
            const QString file = _journal->databaseFilePath() + QLatin1String(suffix);
            QVERIFY(!QFileInfo::exists(file) || QFile::copy(file, copy + QLatin1String(suffix)));
        }
        SyncJournalDb onDisk(copy);
        // A second connection on the copy sees committed data alone, so an equal token proves that
        // it was committed while the run's transaction was in use.
        QCOMPARE(onDisk.e2EeLockedFolder(fileId), _journal->e2EeLockedFolder(fileId));
        QVERIFY(!onDisk.e2EeLockedFolder(fileId).isEmpty());
        onDisk.close();

        QSignalSpy unlocked(h.get(), &Handler::folderUnlocked);
        h->unlockFolder();
        QVERIFY(waitFor(unlocked));
        // Ends the transaction opened above; the journal is shared with the tests that follow.
        _journal->commit(QStringLiteral("run end"), false);
    }

    void testLegacyServerRequests()
    {
        // An account with API version 1.2 beside _alice, whose version 2 the other tests rely on.
        const auto legacy = e2eAccount(_server.url(), QStringLiteral("alice"), QStringLiteral("1.2"));
        makeFolder(QStringLiteral("Legacy"));
        const auto h = handler(QStringLiteral("Legacy"), legacy);
        QCOMPARE(fetch(*h, Handler::FetchMode::AllowEmptyMetadata).first, 200);
        const auto since = lastLogSeq(_server);
        // The account is passed along so that upload() waits for the requests of its network
        // manager and not of _alice's.
        QCOMPARE(upload(*h, Handler::UploadMode::DoNotKeepLock, legacy), qMakePair(200, QString()));
        const auto log = loggedRequests(_server, QStringLiteral("end_to_end_encryption"), since);
        QCOMPARE(log.size(), 3);
        const auto lock = log.at(0).toObject();
        const auto store = log.at(1).toObject();
        // The older API differs in four ways checked here: the v1 path, a lock without a counter,
        // the lock token in the query of the store request, and no signature header.
        QVERIFY(lock.value(QStringLiteral("target")).toString().contains(QStringLiteral("/api/v1/lock/")));
        QVERIFY(!lock.value(QStringLiteral("request_headers")).toObject().contains(QStringLiteral("X-BM-E2EE-COUNTER")));
        QVERIFY(store.value(QStringLiteral("target")).toString().contains(QStringLiteral("e2e-token=")));
        QVERIFY(!store.value(QStringLiteral("request_headers")).toObject().contains(QStringLiteral("X-BM-E2EE-SIGNATURE")));
        QCOMPARE(h->folderMetadata()->encryptedMetadataEncryptionStatus(), EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV1_2);
    }

    void testEncryptFolderJob_data()
    {
        QTest::addColumn<bool>("flagRefused");
        QTest::newRow("encrypted") << false;
        QTest::newRow("flag refused") << true;
    }

    // Runs the job on a folder that exists both on the server and in the journal, then checks that
    // the two agree on whether it is encrypted, also when the server refuses the flag.
    void testEncryptFolderJob()
    {
        QFETCH(bool, flagRefused);
        const auto name = QStringLiteral("Plain%1").arg(++_folderCount);
        const auto fileId = makeFolder(name);
        // The job updates the folder's journal record, so one has to be there first, with the file
        // id the server gave out.
        SyncJournalFileRecord record;
        record._path = name.toUtf8();
        record._type = DorvEnums::ItemTypeDirectory;
        record._fileId = fileId;
        record._etag = "etag";
        record._inode = 1000 + _folderCount;
        QVERIFY(_journal->setFileRecord(record));
        if (flagRefused) {
            _server.addFault({{QStringLiteral("method"), QStringLiteral("PUT")}, {QStringLiteral("path"), QStringLiteral("encrypted/")},
                {QStringLiteral("status"), 403}});
        }

        EncryptFolderJob job(_alice, _journal.get(), name, QString(), QStringLiteral("/"), fileId);
        QSignalSpy finished(&job, &EncryptFolderJob::finished);
        job.start();
        QVERIFY(waitFor(finished));
        QVERIFY(settle(_alice->networkAccessManager()));
        // Counted after all requests have settled, so a second `finished` from a late answer would
        // be noticed.
        QCOMPARE(finished.size(), 1);

        SyncJournalFileRecord after;
        QVERIFY(_journal->getFileRecord(name, &after));
        if (flagRefused) {
            QCOMPARE(finished.first().at(0).toInt(), int(EncryptFolderJob::Error));
            QVERIFY(!job.errorString().isEmpty());
            // A folder the server did not flag must not be recorded as encrypted, or later runs
            // would treat its plain content as encrypted.
            QCOMPARE(after._e2eEncryptionStatus, EncryptionStatusEnums::JournalDbEncryptionStatus::NotEncrypted);
            QVERIFY(!_server.tree(QStringLiteral("alice")).value(name).toObject().value(QStringLiteral("encrypted")).toBool());
            return;
        }
        QCOMPARE(finished.first().at(0).toInt(), int(EncryptFolderJob::Success));
        QCOMPARE(finished.first().at(1).value<EncryptionStatusEnums::ItemEncryptionStatus>(),
            EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0);
        QCOMPARE(after._e2eEncryptionStatus, EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0);
        QVERIFY(_server.tree(QStringLiteral("alice")).value(name).toObject().value(QStringLiteral("encrypted")).toBool());
        QVERIFY(!serverFolder(fileId).value(QStringLiteral("locked")).toBool());

        // The stored document is a valid, empty top-level folder of alice.
        const auto h = handler(name);
        // NonEmptyMetadata makes this a proof that the job stored a document; AllowEmptyMetadata
        // would also succeed on a folder without one.
        QCOMPARE(fetch(*h, Handler::FetchMode::NonEmptyMetadata), qMakePair(200, QString()));
        QVERIFY(h->folderMetadata()->files().isEmpty());
        QCOMPARE(h->folderMetadata()->folderUserIds(), QStringList{QStringLiteral("alice")});
    }
};

QUILLMOOR_TEST_MAIN(TestEncryptedFolderMetadataHandler)
#include "tst_encryptedfoldermetadatahandler.moc"
