// File locks through the account and the case-clash solver against the
// test server: the requests they send, what they record in the journal and
// what they do to local files.

#include "servicesfixture.h"

#include "logcapture.h"
#include "testutils.h"
#include "unprivileged.h"

#include "caseclashconflictsolver.h"
#include "conflictrecord.h"
#include "filesystem.h"
#include "lockfilejob.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <unistd.h>

using namespace VRN;
using LockStatus = SyncFileItemEnums::LockStatus;
using LockOwnerType = SyncFileItemEnums::LockOwnerType;

namespace {

const QString lockedFile = QStringLiteral("doc.txt");

// arg() replaces every occurrence of the lowest-numbered marker, so a single call for the owner
// fills both the id and the display name. The order of the calls must follow the numbers %1 to %4.
// A lock of 0 describes a file that is not locked.
QString lockBody(int lock, int ownerType, const QString &owner, qint64 time)
{
    return QStringLiteral("<?xml version=\"1.0\"?><d:prop xmlns:d=\"DAV:\" xmlns:bm=\"http://brightmere.org/ns\">"
                          "<bm:lock>%1</bm:lock><bm:lock-owner-type>%2</bm:lock-owner-type><bm:lock-owner>%3</bm:lock-owner>"
                          "<bm:lock-owner-displayname>%3</bm:lock-owner-displayname><bm:lock-time>%4</bm:lock-time>"
                          "</d:prop>")
        .arg(lock)
        .arg(ownerType)
        .arg(owner)
        .arg(time);
}

}

// The server is shared by all tests and reset before each; the folder, the journal and the account
// are made anew. The lock tests go through the account and wait for its signals, the case-clash
// tests through a solver. Both then compare up to four places: the request log of the server, its
// file tree, the journal and the local file.
class TestDavServices : public QObject
{
    Q_OBJECT
    Test::TestServer _server;
    // A pointer, because each test gets a new folder. The journal's file lies inside it, so the
    // journal has to be released first.
    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<SyncJournalDb> _journal;
    AccountPtr _account;

    QString user() const { return _server.user().name; }

    // Root writes anything: the permission is asked as an ordinary user.
    bool isWritable(const QString &path)
    {
        if (!Test::runsAsRoot()) {
            return QFileInfo(path).isWritable();
        }
        // The whole folder is handed over, so that the ordinary user can get at the file inside
        // it. If that fails the answer is false, the same as for a read-only file.
        if (!Test::giveToUnprivilegedUser(_dir->path())) {
            return false;
        }
        // Encoded beforehand and captured by value, which leaves nothing but the access() call to
        // run as the other user. Any result other than 1 counts as not writable.
        const auto name = QFile::encodeName(path);
        return Test::runUnprivileged([name] { return ::access(name.constData(), W_OK) == 0 ? 1 : 0; }) == 1;
    }

    // Without an argument the result is the folder itself with a slash at the end.
    QString localPath(const QString &relative = QString()) const { return _dir->path() + QLatin1Char('/') + relative; }

    // Meant to be used with lastSeq(): take the number just before the action, then ask for what
    // came after it. The entries keep the order of the log, so the first one found is the first
    // one sent.
    QJsonArray requestsSince(int seq, const QString &method)
    {
        QJsonArray found;
        for (const auto &entry : _server.requestLog(seq)) {
            if (entry.toObject().value(QStringLiteral("method")).toString() == method) {
                found.append(entry);
            }
        }
        return found;
    }

    int lastSeq()
    {
        const auto log = _server.requestLog();
        // An empty log gives 0, so a caller can pass the result on to requestsSince() without a
        // special case.
        return log.isEmpty() ? 0 : log.last().toObject().value(QStringLiteral("seq")).toInt();
    }

