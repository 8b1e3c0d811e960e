/*
 * Checks how an account answers lock questions from the sync journal and how it runs lock and
 * unlock requests. Journal records are written once at the start and only read afterwards, so the
 * query rows don't depend on each other. Requests go to a port where nothing listens, which makes
 * failure the quick and predictable outcome; signals and captured warnings then show how many
 * requests went out. The texts for particular HTTP codes are checked by calling the account's
 * slots directly, without a network.
 */
#include "account.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"

#include "logcapture.h"
#include "testcredentials.h"
#include "testutils.h"

#include <QSignalSpy>
#include <QTemporaryDir>

using namespace VRN;
using LockStatus = SyncFileItemEnums::LockStatus;
using LockOwnerType = SyncFileItemEnums::LockOwnerType;

class TestAccountFileLocks : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    // Members are destroyed in reverse order, so being declared after _dir makes the journal go
    // before the directory that holds its database file.
    std::unique_ptr<SyncJournalDb> _journal;
    AccountPtr _account;

    // Records differ only in path and lock fields. The owner type is stored as a plain 64-bit
    // number, hence the cast. A failed QVERIFY here leaves just this helper, not the calling
    // function.
    void addRecord(const QString &path, bool locked, LockOwnerType ownerType, const QString &ownerId, const QString &token = QString())
    {
        SyncJournalFileRecord record;
        record._path = path.toUtf8();
        record._type = DorvEnums::ItemTypeFile;
        record._etag = "etag";
        record._fileId = "00000001";
        record._lockstate._locked = locked;
        record._lockstate._lockOwnerType = static_cast<qint64>(ownerType);
        record._lockstate._lockOwnerId = ownerId;
        record._lockstate._lockToken = token;
        QVERIFY(_journal->setFileRecord(record));
    }

    // Both directions use the same call: the status picks lock or unlock, while the lock type is a
    // user lock throughout.
    void lock(const QString &serverPath, LockStatus status)
    {
        _account->setLockFileState(serverPath, QStringLiteral("/"), _dir.path(), QStringLiteral("etag"), _journal.get(),
            status, LockOwnerType::UserLock);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        _journal = std::make_unique<SyncJournalDb>(_dir.filePath(QStringLiteral(".sync_000000000000.db")));
        _account = Account::create();
        // Nothing listens there: every request fails at once.
        _account->setUrl(QUrl("http://127.0.0.1:1"));
        _account->setCredentials(new Test::TestCredentials(QStringLiteral("alice"), QStringLiteral("p")));
        // "alice" is both login and DAV user, so locks recorded for her count as the account's own
        // and those of "bob" as foreign.
        _account->setDavUser(QStringLiteral("alice"));

        addRecord(QStringLiteral("mine.txt"), true, LockOwnerType::UserLock, QStringLiteral("alice"));
        addRecord(QStringLiteral("theirs.txt"), true, LockOwnerType::UserLock, QStringLiteral("bob"));
        addRecord(QStringLiteral("app.txt"), true, LockOwnerType::AppLock, QStringLiteral("alice"));
        // The two token records cross owner and token on purpose: bob's lock has a token, alice's
        // has none. The results therefore show that the token decides here and not the owner.
        addRecord(QStringLiteral("token.txt"), true, LockOwnerType::TokenLock, QStringLiteral("bob"), QStringLiteral("opaquelocktoken:1"));
        addRecord(QStringLiteral("lost-token.txt"), true, LockOwnerType::TokenLock, QStringLiteral("alice"));
        addRecord(QStringLiteral("free.txt"), false, LockOwnerType::UserLock, QString());
    }

    void journalQueries_data()
    {
        // Being locked and being unlockable are separate answers, so they get separate columns. An
        // empty warning means that the log isn't checked for that row.
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("canUnlock");
        QTest::addColumn<bool>("locked");
        QTest::addColumn<QString>("warning");

        QTest::newRow("own user lock") << QStringLiteral("mine.txt") << true << true << QString();
        QTest::newRow("other user's lock") << QStringLiteral("theirs.txt") << false << true << QStringLiteral("cannot be unlocked: user lock from");
        QTest::newRow("app lock") << QStringLiteral("app.txt") << false << true << QStringLiteral("cannot be unlocked: app lock");
        QTest::newRow("token lock with token") << QStringLiteral("token.txt") << true << true << QString();
        QTest::newRow("token lock without token") << QStringLiteral("lost-token.txt") << false << true
                                                  << QStringLiteral("cannot be unlocked: token lock without known token");
        // The record is a user lock with an empty owner, which isn't alice, so the refusal has the
        // same wording as for a foreign lock. The row below, without a record, ends the same way.
        QTest::newRow("not locked") << QStringLiteral("free.txt") << false << false << QStringLiteral("cannot be unlocked: user lock from");
        QTest::newRow("no record") << QStringLiteral("missing.txt") << false << false << QStringLiteral("cannot be unlocked: user lock from");
    }

    void journalQueries()
    {
        QFETCH(QString, path);
        QFETCH(bool, canUnlock);
        QFETCH(bool, locked);
        QFETCH(QString, warning);

        // The capture has to exist before the queries run, as the warning is logged during the
        // call.
        Test::LogCapture log;
        QCOMPARE(_account->fileCanBeUnlocked(_journal.get(), path), canUnlock);
        QCOMPARE(_account->fileLockStatus(_journal.get(), path), locked ? LockStatus::LockedItem : LockStatus::UnlockedItem);
        if (!warning.isEmpty()) {
            QVERIFY(log.contains(QtWarningMsg, { path, warning }));
        }
    }

    void unreadableJournal()
    {
        // The parent folder doesn't exist, so the database file can't be created. mine.txt is used
        // because the intact journal allows unlocking it; a refusal here can only come from the
        // journal.
        SyncJournalDb broken(_dir.filePath(QStringLiteral("no-such-folder/.sync_000000000001.db")));
        QVERIFY(!_account->fileCanBeUnlocked(&broken, QStringLiteral("mine.txt")));
        QCOMPARE(_account->fileLockStatus(&broken, QStringLiteral("mine.txt")), LockStatus::UnlockedItem);
        QVERIFY(!_account->fileCanBeUnlocked(nullptr, QStringLiteral("mine.txt")));
    }

    // One lock and one unlock request at most per path; each request that
    // goes out ends in one signal, and a finished one frees its slot.
    void oneRequestPerPathAndState()
    {
        QSignalSpy errors(_account.data(), &Account::lockFileError);
        Test::LogCapture log;

        // The calls follow each other without an event loop turn, so the first request is still
        // registered when the second arrives, however fast the port refuses it.
        lock(QStringLiteral("/Documents/a.txt"), LockStatus::LockedItem);
        lock(QStringLiteral("/Documents/a.txt"), LockStatus::LockedItem);
        QVERIFY(log.contains(QtWarningMsg, { QStringLiteral("Already running a job with lockStatus:"), QStringLiteral("/Documents/a.txt") }));
        lock(QStringLiteral("/Documents/a.txt"), LockStatus::UnlockedItem);
        lock(QStringLiteral("/Documents/b.txt"), LockStatus::LockedItem);

        // Four calls give three signals, as the repeated lock for a.txt was dropped. The unlock of
        // a.txt and the lock of b.txt each count as separate requests.
        QTRY_COMPARE(errors.count(), 3);
        // The message shows the path without its leading slash: "/Documents/a.txt" becomes
        // "Documents/a.txt".
        QVERIFY(errors.at(0).at(0).toString().startsWith(QStringLiteral("Lock operation on Documents/a.txt failed with error ")));
        QVERIFY(errors.at(1).at(0).toString().startsWith(QStringLiteral("Unlock operation on Documents/a.txt failed with error ")));
        QVERIFY(errors.at(2).at(0).toString().startsWith(QStringLiteral("Lock operation on Documents/b.txt failed with error ")));

        // Finished requests free the path again.
        log.clear();
        lock(QStringLiteral("/Documents/a.txt"), LockStatus::LockedItem);
        // This check for an absent warning works only because the log was cleared; the one
        // provoked above would match otherwise.
        QVERIFY(!log.contains(QtWarningMsg, QStringLiteral("Already running a job")));
        // Waiting for the fourth signal also leaves no request in flight for the test functions
        // that follow.
        QTRY_COMPARE(errors.count(), 4);
    }

    void outcomeMessages_data()
    {
        QTest::addColumn<LockStatus>("status");
        QTest::addColumn<int>("httpCode");
        QTest::addColumn<QString>("expected");

        // Code 423 selects the message with the owner's name, whether locking or unlocking was
        // asked for. With 412 or 500 the status picks the first word and the job's error text is
        // appended.
        QTest::newRow("lock, locked by another") << LockStatus::LockedItem << 423 << QStringLiteral("File Documents/a.txt is already locked by Bob.");
        QTest::newRow("unlock, locked by another") << LockStatus::UnlockedItem << 423 << QStringLiteral("File Documents/a.txt is already locked by Bob.");
        QTest::newRow("lock failed") << LockStatus::LockedItem << 412 << QStringLiteral("Lock operation on Documents/a.txt failed with error Precondition failed");
        QTest::newRow("unlock failed") << LockStatus::UnlockedItem << 500 << QStringLiteral("Unlock operation on Documents/a.txt failed with error Precondition failed");
    }

    // The job's reports turn into the account's signals.
    void outcomeMessages()
    {
        QFETCH(LockStatus, status);
        QFETCH(int, httpCode);
        QFETCH(QString, expected);

        QSignalSpy errors(_account.data(), &Account::lockFileError);
        QSignalSpy success(_account.data(), &Account::lockFileSuccess);
        // The slot is looked up by name and by the written argument types, so the enum needs its
        // full VRN:: spelling and not the local alias. The call returns false when nothing
        // matches. It runs directly in this thread, so the signal can be counted at once.
        QVERIFY(QMetaObject::invokeMethod(_account.data(), "slotLockFileJobFailed", Q_ARG(QString, QStringLiteral("/Documents/a.txt")),
            Q_ARG(VRN::SyncFileItemEnums::LockStatus, status), Q_ARG(int, httpCode), Q_ARG(QString, QStringLiteral("Precondition failed")),
            Q_ARG(QString, QStringLiteral("Bob"))));
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.at(0).at(0).toString(), expected);

        QVERIFY(QMetaObject::invokeMethod(_account.data(), "slotLockFileJobSucceeded", Q_ARG(QString, QStringLiteral("/Documents/a.txt")),
            Q_ARG(VRN::SyncFileItemEnums::LockStatus, status)));
        QCOMPARE(success.count(), 1);
    }

    void cleanupTestCase()
    {
        // The account goes first because lock() handed it a raw pointer to the journal.
        _account.clear();
        _journal.reset();
    }
};

QUILLMOOR_TEST_MAIN(TestAccountFileLocks)
#include "tst_accountfilelocks.moc"