    // A server file the journal knows, present locally and writable.
    void addSyncedFile(const QString &path, const QByteArray &mangledName = QByteArray())
    {
        // For an encrypted file the two sides differ: the server holds it under the mangled name,
        // while the local file and the journal's key use the plain path. With "doc.txt" and
        // "5f3e2c1a9b" the server knows only the latter, and the journal record links the two.
        QVERIFY(_server.writeFile(user(), mangledName.isEmpty() ? path : QString::fromUtf8(mangledName), "content"));
        QVERIFY(Test::writeFile(localPath(path), "content"));
        const auto item = Test::treeItem(_server, user(), mangledName.isEmpty() ? path : QString::fromUtf8(mangledName));
        SyncJournalFileRecord record;
        record._path = path.toUtf8();
        record._type = DorvEnums::ItemTypeFile;
        record._modtime = 1700000000;
        // Etag and id are read back from the server after the upload. A LOCK sends the journal's
        // etag in If-Match, so an invented value would not match the file.
        record._etag = item.value(QStringLiteral("etag")).toString().toUtf8();
        record._fileId = item.value(QStringLiteral("id")).toString().toUtf8();
        // All the rights the tests need, among them W, since the local file is expected to be
        // writable as long as nobody else holds a lock.
        record._remotePerm = RemotePermissions::fromServerString(QStringLiteral("RGDNVW"), RemotePermissions::MountedAsReported, QMap<QString, QString>());
        if (!mangledName.isEmpty()) {
            record._e2eMangledName = mangledName;
            record._e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0;
        }
        QVERIFY(_journal->setFileRecord(record));
    }

    // Reads the journal on every call and returns a copy. A copy taken earlier does not follow
    // later changes, so tests fetch the record again after each action.
    SyncJournalFileRecord record(const QString &path)
    {
        SyncJournalFileRecord rec;
        _journal->getFileRecord(path, &rec);
        return rec;
    }

    void setServerLock(const QString &path, const QJsonValue &lock)
    {
        int status = 0;
        // Changes the lock directly on the server, past the account. The journal therefore knows
        // nothing of it until the account's next lock or unlock request brings the answer. A null
        // value removes the lock.
        _server.control("POST", QStringLiteral("node"),
            { { QStringLiteral("user"), user() }, { QStringLiteral("path"), path }, { QStringLiteral("lock"), lock } }, &status);
        QCOMPARE(status, 200);
    }

    // Asks the account and waits for its answer: the error text, or empty on success.
    QString setLockState(const QString &path, LockStatus status, LockOwnerType ownerType = LockOwnerType::UserLock)
    {
        // Both spies are in place before the request, so an answer cannot be missed.
        QSignalSpy success(_account.data(), &Account::lockFileSuccess);
        QSignalSpy error(_account.data(), &Account::lockFileError);
        // The path is given with a leading slash here, while the journal lookup for the etag uses
        // it without one.
        _account->setLockFileState(QLatin1Char('/') + path, QStringLiteral("/"), _dir->path(),
            QString::fromUtf8(record(path)._etag), _journal.get(), status, ownerType);
        if (!QTest::qWaitFor([&] { return success.count() + error.count() > 0; }, 10000)) {
            // A text that differs from both the empty string for success and the messages the
            // tests expect, so a timeout fails the comparison instead of passing for an answer.
            return QStringLiteral("no answer");
        }
        return error.isEmpty() ? QString() : error.at(0).at(0).toString();
    }

    QVariantMap lockCapabilities(bool lockTypes)
    {
        QVariantMap files { { QStringLiteral("locking"), QStringLiteral("1.0") } };
        // Whether the server announces lock types decides if a request may carry X-User-Lock-Type.
        // Without this entry even a token lock is sent without the type.
        if (lockTypes) {
            files.insert(QStringLiteral("api-feature-lock-type"), QStringLiteral("1.0"));
        }
        return { { QStringLiteral("files"), files } };
    }

    CaseClashConflictSolver *solver(const QString &remotePath, QObject *parent)
    {
        // The solver belongs to the parent. The tests pass a QObject on their stack, so it is
        // deleted at the end of the test even when a failed check returns early.
        return new CaseClashConflictSolver(localPath(QStringLiteral("Docs/A.txt")),
            localPath(QStringLiteral("Docs/A (case clash).txt")), remotePath, _dir->path() + QLatin1Char('/'), _account,
            _journal.get(), parent);
    }

    // Sets up a clash as it looks after a sync: the server has A.txt and a.txt, the local folder
    // has a.txt and the renamed copy of the other. A.txt itself is never written locally, so this
    // also works on a file system that ignores case. With "Team" the server paths start with
    // "Team/Docs/", while the local ones stay "Docs/", because the sync root stands for that
    // folder.
    void addCaseClash(const QString &serverFolder)
    {
        const auto prefix = serverFolder.isEmpty() ? QString() : serverFolder + QLatin1Char('/');
        if (!prefix.isEmpty()) {
            // MKCOL creates a single level only, so the outer folder must exist before "Docs" is
            // made inside it.
            QCOMPARE(Test::davRequest(_server, "MKCOL", serverFolder), 201);
        }
        QCOMPARE(Test::davRequest(_server, "MKCOL", prefix + QStringLiteral("Docs")), 201);
        QVERIFY(_server.writeFile(user(), prefix + QStringLiteral("Docs/A.txt"), "upper"));
        QVERIFY(_server.writeFile(user(), prefix + QStringLiteral("Docs/a.txt"), "lower"));
        QVERIFY(Test::writeFile(localPath(QStringLiteral("Docs/a.txt")), "lower"));
        QVERIFY(Test::writeFile(localPath(QStringLiteral("Docs/A (case clash).txt")), "upper"));
        ConflictRecord conflict;
        // Both paths are relative to the sync root, without the server folder.
        conflict._path = "Docs/A (case clash).txt";
        conflict._initialBasePath = "Docs/A.txt";
        _journal->setCaseConflictRecord(conflict);
    }

private slots:
    void initTestCase() { QVERIFY2(_server.start(), qPrintable(_server.errorString())); }

    void init()
    {
        QVERIFY(_server.reset());
        _dir = std::make_unique<QTemporaryDir>();
        QVERIFY(_dir->isValid());
        // addCaseClash() writes its local files into this folder.
        QVERIFY(QDir(_dir->path()).mkpath(QStringLiteral("Docs")));
        _journal = std::make_unique<SyncJournalDb>(localPath(QStringLiteral(".sync_000000000000.db")));
        _account = Test::serverAccount(_server);
        // The default for the tests is a server with lock types; lockRequestHeaders() replaces it
        // for each row.
        _account->setCapabilities(lockCapabilities(true));
    }

    void cleanup()
    {
        // Users first, then what they use: the journal must close its file before the folder that
        // contains it is deleted.
        _account.clear();
        _journal.reset();
        _dir.reset();
    }

    void lockRequestHeaders_data()
    {
        QTest::addColumn<LockStatus>("status");
        QTest::addColumn<LockOwnerType>("ownerType");
        QTest::addColumn<bool>("lockTypes");
        // An empty value stands for a request without the header, because a missing JSON key also
        // reads as an empty string.
        QTest::addColumn<QString>("lockTypeHeader");

        QTest::newRow("user lock") << LockStatus::LockedItem << LockOwnerType::UserLock << true << QStringLiteral("0");
        QTest::newRow("token lock") << LockStatus::LockedItem << LockOwnerType::TokenLock << true << QStringLiteral("2");
        // No type is expected although the server announces support, in contrast to the user and
        // token locks above.
        QTest::newRow("app lock") << LockStatus::LockedItem << LockOwnerType::AppLock << true << QString();
        QTest::newRow("server without lock types") << LockStatus::LockedItem << LockOwnerType::TokenLock << false << QString();
        QTest::newRow("unlock") << LockStatus::UnlockedItem << LockOwnerType::UserLock << true << QStringLiteral("0");
    }

    void lockRequestHeaders()
    {
        QFETCH(LockStatus, status);
        QFETCH(LockOwnerType, ownerType);
        QFETCH(bool, lockTypes);
        QFETCH(QString, lockTypeHeader);

        _account->setCapabilities(lockCapabilities(lockTypes));
        addSyncedFile(lockedFile);
        // There must be a lock to remove. This preparing request comes before the etag and the
        // sequence number are read, so it is not counted among the requests checked below.
        if (status == LockStatus::UnlockedItem) {
            QCOMPARE(setLockState(lockedFile, LockStatus::LockedItem), QString());
        }
        const auto etag = QString::fromUtf8(record(lockedFile)._etag);
        const auto seq = lastSeq();
        QCOMPARE(setLockState(lockedFile, status, ownerType), QString());

        const auto verb = status == LockStatus::LockedItem ? QStringLiteral("LOCK") : QStringLiteral("UNLOCK");
        const auto requests = requestsSince(seq, verb);
        QCOMPARE(requests.size(), 1);
        const auto request = requests.at(0).toObject();
        QCOMPARE(request.value(QStringLiteral("path")).toString(), QStringLiteral("/remote.php/dav/files/%1/%2").arg(user(), lockedFile));
        const auto headers = request.value(QStringLiteral("request_headers")).toObject();
        QCOMPARE(headers.value(QStringLiteral("X-User-Lock")).toString(), QStringLiteral("1"));
        QCOMPARE(headers.value(QStringLiteral("X-User-Lock-Type")).toString(), lockTypeHeader);
        // The journal keeps the etag without quotes and the header needs them: abc is sent as
        // "abc". An unlock carries no If-Match at all, so a file that has changed meanwhile can
        // still be unlocked.
        QCOMPARE(headers.value(QStringLiteral("If-Match")).toString(),
            status == LockStatus::LockedItem ? QLatin1Char('"') + etag + QLatin1Char('"') : QString());
    }

    // The journal records the lock as the server reports it; the own lock
    // leaves the file writable.
    void ownLockInJournal()
    {
        addSyncedFile(lockedFile);
        // Kept to show that locking does not change the stored etag. A different value would look
        // like a changed file in the next discovery.
        const auto etagBefore = record(lockedFile)._etag;
        QCOMPARE(setLockState(lockedFile, LockStatus::LockedItem), QString());

        auto rec = record(lockedFile);
        QVERIFY(rec._lockstate._locked);
        QCOMPARE(rec._lockstate._lockOwnerId, user());
        QCOMPARE(rec._lockstate._lockOwnerDisplayName, QStringLiteral("Alice"));
        QCOMPARE(rec._lockstate._lockOwnerType, qint64(0));
        QVERIFY(rec._lockstate._lockTime > 0);
        QVERIFY(rec._lockstate._lockTimeout > 0);
        QVERIFY(!rec._lockstate._lockToken.isEmpty());
        // Kept unquoted, as discovery compares it.
        QCOMPARE(rec._etag, etagBefore);
        QVERIFY(isWritable(localPath(lockedFile)));
        // The queries take the path as the journal has it, without the leading slash that
        // setLockState() adds for the request.
        QCOMPARE(_account->fileLockStatus(_journal.get(), lockedFile), LockStatus::LockedItem);
        QVERIFY(_account->fileCanBeUnlocked(_journal.get(), lockedFile));

        QCOMPARE(setLockState(lockedFile, LockStatus::UnlockedItem), QString());
        rec = record(lockedFile);
        QVERIFY(!rec._lockstate._locked);
        // Unlocking clears the holder as well as the flag, so no old name is left in the record.
        QVERIFY(rec._lockstate._lockOwnerId.isEmpty());
        QVERIFY(isWritable(localPath(lockedFile)));
    }

    // Another user's lock: 423 with the holder's name, recorded, and the
    // local file read-only; once it is gone, the own lock makes it
    // writable again.
    void otherUsersLock()
    {
        addSyncedFile(lockedFile);
        // At this point the journal still takes the file for unlocked; the refused request below
        // is what tells it about Bob.
        setServerLock(lockedFile, QJsonObject { { QStringLiteral("owner"), QStringLiteral("bob") } });

        // The message shows the display name "Bob", while the record keeps the user id "bob".
        // Although the request fails, its answer updates the journal and takes away the local
        // write permission.
        QCOMPARE(setLockState(lockedFile, LockStatus::LockedItem), QStringLiteral("File doc.txt is already locked by Bob."));
        auto rec = record(lockedFile);
        QVERIFY(rec._lockstate._locked);
        QCOMPARE(rec._lockstate._lockOwnerId, QStringLiteral("bob"));
        QVERIFY(!isWritable(localPath(lockedFile)));
        QVERIFY(!_account->fileCanBeUnlocked(_journal.get(), lockedFile));
        // Unlocking another user's lock is refused with the same text as locking.
        QCOMPARE(setLockState(lockedFile, LockStatus::UnlockedItem), QStringLiteral("File doc.txt is already locked by Bob."));

        // Only the server changes here. The journal still names bob and the local file is still
        // read-only, until the successful lock on the next line replaces the holder.
        setServerLock(lockedFile, QJsonValue::Null);
        QCOMPARE(setLockState(lockedFile, LockStatus::LockedItem), QString());
        rec = record(lockedFile);
        QCOMPARE(rec._lockstate._lockOwnerId, user());
        QVERIFY(isWritable(localPath(lockedFile)));
    }

    // An application's lock names the application; unlocking a file whose
    // lock is gone (412, lock 0) succeeds and gives the file back.
    void appLock()
    {
        addSyncedFile(lockedFile);
        // The owner is the test's own user, but owner type 1 marks the lock as an application's.
        // The id of the owner alone therefore does not make it an own lock: the request is refused
        // and the file becomes read-only.
        setServerLock(lockedFile,
            QJsonObject { { QStringLiteral("owner"), user() }, { QStringLiteral("owner_type"), 1 }, { QStringLiteral("editor"), QStringLiteral("Office") } });

        QCOMPARE(setLockState(lockedFile, LockStatus::LockedItem), QStringLiteral("File doc.txt is already locked by Office."));
        auto rec = record(lockedFile);
        QCOMPARE(rec._lockstate._lockOwnerType, qint64(1));
        QCOMPARE(rec._lockstate._lockEditorApp, QStringLiteral("Office"));
        QVERIFY(!isWritable(localPath(lockedFile)));

        setServerLock(lockedFile, QJsonValue::Null);
        const auto seq = lastSeq();
        QCOMPARE(setLockState(lockedFile, LockStatus::UnlockedItem), QString());
        // The server answered 412, and the call still counted as a success, since its reply says
        // that the file is not locked and that is what an unlock is after. For a lock request the
        // same answer is an error, see "changed meanwhile" in failures_data().
        QCOMPARE(requestsSince(seq, QStringLiteral("UNLOCK")).at(0).toObject().value(QStringLiteral("status")).toInt(), 412);
        QVERIFY(!record(lockedFile)._lockstate._locked);
        QVERIFY(isWritable(localPath(lockedFile)));
    }

    void failures_data()
    {
        QTest::addColumn<LockStatus>("status");
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<QString>("body");
        // Compared only as the beginning of the error text, as the rest depends on the reply. An
        // empty message means that the call is expected to succeed.
        QTest::addColumn<QString>("message");

        QTest::newRow("server error") << LockStatus::LockedItem << 500 << QString() << QStringLiteral("Lock operation on doc.txt failed with error ");
        // The reply says that nobody holds a lock, yet the file was not locked either, so the
        // request has failed.
        QTest::newRow("changed meanwhile") << LockStatus::LockedItem << 412 << lockBody(0, 0, QString(), 0)
                                           << QStringLiteral("Lock operation on doc.txt failed with error ");
        QTest::newRow("unlock refused") << LockStatus::UnlockedItem << 403 << QString() << QStringLiteral("Unlock operation on doc.txt failed with error ");
        // Claims a lock without saying since when: the journal stays.
        QTest::newRow("incomplete holder") << LockStatus::LockedItem << 200 << lockBody(1, 0, QStringLiteral("bob"), 0) << QString();
    }

    // Failures and incomplete replies leave the journal and the file alone.
    void failures()
    {
        QFETCH(LockStatus, status);
        QFETCH(int, httpStatus);
        QFETCH(QString, body);
        QFETCH(QString, message);

        addSyncedFile(lockedFile);
        QJsonObject fault { { QStringLiteral("method"), status == LockStatus::LockedItem ? "LOCK" : "UNLOCK" },
            { QStringLiteral("path"), lockedFile }, { QStringLiteral("status"), httpStatus } };
        // The content type is set together with a body, so that the client can read the reply as
        // the XML properties it expects.
        if (!body.isEmpty()) {
            fault.insert(QStringLiteral("body"), body);
            fault.insert(QStringLiteral("content_type"), QStringLiteral("application/xml"));
        }
        QVERIFY(_server.addFault(fault) >= 0);
        const auto before = record(lockedFile);

        const auto answer = setLockState(lockedFile, status);
        // With an expected message the answer must begin with it; without one it must be empty.
        // "no answer" from a timeout fits neither case.
        QVERIFY2(message.isEmpty() ? answer.isEmpty() : answer.startsWith(message), qPrintable(answer));
        const auto after = record(lockedFile);
        QCOMPARE(after._lockstate._locked, before._lockstate._locked);
        QCOMPARE(after._lockstate._lockOwnerId, before._lockstate._lockOwnerId);
        QCOMPARE(after._etag, before._etag);
        // In the "incomplete holder" row the reply names bob, but without a lock time it is not
        // recorded, and so the file must not become read-only either.
        QVERIFY(isWritable(localPath(lockedFile)));
    }

    // An encrypted file is locked under its name on the server; the journal
    // is addressed by the plain path.
    void encryptedFileUsesMangledName()
    {
        addSyncedFile(lockedFile, "5f3e2c1a9b");
        const auto seq = lastSeq();
        QCOMPARE(setLockState(lockedFile, LockStatus::LockedItem), QString());
        // The call was made with the plain path; the mangled name in the request can only have
        // come from the journal record.
        QCOMPARE(requestsSince(seq, QStringLiteral("LOCK")).at(0).toObject().value(QStringLiteral("path")).toString(),
            QStringLiteral("/remote.php/dav/files/%1/5f3e2c1a9b").arg(user()));
        QVERIFY(record(lockedFile)._lockstate._locked);
    }

    void permissionCheck_data()
    {
        QTest::addColumn<QString>("permissions");
        // 0 means that no fault is set. In the same way an empty permissions string leaves the
        // file's permissions as the server has them.
        QTest::addColumn<int>("faultStatus");
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<QString>("error");

        const auto noPermission = QStringLiteral("You don't have the permission to rename this file. Please ask the author of the file to rename it.");
        QTest::newRow("rename and move") << QStringLiteral("RGDNVW") << 0 << true << QString();
        // N stands for renaming and V for moving. This row lacks V and the next lacks N; each
        // alone is not enough, since both are required.
        QTest::newRow("rename only") << QStringLiteral("RGDNW") << 0 << false << noPermission;
        QTest::newRow("move only") << QStringLiteral("RGDVW") << 0 << false << noPermission;
        // A file that is not on the server cannot forbid anything, so 404 counts as allowed,
        // whereas any right that could not be read, as with 403 below, does not.
        QTest::newRow("no such file") << QString() << 404 << true << QString();
        QTest::newRow("forbidden") << QString() << 403 << false << QStringLiteral("Failed to fetch permissions with error 403");
    }

    void permissionCheck()
    {
        QFETCH(QString, permissions);
        QFETCH(int, faultStatus);
        QFETCH(bool, allowed);
        QFETCH(QString, error);

        addCaseClash(QString());
        if (!permissions.isEmpty()) {
            _server.control("POST", QStringLiteral("node"),
                { { QStringLiteral("user"), user() }, { QStringLiteral("path"), QStringLiteral("Docs/A.txt") },
                    { QStringLiteral("permissions"), permissions } });
        }
        // The pattern limits the fault to requests for A.txt, so other PROPFIND requests get their
        // normal answer.
        if (faultStatus) {
            QVERIFY(_server.addFault({ { QStringLiteral("method"), QStringLiteral("PROPFIND") }, { QStringLiteral("path"), QStringLiteral("A\\.txt$") },
                          { QStringLiteral("status"), faultStatus } })
                >= 0);
        }
        QObject owner;
        const auto s = solver(QStringLiteral("/"), &owner);
        QSignalSpy allowedChanged(s, &CaseClashConflictSolver::allowedToRenameChanged);
        s->checkIfAllowedToRename();
        QVERIFY(allowedChanged.wait(10000));
        // Polled instead of compared once, because the first change signal need not be the last
        // one of a check.
        QTRY_COMPARE(s->allowedToRename(), allowed);
        QCOMPARE(s->errorString(), error);
    }

    void renames_data()
    {
        QTest::addColumn<QString>("serverFolder");
        // The folder as the solver gets it, with a leading slash; serverFolder is the same place
        // as the server helpers write it, without one.
        QTest::addColumn<QString>("remotePath");
        QTest::addColumn<QString>("newName");

        QTest::newRow("server root") << QString() << QStringLiteral("/") << QStringLiteral("b.txt");
        QTest::newRow("sub folder") << QStringLiteral("Team") << QStringLiteral("/Team") << QStringLiteral("b.txt");
        // Two dots within a name are not a reference to the parent folder and must pass, unlike
        // "Docs/.." in refusals_data().
        QTest::newRow("dots inside the name") << QString() << QStringLiteral("/") << QStringLiteral("v1..2.txt");
    }

    // The clashing file moves on the server without replacing anything;
    // the record and the local conflict copy go.
    void renames()
    {
        QFETCH(QString, serverFolder);
        QFETCH(QString, remotePath);
        QFETCH(QString, newName);

        addCaseClash(serverFolder);
        QObject owner;
        const auto s = solver(remotePath, &owner);
        QSignalSpy done(s, &CaseClashConflictSolver::done);
        QSignalSpy failed(s, &CaseClashConflictSolver::failed);
        const auto seq = lastSeq();
        // The new name is passed with its folder, relative to the sync root and not to the server
        // root. For "Team" the solver has to add the remote path itself, which the request path
        // below shows.
        s->solveConflict(QStringLiteral("Docs/") + newName);
        QVERIFY(done.wait(10000));
        QCOMPARE(done.count(), 1);
        QCOMPARE(failed.count(), 0);

        const auto moves = requestsSince(seq, QStringLiteral("MOVE"));
        QCOMPARE(moves.size(), 1);
        const auto prefix = serverFolder.isEmpty() ? QString() : serverFolder + QLatin1Char('/');
        QCOMPARE(moves.at(0).toObject().value(QStringLiteral("path")).toString(),
            QStringLiteral("/remote.php/dav/files/%1/%2Docs/A.txt").arg(user(), prefix));
        const auto headers = moves.at(0).toObject().value(QStringLiteral("request_headers")).toObject();
        // With "F" a WebDAV server refuses the move if the target exists. This closes the gap
        // between the check of the name and the move itself.
        QCOMPARE(headers.value(QStringLiteral("Overwrite")).toString(), QStringLiteral("F"));
        QCOMPARE(headers.value(QStringLiteral("Destination")).toString(),
            QStringLiteral("/remote.php/dav/files/%1/%2Docs/%3").arg(user(), prefix, newName));

        const auto tree = _server.tree(user());
        QVERIFY(tree.contains(prefix + QStringLiteral("Docs/") + newName));
        QVERIFY(!tree.contains(prefix + QStringLiteral("Docs/A.txt")));
        // The other file of the clash must survive on the server, just as its local copy does at
        // the end of the test.
        QVERIFY(tree.contains(prefix + QStringLiteral("Docs/a.txt")));
        QVERIFY(!_journal->caseConflictRecordByPath(QStringLiteral("Docs/A (case clash).txt")).isValid());
        QVERIFY(!QFileInfo::exists(localPath(QStringLiteral("Docs/A (case clash).txt"))));
        QVERIFY(QFileInfo::exists(localPath(QStringLiteral("Docs/a.txt"))));
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("newName");
        QTest::addColumn<QJsonObject>("fault");
        // Tells the two ways of saying no apart. True expects the failed signal; false expects
        // only allowedToRename to be off, which is how a name is turned down before any move is
        // tried.
        QTest::addColumn<bool>("failed");
        QTest::addColumn<QString>("error");

        const auto exists = QStringLiteral("Cannot rename file because a file with the same name already exists on the server. Please pick another name.");
        const auto invalid = QStringLiteral("The new name must be a file name in the same folder, without \"/\", \"\\\" or \"..\".");
        const auto connection = QStringLiteral("Could not rename file. Please make sure you are connected to the server.");
        QTest::newRow("name taken") << QStringLiteral("Docs/a.txt") << QJsonObject() << false << exists;
        QTest::newRow("check of the name fails") << QStringLiteral("Docs/b.txt")
                                                 << QJsonObject { { "method", "PROPFIND" }, { "path", "b\\.txt$" }, { "status", 500 } } << true << connection;
        // The file to be renamed no longer exists, so the solver fails, but without an error text.
        QTest::newRow("source gone") << QStringLiteral("Docs/b.txt")
                                     << QJsonObject { { "method", "PROPFIND" }, { "path", "A\\.txt$" }, { "status", 404 } } << true << QString();
        QTest::newRow("move fails") << QStringLiteral("Docs/b.txt") << QJsonObject { { "method", "MOVE" }, { "status", 500 } } << true << connection;
        // The name was free when it was checked and taken when the move arrived. The 412 that
        // Overwrite "F" leads to is shown with the same text as a name found taken beforehand.
        QTest::newRow("name taken meanwhile") << QStringLiteral("Docs/b.txt") << QJsonObject { { "method", "MOVE" }, { "status", 412 } } << true << exists;
        // Nothing is left after the folder, so there is no name to rename to.
        QTest::newRow("empty name") << QStringLiteral("Docs/") << QJsonObject() << false << invalid;
        QTest::newRow("typed separator") << QStringLiteral("Docs/x/b.txt") << QJsonObject() << false << invalid;
        QTest::newRow("parent reference") << QStringLiteral("Docs/..") << QJsonObject() << false << invalid;
        // Would end up in the sync root if it were resolved, so it is refused for its form,
        // without a look at where it leads.
        QTest::newRow("escape upwards") << QStringLiteral("Docs/../b.txt") << QJsonObject() << false << invalid;
        // The backslash separates folders on Windows, so it is refused like the slash.
        QTest::newRow("backslash") << QStringLiteral("Docs/x\\b.txt") << QJsonObject() << false << invalid;
    }

    // Refusals and failures rename nothing and keep the conflict copy.
    void refusals()
    {
        QFETCH(QString, newName);
        QFETCH(QJsonObject, fault);
        QFETCH(bool, failed);
        QFETCH(QString, error);

        addCaseClash(QString());
        if (!fault.isEmpty()) {
            QVERIFY(_server.addFault(fault) >= 0);
        }
        QObject owner;
        const auto s = solver(QStringLiteral("/"), &owner);
        QSignalSpy failedSpy(s, &CaseClashConflictSolver::failed);
        QSignalSpy allowedChanged(s, &CaseClashConflictSolver::allowedToRenameChanged);
        QSignalSpy done(s, &CaseClashConflictSolver::done);
        s->solveConflict(newName);
        if (failed) {
            QVERIFY(failedSpy.wait(10000));
        } else {
            // A name refused for its form may be answered within solveConflict() itself. wait()
            // reports only signals that come after it is called, so the spy is looked at first.
            QVERIFY(!allowedChanged.isEmpty() || allowedChanged.wait(10000));
            QVERIFY(!s->allowedToRename());
        }
        QCOMPARE(s->errorString(), error);
        // Neither way of refusing may also announce success.
        QCOMPARE(done.count(), 0);
        const auto tree = _server.tree(user());
        QVERIFY(tree.contains(QStringLiteral("Docs/A.txt")) || fault.value(QStringLiteral("status")).toInt() == 404);
        QVERIFY(!tree.contains(QStringLiteral("Docs/b.txt")));
        QVERIFY(QFileInfo::exists(localPath(QStringLiteral("Docs/A (case clash).txt"))));
        // Record and conflict copy have to stay together: they are what a later attempt to solve
        // the clash starts from.
        QVERIFY(_journal->caseConflictRecordByPath(QStringLiteral("Docs/A (case clash).txt")).isValid());
    }

    void blanks_data()
    {
        QTest::addColumn<QString>("name");
        // Empty for a name that is accepted. The tab row shows that only spaces count as blanks
        // here.
        QTest::addColumn<QString>("error");

        QTest::newRow("leading") << QStringLiteral(" c.txt") << QStringLiteral("Filename contains leading spaces.");
        QTest::newRow("trailing") << QStringLiteral("c.txt ") << QStringLiteral("Filename contains trailing spaces.");
        QTest::newRow("both") << QStringLiteral(" c.txt ") << QStringLiteral("Filename contains leading and trailing spaces.");
        QTest::newRow("tab") << QStringLiteral("c.txt\t") << QString();
    }

    // The permission check also checks the name of the last rename asked for.
    void blanks()
    {
        QFETCH(QString, name);
        QFETCH(QString, error);

        addCaseClash(QString());
        // Occupies the new name on the server, so the rename below is refused. The clash then
        // stays in place, with the solver remembering the name it was asked for.
        QVERIFY(_server.writeFile(user(), QStringLiteral("Docs/") + name, "taken"));
        QObject owner;
        const auto s = solver(QStringLiteral("/"), &owner);
        QSignalSpy allowedChanged(s, &CaseClashConflictSolver::allowedToRenameChanged);
        s->solveConflict(QStringLiteral("Docs/") + name);
        QVERIFY(allowedChanged.wait(10000));

        // Removes the signals of the refused rename, so that the count below belongs to the check
        // alone.
        allowedChanged.clear();
        s->checkIfAllowedToRename();
        // One check gives two change signals here. The state is read only after both have come, as
        // the first may still show an intermediate result.
        QTRY_COMPARE(allowedChanged.count(), 2);
        QCOMPARE(s->allowedToRename(), error.isEmpty());
        if (!error.isEmpty()) {
            // In the tab row only the permission is compared and not the text.
            QCOMPARE(s->errorString(), error);
        }
    }
};

QUILLMOOR_TEST_MAIN(TestDavServices)
#include "tst_davservices.moc"
