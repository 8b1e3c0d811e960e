// Remote delete, move and folder creation through the propagator against
// the test server.

#include "logcapture.h"
#include "propagationfixture.h"
#include "testserver.h"
#include "testutils.h"

#include "filesystem.h"
#include "propagateitemjob.h"
#include "syncjournalfilerecord.h"

#include <QDir>
#include <QJsonArray>
#include <QRegularExpression>

using namespace VRN;

// The tests share one server and follow one pattern: put files on the server, record them in the
// journal as synced, lay out the local folder as the user left it, then run hand-made items.
// Afterwards they compare the server's tree, the journal, the disk and the headers that were sent.
// The order matters, since a record takes its ETag from the server at the moment it is written.
class TestRemoteOperations : public QObject
{
    Q_OBJECT
    Test::TestServer _server;

    // Asks the server for its user on each call, so the account fits the state after the latest
    // reset. The caller must keep the returned object for as long as it uses the journal or
    // propagator reached through it.
    Test::PropagationFolder newFolder()
    {
        const auto user = _server.user();
        return Test::PropagationFolder(Test::makeAccount(_server.url(), user.name, user.password));
    }

    QString user() const { return _server.user().name; }

    // Writes a server file, making its folders first.
    bool put(const QString &path, const QByteArray &contents)
    {
        const auto parts = path.split(QLatin1Char('/'));
        // Makes one folder per leading part of the path: "p/n/x" gives "p", then "p/n", and a
        // plain name gives none. The answers are not looked at, so a folder that exists already
        // does no harm; what counts is whether the file is written at the end.
        for (int i = 1; i < parts.size(); ++i) {
            _server.control("POST", QStringLiteral("fs"),
                {{"op", "mkdir"}, {"user", user()}, {"path", QStringList(parts.mid(0, i)).join(QLatin1Char('/'))}});
        }
        return _server.writeFile(user(), path, contents);
    }

    // Looks the full path up in a newly fetched tree, so the answer is the server's state at the
    // time of the call. A path that is not there gives an empty object, which the tests read as
    // "no such entry".
    QJsonObject node(const QString &path) { return _server.tree(user()).value(path).toObject(); }

    // A mark to take just before a run: passing it to requests() later leaves out what the setup
    // sent. An empty log gives 0, the value that also stands for the whole log.
    int lastLogSeq()
    {
        const auto log = _server.requestLog(0);
        return log.isEmpty() ? 0 : log.last().toObject().value(QStringLiteral("seq")).toInt();
    }

    // Requests since `since` as "VERB path".
    QStringList requests(int since)
    {
        QStringList result;
        for (const auto &entry : _server.requestLog(since)) {
            const auto obj = entry.toObject();
            const auto path = obj.value(QStringLiteral("path")).toString();
            // The tests' own control calls land in the same log and would mix with the requests of
            // the propagator.
            if (path.contains(QLatin1String("/__control"))) {
                continue;
            }
            // Cuts the path after the user name and its slash, so for a user "u1" a DELETE of
            // ".../u1/d/e" becomes "DELETE d/e".
            result.append(obj.value(QStringLiteral("method")).toString() + QLatin1Char(' ')
                + path.mid(path.indexOf(user() + QLatin1Char('/')) + user().size() + 1));
        }
        return result;
    }

    QJsonObject lastRequestHeaders(const QString &method)
    {
        const auto log = _server.requestLog(0);
        // Walks the whole log backwards, so the newest request of that method wins, whichever path
        // it was for. With no such request the result is empty, and a header looked up in it reads
        // as an empty string.
        for (auto it = log.end(); it != log.begin();) {
            const auto obj = (*--it).toObject();
            if (obj.value(QStringLiteral("method")).toString() == method) {
                return obj.value(QStringLiteral("request_headers")).toObject();
            }
        }
        return {};
    }

    // As synced: the server's ETag where it has the entry.
    void record(SyncJournalDb *journal, const QString &path, DorvEnums::ItemType type = DorvEnums::ItemTypeFile)
    {
        SyncJournalFileRecord rec;
        rec._path = path.toUtf8();
        rec._type = type;
        rec._modtime = 1700000000;
        // Files must be put on the server before they are recorded, or the record gets the made-up
        // ETag instead. A test that wants the server to have moved on writes the file again after
        // this call, which leaves the older ETag in the journal.
        const auto etag = node(path).value(QStringLiteral("etag")).toString().toUtf8();
        rec._etag = etag.isEmpty() ? QByteArrayLiteral("etag") : etag;
        rec._fileId = "id";
        // The length of "content", the text most tests give their file. The checksum is a fixed
        // mark by which a test can tell that a record was carried over and not made anew.
        rec._fileSize = 7;
        rec._checksumHeader = "SHA1:1234";
        // A failure here returns from this helper only: the test is marked as failed but runs on.
        QVERIFY(journal->setFileRecord(rec));
    }

    static bool hasRecord(SyncJournalDb *journal, const QString &path)
    {
        SyncJournalFileRecord rec;
        // The lookup also succeeds when there is no row for the path, so its result alone says
        // nothing; the record has to be valid as well.
        return journal->getFileRecord(path, &rec) && rec.isValid();
    }

private slots:
    void initTestCase() { QVERIFY2(_server.start(), qPrintable(_server.errorString())); }

    // Runs before each test function and again before each data row, so neither files nor faults
    // set up for one row reach the next.
    void init()
    {
        QVERIFY(_server.clearFaults());
        QVERIFY(_server.reset());
    }

    void remoteDelete_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("isFolder");
        // Goes to the server as it is, except for the key "changed": that one is a mark for the
        // test itself and stands for an edit by another client.
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");

        QTest::newRow("file") << "a.txt" << false << QJsonObject() << int(SyncFileItem::Success) << QString();
        QTest::newRow("folder") << "d" << true << QJsonObject() << int(SyncFileItem::Success) << QString();
        // What is to be deleted is not there, so the aim is already reached: the item succeeds and
        // its record goes.
        QTest::newRow("already gone") << "never.txt" << false << QJsonObject() << int(SyncFileItem::Success) << QString();
        // A 2xx code is not enough. Something between client and server may answer 200 without
        // having deleted anything, and dropping the record then would lose track of a file that
        // still exists.
        QTest::newRow("proxy answers 200")
            << "a.txt" << false << QJsonObject{{"method", "DELETE"}, {"status", 200}, {"body", "ok"}} << int(SyncFileItem::NormalError)
            << "Wrong HTTP code returned by server. Expected 204, but received \"200 OK\".";
        // With no text in the error column the test asks only that some message is set.
        QTest::newRow("forbidden") << "a.txt" << false
                                   << QJsonObject{{"method", "DELETE"}, {"status", 403}, {"message", "No deleting here"}}
                                   << int(SyncFileItem::NormalError) << QString();
        QTest::newRow("locked") << "a.txt" << false << QJsonObject{{"method", "DELETE"}, {"status", 423}} << int(SyncFileItem::FileLocked)
                                << QString();
        // Another client wrote the file after this one synced it.
        QTest::newRow("changed on the server") << "a.txt" << false << QJsonObject{{"changed", true}} << int(SyncFileItem::SoftError)
                                               << "\"a.txt\" changed on the server meanwhile: it is not removed";
    }

    void remoteDelete()
    {
        QFETCH(QString, path);
        QFETCH(bool, isFolder);
        QFETCH(QJsonObject, fault);
        QFETCH(int, status);
        QFETCH(QString, error);

        QVERIFY(put(QStringLiteral("a.txt"), "content"));
        QVERIFY(put(QStringLiteral("d/inner.txt"), "content"));
        const bool changed = fault.value(QStringLiteral("changed")).toBool();
        if (!fault.isEmpty() && !changed) {
            QVERIFY(_server.addFault(fault) >= 0);
        }
        auto folder = newFolder();
        record(folder.journal(), path, isFolder ? DorvEnums::ItemTypeDirectory : DorvEnums::ItemTypeFile);
        // For the folder row this is a real child. For the file rows it is an invented path below
        // a file, there to show that deleting a file takes away its own record and not whatever
        // begins with the same path.
        record(folder.journal(), path + QStringLiteral("/inner.txt"));
        // After the record was made, so the journal holds the ETag of the version before this
        // edit.
        if (changed) {
            QVERIFY(put(path, "changed elsewhere"));
        }
        auto item = Test::makeItem(path, DorvEnums::DORV_INSTRUCTION_REMOVE,
            isFolder ? DorvEnums::ItemTypeDirectory : DorvEnums::ItemTypeFile, SyncFileItem::Up);
        folder.run({item});

        QCOMPARE(int(item->_status), status);
        const bool success = status == SyncFileItem::Success;
        QCOMPARE(hasRecord(folder.journal(), path), !success);
        // Only a deleted folder takes the records below it along. After a failure they must stay,
        // or the next sync would take the children for unknown files.
        QCOMPARE(hasRecord(folder.journal(), path + QStringLiteral("/inner.txt")), !(success && isFolder));
        if (success) {
            QVERIFY(item->_errorString.isEmpty());
            QVERIFY(node(path).isEmpty());
        } else if (!error.isEmpty()) {
            QCOMPARE(item->_errorString, error);
        }
        // Both conditions can pass without the user doing anything, so the run has to ask for
        // another one.
        if (status == SyncFileItem::FileLocked || changed) {
            QVERIFY(folder.propagator()->_anotherSyncNeeded);
        }
        if (changed) {
            QVERIFY(!node(path).isEmpty());
        }
        if (!success) {
            QVERIFY(!item->_errorString.isEmpty());
        }
    }

    void deleteHeaders_data()
    {
        QTest::addColumn<bool>("permanent");
        QTest::addColumn<bool>("locked");
        QTest::newRow("plain") << false << false;
        QTest::newRow("permanent") << true << false;
        QTest::newRow("locked by token") << false << true;
    }

    // Permanent deletion asks the server to skip its trash bin; a locked
    // item names its lock token for the resource the request addresses.
    void deleteHeaders()
    {
        QFETCH(bool, permanent);
        QFETCH(bool, locked);
        // The space, the accented letter and the slash are chosen for the lock header, which
        // carries the address in encoded form.
        const auto name = QStringLiteral("sub dir/é x.txt");
        QVERIFY(put(name, "content"));
        if (locked) {
            _server.control("POST", QStringLiteral("node"),
                {{"user", user()}, {"path", name}, {"lock", QJsonObject{{"owner_type", 2}, {"token", "tok-1"}}}});
        }
        auto folder = newFolder();
        auto item = Test::makeItem(name, DorvEnums::DORV_INSTRUCTION_REMOVE, DorvEnums::ItemTypeFile, SyncFileItem::Up);
        if (permanent) {
            item->_synchronizationOptions = SyncFileItem::WantsPermanentDeletion;
        }
        // The lock exists on the server already; here the item learns of it, since the job can
        // name only a token that the item carries.
        if (locked) {
            item->_lockStatus = SyncFileItemEnums::LockStatus::LockedItem;
            item->_lockToken = QStringLiteral("tok-1");
        }
        QCOMPARE(folder.run({item}), SyncFileItem::Success);
        QVERIFY(node(name).isEmpty());

        const auto headers = lastRequestHeaders(QStringLiteral("DELETE"));
        // A header that was not sent reads as an empty string, which equals the expected value of
        // the rows without permanent deletion.
        QCOMPARE(headers.value(QStringLiteral("X-BM-Skip-Trashbin")).toString(), permanent ? QStringLiteral("true") : QString());
        if (locked) {
            QUrl url = _server.davUrl(user());
            // The DAV address has to end in a slash, as the name is added directly. The path is
            // set in plain form and encoded afterwards, so "sub dir/é x.txt" is expected as
            // "sub%20dir/%C3%A9%20x.txt".
            url.setPath(url.path() + name);
            QCOMPARE(headers.value(QStringLiteral("If")).toString(),
                QStringLiteral("<%1> (<opaquelocktoken:tok-1>)").arg(QString::fromLatin1(url.toEncoded())));
        } else {
            QVERIFY(!headers.contains(QStringLiteral("If")));
        }
    }

    void remoteMoveFile()
    {
        QVERIFY(put(QStringLiteral("old.txt"), "content"));
        // The id is noted before the move. Finding it again under the new name shows that the file
        // was moved, since a fresh upload would have brought a new one.
        const auto fileId = node(QStringLiteral("old.txt")).value(QStringLiteral("fileid"));
        auto folder = newFolder();
        record(folder.journal(), QStringLiteral("old.txt"));
        QVERIFY(QDir().mkpath(folder.path(QStringLiteral("new dir"))));
        // The local file is already at its new place, as after a rename by the user. The run only
        // has to repeat that on the server.
        QVERIFY(Test::writeFile(folder.path(QStringLiteral("new dir/ñew name.txt")), "content"));
        // Written for the sake of its folder: a WebDAV MOVE into a folder that does not exist is
        // refused.
        QVERIFY(put(QStringLiteral("new dir/keep"), ""));

        auto item = Test::makeItem(QStringLiteral("old.txt"), DorvEnums::DORV_INSTRUCTION_RENAME, DorvEnums::ItemTypeFile, SyncFileItem::Up);
        item->_renameTarget = QStringLiteral("new dir/ñew name.txt");
        item->_size = 7;
        QCOMPARE(folder.run({item}), SyncFileItem::Success);

        QVERIFY(node(QStringLiteral("old.txt")).isEmpty());
        QCOMPARE(node(QStringLiteral("new dir/ñew name.txt")).value(QStringLiteral("fileid")), fileId);
        QVERIFY(!hasRecord(folder.journal(), QStringLiteral("old.txt")));
        SyncJournalFileRecord rec;
        QVERIFY(folder.journal()->getFileRecord(QStringLiteral("new dir/ñew name.txt"), &rec));
        // The checksum of the old record, so the journal entry moved along and the content need
        // not be read again.
        QCOMPARE(rec._checksumHeader, QByteArray("SHA1:1234"));
        // The destination goes percent-encoded, its slashes as they are.
        const auto destination = lastRequestHeaders(QStringLiteral("MOVE")).value(QStringLiteral("Destination")).toString();
        QVERIFY2(destination.endsWith(QStringLiteral("/%1/new%20dir/%C3%B1ew%20name.txt").arg(user())), qPrintable(destination));
    }

    void remoteMoveFolder()
    {
        QVERIFY(put(QStringLiteral("d/e/x.txt"), "x"));
        auto folder = newFolder();
        record(folder.journal(), QStringLiteral("d"), DorvEnums::ItemTypeDirectory);
        // Only "d" has a record and the disk holds only the new names. The records for "f" and
        // "f/e" checked at the end must therefore come from the run.
        QVERIFY(QDir().mkpath(folder.path(QStringLiteral("f/e"))));
        // A folder left out of the sync is remembered by its path. If the list kept "d/e/", the
        // choice would no longer apply once the folder is called "f/e".
        QVERIFY(folder.journal()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncExcludedList, {QStringLiteral("d/e/")}));

        auto dirItem = Test::makeItem(QStringLiteral("d"), DorvEnums::DORV_INSTRUCTION_RENAME, DorvEnums::ItemTypeDirectory, SyncFileItem::Up);
        dirItem->_renameTarget = QStringLiteral("f");
        // Carried along by the folder's move: no request of its own.
        auto inner = Test::makeItem(QStringLiteral("d/e"), DorvEnums::DORV_INSTRUCTION_RENAME, DorvEnums::ItemTypeDirectory, SyncFileItem::Up);
        inner->_renameTarget = QStringLiteral("f/e");
        // Taken after the setup, so the list compared below holds the requests of the run alone.
        const int since = lastLogSeq();
        QCOMPARE(folder.run({dirItem, inner}), SyncFileItem::Success);
        QCOMPARE(requests(since).filter(QStringLiteral("MOVE")), QStringList{QStringLiteral("MOVE d")});
        QVERIFY(!node(QStringLiteral("f/e/x.txt")).isEmpty());
        QVERIFY(hasRecord(folder.journal(), QStringLiteral("f")));
        QVERIFY(hasRecord(folder.journal(), QStringLiteral("f/e")));
        bool ok = false;
        QCOMPARE(folder.journal()->getSelectiveSyncList(SyncJournalDb::SelectiveSyncExcludedList, &ok), QStringList{QStringLiteral("f/e/")});
    }

    void remoteMoveRefused_data()
    {
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<int>("status");
        QTest::newRow("forbidden") << QJsonObject{{"method", "MOVE"}, {"status", 403}, {"message", "Not here"}} << int(SyncFileItem::NormalError);
        QTest::newRow("locked") << QJsonObject{{"method", "MOVE"}, {"status", 423}} << int(SyncFileItem::FileLocked);
        QTest::newRow("precondition") << QJsonObject{{"method", "MOVE"}, {"status", 412}} << int(SyncFileItem::SoftError);
        // In WebDAV, 204 after a MOVE says that something at the destination was replaced, and 201
        // that the name was free. Here the name should be free, so 204 is not taken as success.
        QTest::newRow("204 from a proxy") << QJsonObject{{"method", "MOVE"}, {"status", 204}} << int(SyncFileItem::NormalError);
    }

    // A refused move puts the local file back under its old name, where it
    // stays recorded.
    void remoteMoveRefused()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(int, status);
        QVERIFY(put(QStringLiteral("old.txt"), "content"));
        QVERIFY(_server.addFault(fault) >= 0);
        auto folder = newFolder();
        record(folder.journal(), QStringLiteral("old.txt"));
        QVERIFY(Test::writeFile(folder.path(QStringLiteral("new.txt")), "content"));
        auto item = Test::makeItem(QStringLiteral("old.txt"), DorvEnums::DORV_INSTRUCTION_RENAME, DorvEnums::ItemTypeFile, SyncFileItem::Up);
        item->_renameTarget = QStringLiteral("new.txt");
        folder.run({item});
        QCOMPARE(int(item->_status), status);
        // Of the four answers only the lock asks for another sync at once.
        QCOMPARE(folder.propagator()->_anotherSyncNeeded, status == SyncFileItem::FileLocked);
        // These three hold for the 204 row too: the fault answers in place of the move, so the
        // server still has the file under its old name and the journal must agree.
        QVERIFY(!node(QStringLiteral("old.txt")).isEmpty());
        QVERIFY(hasRecord(folder.journal(), QStringLiteral("old.txt")));
        QVERIFY(!hasRecord(folder.journal(), QStringLiteral("new.txt")));
        if (fault.value(QStringLiteral("status")).toInt() == 204) {
            // Not put back: the server answered, only not as expected.
            QVERIFY(item->_errorString.contains(QLatin1String("Expected 201, but received \"204")));
            return;
        }
        QCOMPARE(Test::readFile(folder.path(QStringLiteral("old.txt"))), QByteArray("content"));
        QVERIFY(!QFileInfo::exists(folder.path(QStringLiteral("new.txt"))));
    }

    // A file moves on the server only in the version this client synced:
    // one another client changed since the listing stays at its place,
    // with its content, the local file goes back there, and the folder is
    // listed again.
    void remoteMoveTakesOnlyTheSyncedVersion_data()
    {
        QTest::addColumn<bool>("changedThere");
        QTest::newRow("as synced") << false;
        QTest::newRow("changed on the server since") << true;
    }
    void remoteMoveTakesOnlyTheSyncedVersion()
    {
        QFETCH(bool, changedThere);
        QVERIFY(put(QStringLiteral("d/old.txt"), "content"));
        auto folder = newFolder();
        record(folder.journal(), QStringLiteral("d"), DorvEnums::ItemTypeDirectory);
        record(folder.journal(), QStringLiteral("d/old.txt"));
        SyncJournalFileRecord synced;
        // Read back before the other client's edit, so this keeps the ETag of the synced version
        // for the item and for the header check.
        QVERIFY(folder.journal()->getFileRecord(QStringLiteral("d/old.txt"), &synced));
        if (changedThere) {
            QVERIFY(_server.writeFile(user(), QStringLiteral("d/old.txt"), "their edit"));
        }
        QVERIFY(QDir().mkpath(folder.path(QStringLiteral("d"))));
        QVERIFY(Test::writeFile(folder.path(QStringLiteral("d/new.txt")), "content"));
        auto item = Test::makeItem(QStringLiteral("d/old.txt"), DorvEnums::DORV_INSTRUCTION_RENAME, DorvEnums::ItemTypeFile, SyncFileItem::Up);
        item->_renameTarget = QStringLiteral("d/new.txt");
        item->_etag = synced._etag;
        folder.run({item});

        // The stored ETag is bare, while the header needs it in double quotes: abc goes out as
        // "abc". Without this condition the server would move whatever version it has by now.
        QCOMPARE(lastRequestHeaders(QStringLiteral("MOVE")).value(QStringLiteral("If-Match")).toString(),
            QStringLiteral("\"%1\"").arg(QString::fromUtf8(synced._etag)));
        if (!changedThere) {
            QCOMPARE(item->_status, SyncFileItem::Success);
            QVERIFY(node(QStringLiteral("d/old.txt")).isEmpty());
            QCOMPARE(Test::readFile(_server.filesPath(user(), QStringLiteral("d/new.txt"))), QByteArray("content"));
            return;
        }
        QCOMPARE(item->_status, SyncFileItem::SoftError);
        QCOMPARE(item->_httpErrorCode, 412);
        QCOMPARE(Test::readFile(_server.filesPath(user(), QStringLiteral("d/old.txt"))), QByteArray("their edit"));
        QVERIFY(node(QStringLiteral("d/new.txt")).isEmpty());
        QCOMPARE(Test::readFile(folder.path(QStringLiteral("d/old.txt"))), QByteArray("content"));
        QVERIFY(hasRecord(folder.journal(), QStringLiteral("d/old.txt")));
        SyncJournalFileRecord parent;
        QVERIFY(folder.journal()->getFileRecord(QStringLiteral("d"), &parent));
        // This stored value cannot equal an ETag from the server, so the next sync finds the
        // folder different and looks into it, where it meets the other client's edit.
        QCOMPARE(parent._etag, QByteArray("_invalid_"));
    }

    // Another client's file at the target since the listing, unknown to
    // the journal, is never replaced: the move is refused and the local
    // file goes back, so both stay.
    void remoteMoveOntoUnknownEntry()
    {
        QVERIFY(put(QStringLiteral("mine.txt"), "content"));
        QVERIFY(put(QStringLiteral("theirs.txt"), "their content"));
        const auto mineId = node(QStringLiteral("mine.txt")).value(QStringLiteral("fileid"));
        const auto theirsId = node(QStringLiteral("theirs.txt")).value(QStringLiteral("fileid"));
        auto folder = newFolder();
        record(folder.journal(), QStringLiteral("mine.txt"));
        // Locally "theirs.txt" is the user's own renamed file. The server has another file of that
        // name, and no record is made for it, so the journal cannot tell the propagator about the
        // clash.
        QVERIFY(Test::writeFile(folder.path(QStringLiteral("theirs.txt")), "content"));
        auto item = Test::makeItem(QStringLiteral("mine.txt"), DorvEnums::DORV_INSTRUCTION_RENAME, DorvEnums::ItemTypeFile, SyncFileItem::Up);
        item->_renameTarget = QStringLiteral("theirs.txt");
        folder.run({item});
        // "Overwrite: F" leaves the decision to the server, which refuses a move onto an existing
        // entry. A check made by the client beforehand would leave a gap in which the other file
        // could still appear.
        QCOMPARE(lastRequestHeaders(QStringLiteral("MOVE")).value(QStringLiteral("Overwrite")).toString(), QStringLiteral("F"));
        QCOMPARE(item->_status, SyncFileItem::SoftError);
        QCOMPARE(node(QStringLiteral("theirs.txt")).value(QStringLiteral("fileid")), theirsId);
        QCOMPARE(node(QStringLiteral("mine.txt")).value(QStringLiteral("fileid")), mineId);
        QCOMPARE(Test::readFile(folder.path(QStringLiteral("mine.txt"))), QByteArray("content"));
        QVERIFY(hasRecord(folder.journal(), QStringLiteral("mine.txt")));
    }

    void remoteMkdir_data()
    {
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<int>("status");
        QTest::newRow("new") << false << QJsonObject() << int(SyncFileItem::Success);
        // A folder that is there already serves as well as a new one, so the item succeeds.
        QTest::newRow("exists already") << true << QJsonObject() << int(SyncFileItem::Success);
        QTest::newRow("proxy answers 200") << false << QJsonObject{{"method", "MKCOL"}, {"status", 200}, {"body", ""}}
                                           << int(SyncFileItem::NormalError);
        QTest::newRow("forbidden") << false << QJsonObject{{"method", "MKCOL"}, {"status", 403}} << int(SyncFileItem::NormalError);
        // The folder is made, but the request for its properties fails. Without them the item
        // counts as failed and no record is written.
        QTest::newRow("properties unreadable") << false << QJsonObject{{"method", "PROPFIND"}, {"status", 500}}
                                               << int(SyncFileItem::NormalError);
    }

    void remoteMkdir()
    {
        QFETCH(bool, exists);
        QFETCH(QJsonObject, fault);
        QFETCH(int, status);
        if (exists) {
            // Writing a file inside makes "p/n" itself exist; the other branch makes only its
            // parent.
            QVERIFY(put(QStringLiteral("p/n/x"), ""));
        } else {
            QVERIFY(put(QStringLiteral("p/x"), ""));
        }
        if (!fault.isEmpty()) {
            QVERIFY(_server.addFault(fault) >= 0);
        }
        // The share is set on the parent alone. The check of _sharedByMe at the end shows that it
        // is not taken for a share of the new folder.
        _server.control("POST", QStringLiteral("node"), {{"user", user()}, {"path", "p"}, {"share_types", QJsonArray{0}}});
        auto folder = newFolder();
        QVERIFY(QDir().mkpath(folder.path(QStringLiteral("p/n"))));
        auto item = Test::makeItem(QStringLiteral("p/n"), DorvEnums::DORV_INSTRUCTION_NEW, DorvEnums::ItemTypeDirectory, SyncFileItem::Up);
        // Runs this one job without the rest of a sync, and owns it until the test ends. The spy
        // and the log capture are set up before start(), so that nothing it reports is missed.
        std::unique_ptr<PropagateItemJob> job(folder.newPropagator()->createJob(item));
        QSignalSpy finished(job.get(), &PropagatorJob::finished);
        Test::LogCapture log;
        job->start();
        // Counts only a signal that arrives during the wait. That works because the job has to
        // wait for the network and so cannot finish within start().
        QVERIFY(finished.wait());
        QCOMPARE(int(item->_status), status);
        // A folder made at once (201) is never logged as a failed request.
        if (!exists && fault.isEmpty()) {
            QVERIFY(!log.contains(QtWarningMsg, QStringLiteral("Network request error")));
        }

        SyncJournalFileRecord rec;
        QVERIFY(folder.journal()->getFileRecord(QStringLiteral("p/n"), &rec));
        QCOMPARE(rec.isValid(), status == SyncFileItem::Success);
        if (status != SyncFileItem::Success) {
            if (fault.value(QStringLiteral("status")).toInt() == 200) {
                QCOMPARE(item->_errorString, QStringLiteral("Wrong HTTP code returned by server. Expected 201, but received \"200 OK\"."));
            }
            return;
        }
        QVERIFY(item->_errorString.isEmpty());
        const auto serverNode = node(QStringLiteral("p/n"));
        QVERIFY(serverNode.value(QStringLiteral("is_dir")).toBool());
        // The record is kept without an ETag, so it cannot match the server's and the folder does
        // not pass as already synced.
        QVERIFY(rec._etag.isEmpty());
        if (!exists) {
            QCOMPARE(rec._fileId, serverNode.value(QStringLiteral("id")).toString().toUtf8());
        }
        // Both sides go through the same parser and are compared as text, so the order of letters
        // in the server's string plays no part.
        QCOMPARE(rec._remotePerm.toString(), RemotePermissions::fromServerString(serverNode.value(QStringLiteral("permissions")).toString(),
                                                 RemotePermissions::MountedAsReported, QVariantMap())
                                                 .toString());
        QVERIFY(!item->_sharedByMe);
    }

    // A file on the server gives way to the new folder: DELETE, then MKCOL.
    // When the server keeps the file, MKCOL's 405 is no folder made. Only
    // the version this client synced gives way: the DELETE names it.
    void remoteMkdirReplacesFile_data()
    {
        QTest::addColumn<bool>("deleteRefused");
        QTest::addColumn<bool>("changedThere");
        QTest::newRow("removed") << false << false;
        QTest::newRow("removal refused") << true << false;
        QTest::newRow("changed on the server since") << false << true;
    }
    void remoteMkdirReplacesFile()
    {
        QFETCH(bool, deleteRefused);
        QFETCH(bool, changedThere);
        QVERIFY(put(QStringLiteral("t"), "was a file"));
        if (deleteRefused) {
            // The pattern ends in "$", so it meets requests for "t" itself and no longer paths.
            QVERIFY(_server.addFault({{"method", "DELETE"}, {"path", "/t$"}, {"status", 403}}) >= 0);
        }
        auto folder = newFolder();
        // Record and ETag are both taken before the other client's edit. In the "changed" row they
        // name a version the server no longer has.
        record(folder.journal(), QStringLiteral("t"));
        const auto synced = node(QStringLiteral("t")).value(QStringLiteral("etag")).toString();
        if (changedThere) {
            QVERIFY(_server.writeFile(user(), QStringLiteral("t"), "their edit"));
        }
        QVERIFY(QDir().mkpath(folder.path(QStringLiteral("t"))));
        auto item = Test::makeItem(QStringLiteral("t"), DorvEnums::DORV_INSTRUCTION_TYPE_CHANGE, DorvEnums::ItemTypeDirectory, SyncFileItem::Up);
        const int since = lastLogSeq();
        const bool made = !deleteRefused && !changedThere;
        QCOMPARE(folder.run({item}), made ? SyncFileItem::Success : SyncFileItem::NormalError);
        const auto sent = requests(since);
        // Checked first because a missing entry gives -1, which would pass as "earlier" in the
        // next line. The next line in turn needs the MKCOL to be there, so it is sent even when
        // the DELETE was refused.
        QVERIFY(sent.indexOf(QStringLiteral("DELETE t")) >= 0);
        QVERIFY(sent.indexOf(QStringLiteral("DELETE t")) < sent.indexOf(QStringLiteral("MKCOL t")));
        QCOMPARE(lastRequestHeaders(QStringLiteral("DELETE")).value(QStringLiteral("If-Match")).toString(), QStringLiteral("\"%1\"").arg(synced));
        QCOMPARE(node(QStringLiteral("t")).value(QStringLiteral("is_dir")).toBool(), made);
        SyncJournalFileRecord rec;
        QVERIFY(folder.journal()->getFileRecord(QStringLiteral("t"), &rec) && rec.isValid());
        // When the folder was not made, the old record must still describe a file, as that is what
        // the server has.
        QCOMPARE(rec.isDirectory(), made);
        if (!made) {
            QVERIFY2(item->_errorString.startsWith(QStringLiteral("The folder could not be created on the server: ")), qPrintable(item->_errorString));
        }
        if (changedThere) {
            QVERIFY2(item->_errorString.contains(QStringLiteral("changed on the server meanwhile")), qPrintable(item->_errorString));
            QCOMPARE(Test::readFile(_server.filesPath(user(), QStringLiteral("t"))), QByteArray("their edit"));
        }
    }

    // Moves of one run onto each other's old names: no move replaces a file
    // another still has to take away. The files in the way go aside first,
    // with their records; each ends where its move put it, under its id.
    void renamesOntoEachOther_data()
    {
        // Each entry reads "from>to". In the circle a.txt goes to b.txt, b.txt to d/c.txt and
        // d/c.txt to a.txt, so there is no order of plain moves that finds every target free.
        QTest::addColumn<QStringList>("moves");
        QTest::addColumn<QString>("asideFails");
        QTest::newRow("two files swap names") << QStringList{"a.txt>b.txt", "b.txt>a.txt"} << QString();
        QTest::newRow("a chain") << QStringList{"a.txt>b.txt", "b.txt>d/c.txt"} << QString();
        QTest::newRow("three in a circle") << QStringList{"a.txt>b.txt", "b.txt>d/c.txt", "d/c.txt>a.txt"} << QString();
        QTest::newRow("a file that cannot go aside") << QStringList{"a.txt>b.txt", "b.txt>a.txt"} << QStringLiteral("b.txt");
    }

    void renamesOntoEachOther()
    {
        QFETCH(QStringList, moves);
        QFETCH(QString, asideFails);
        auto folder = newFolder();
        QHash<QString, QJsonValue> ids;
        SyncFileItemVector items;
        for (const auto &move : moves) {
            const auto from = move.section(QLatin1Char('>'), 0, 0);
            const auto to = move.section(QLatin1Char('>'), 1);
            // The content is the old name, on the server under "from" and on the disk already
            // under "to". For the swap, the local b.txt therefore holds "a.txt".
            QVERIFY(put(from, from.toUtf8()));
            ids.insert(from, node(from).value(QStringLiteral("fileid")));
            record(folder.journal(), from);
            SyncJournalFileRecord rec;
            QVERIFY(folder.journal()->getFileRecord(from, &rec));
            // A checksum of its own for each file, so that the end of the test can tell whose
            // record arrived at which name. The record is read back first to keep its other
            // fields.
            rec._checksumHeader = "SHA1:" + from.toUtf8();
            QVERIFY(folder.journal()->setFileRecord(rec));
            QVERIFY(QDir().mkpath(QFileInfo(folder.path(to)).absolutePath()));
            QVERIFY(Test::writeFile(folder.path(to), from.toUtf8()));
            if (to.contains(QLatin1Char('/'))) {
                // The server needs the target's folder before the run. In the circle it may exist
                // already, which is why the answer is not checked.
                _server.control("POST", QStringLiteral("fs"), {{"op", "mkdir"}, {"user", user()}, {"path", to.section(QLatin1Char('/'), 0, 0)}});
            }
            auto item = Test::makeItem(from, DorvEnums::DORV_INSTRUCTION_RENAME, DorvEnums::ItemTypeFile, SyncFileItem::Up);
            item->_renameTarget = to;
            items.append(item);
        }
        if (!asideFails.isEmpty()) {
            // The name is escaped because the fault's path is a pattern, in which a bare dot would
            // match any character.
            QVERIFY(_server.addFault({{"method", "MOVE"}, {"path", QRegularExpression::escape(asideFails) + "$"}, {"status", 403}}) >= 0);
        }
        const int since = lastLogSeq();
        folder.run(items);

        for (const auto &item : std::as_const(items)) {
            const auto &from = item->_file;
            const auto &to = item->_renameTarget;
            // With "b.txt" unable to go aside, the move a.txt>b.txt must wait. The opposite move,
            // b.txt>a.txt, is still expected to succeed and goes through the checks below.
            if (to == asideFails) {
                // It waits, with a row; the file in its way stays there.
                QCOMPARE(int(item->_status), int(SyncFileItem::SoftError));
                QVERIFY2(item->_errorString.startsWith(QStringLiteral("Waits until \"%1\" has moved away").arg(to)), qPrintable(item->_errorString));
                continue;
            }
            QCOMPARE(int(item->_status), int(SyncFileItem::Success));
            QCOMPARE(node(to).value(QStringLiteral("fileid")), ids.value(from));
            // Its record came along from wherever it was.
            SyncJournalFileRecord rec;
            QVERIFY(folder.journal()->getFileRecord(to, &rec));
            QCOMPARE(rec._checksumHeader, "SHA1:" + from.toUtf8());
        }
        // Every file is on the server once; a file that stayed aside is
        // known there by its record.
        const auto tree = _server.tree(user());
        int files = 0;
        for (auto it = tree.begin(); it != tree.end(); ++it) {
            // Folders are left out, so the count can be held against the number of moves, as each
            // of them put exactly one file on the server.
            if (!it.value().toObject().value(QStringLiteral("is_dir")).toBool()) {
                ++files;
                if (it.key().contains(QLatin1String(".moving-"))) {
                    // A name with ".moving-" is a place for the time between two moves. It may
                    // remain only in the row with the refused request, and then needs a record so
                    // that a later sync finds the file.
                    QVERIFY(!asideFails.isEmpty());
                    QVERIFY(hasRecord(folder.journal(), it.key()));
                }
            }
        }
        QCOMPARE(files, moves.size());
        // Nothing moved over anything.
        for (const auto &entry : _server.requestLog(since)) {
            // The server answers 204 to a move that replaced something and to a completed DELETE.
            // Neither may occur here.
            QVERIFY(entry.toObject().value(QStringLiteral("status")).toInt() != 204);
        }
    }

    // A move onto a file the journal knows there: that file goes first, as
    // the journal knows it, and only when it is not here under another name.
    void renameOverKnownFile_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<int>("status");
        QTest::newRow("removed here") << "removed" << int(SyncFileItem::Success);
        // Its new version stays here as a conflict copy first.
        QTest::newRow("changed on the server meanwhile") << "changed" << int(SyncFileItem::Success);
        QTest::newRow("still here under another name") << "elsewhere" << int(SyncFileItem::SoftError);
        QTest::newRow("edited under another name") << "edited elsewhere" << int(SyncFileItem::Success);
    }

    void renameOverKnownFile()
    {
        QFETCH(QString, situation);
        QFETCH(int, status);
        QVERIFY(put(QStringLiteral("from.txt"), "moved"));
        QVERIFY(put(QStringLiteral("to.txt"), "replaced"));
        const auto movedId = node(QStringLiteral("from.txt")).value(QStringLiteral("fileid"));
        auto folder = newFolder();
        record(folder.journal(), QStringLiteral("from.txt"));
        // Built by hand and not with record(), because here the details decide: size, time and
        // inode tell whether a file found elsewhere is the recorded one. The size 8 is the length
        // of "replaced".
        SyncJournalFileRecord replaced;
        replaced._path = "to.txt";
        replaced._type = DorvEnums::ItemTypeFile;
        replaced._modtime = 1700000000;
        // Read before the "changed" case writes the file again, so in that case it names the
        // version before the edit.
        replaced._etag = node(QStringLiteral("to.txt")).value(QStringLiteral("etag")).toString().toUtf8();
        replaced._fileSize = 8;
        QVERIFY(Test::writeFile(folder.path(QStringLiteral("to.txt")), "moved"));
        const QString kept = folder.path(QStringLiteral("kept/to.txt"));
        if (situation == QLatin1String("elsewhere")) {
            // The recorded version itself, moved: it goes as that move.
            QVERIFY(Test::writeFile(kept, "replaced"));
            // Together with the equal size of 8 bytes, time and inode make this file match the
            // record in full.
            QVERIFY(FileSystem::setModTime(kept, replaced._modtime));
            QVERIFY(FileSystem::getInode(kept, &replaced._inode));
        } else if (situation == QLatin1String("edited elsewhere")) {
            // Moved and edited: its content is here and goes up from there.
            QVERIFY(Test::writeFile(kept, "replaced, then edited"));
            // Only the inode ties this file to the record: its 21 bytes differ from the recorded
            // 8, which marks it as edited.
            QVERIFY(FileSystem::getInode(kept, &replaced._inode));
        } else if (situation == QLatin1String("changed")) {
            QVERIFY(put(QStringLiteral("to.txt"), "changed by another client"));
        }
        // Stored after the cases above, as two of them fill in the inode.
        QVERIFY(folder.journal()->setFileRecord(replaced));

        auto item = Test::makeItem(QStringLiteral("from.txt"), DorvEnums::DORV_INSTRUCTION_RENAME, DorvEnums::ItemTypeFile, SyncFileItem::Up);
        item->_renameTarget = QStringLiteral("to.txt");
        folder.run({item});
        QCOMPARE(int(item->_status), status);
        if (status == SyncFileItem::Success) {
            QCOMPARE(node(QStringLiteral("to.txt")).value(QStringLiteral("fileid")), movedId);
            QVERIFY(node(QStringLiteral("from.txt")).isEmpty());
            if (situation == QLatin1String("edited elsewhere")) {
                // The old server version went only because newer content is on disk.
                QCOMPARE(Test::readFile(kept), QByteArray("replaced, then edited"));
            }
            if (situation == QLatin1String("changed")) {
                // The copy's name has a varying part, hence the pattern. Exactly one must exist,
                // holding the other client's text and not the replaced one.
                const auto copies = QDir(folder.path(QString())).entryList({ QStringLiteral("to (conflicted copy *).txt") }, QDir::Files);
                QCOMPARE(copies.size(), 1);
                QCOMPARE(Test::readFile(folder.path(copies.first())), QByteArray("changed by another client"));
                // The conflict is noted against the version that was synced here last, which is
                // what the two sides have in common.
                QCOMPARE(folder.journal()->conflictRecord(copies.first().toUtf8())._baseEtag, replaced._etag);
            }
            return;
        }
        // Both server files as they were.
        QCOMPARE(node(QStringLiteral("from.txt")).value(QStringLiteral("fileid")), movedId);
        QCOMPARE(Test::readFile(_server.filesPath(user(), QStringLiteral("to.txt"))), QByteArray("replaced"));
    }

    // Discovery's decisions for a whole tree carried out in one run.
    void mixedRun()
    {
        QVERIFY(put(QStringLiteral("gone.txt"), "x"));
        QVERIFY(put(QStringLiteral("from.txt"), "x"));
        auto folder = newFolder();
        record(folder.journal(), QStringLiteral("gone.txt"));
        record(folder.journal(), QStringLiteral("from.txt"));
        QVERIFY(QDir().mkpath(folder.path(QStringLiteral("new/deeper"))));
        QVERIFY(Test::writeFile(folder.path(QStringLiteral("to.txt")), "x"));
        auto remove = Test::makeItem(QStringLiteral("gone.txt"), DorvEnums::DORV_INSTRUCTION_REMOVE, DorvEnums::ItemTypeFile, SyncFileItem::Up);
        auto move = Test::makeItem(QStringLiteral("from.txt"), DorvEnums::DORV_INSTRUCTION_RENAME, DorvEnums::ItemTypeFile, SyncFileItem::Up);
        move->_renameTarget = QStringLiteral("to.txt");
        auto dir = Test::makeItem(QStringLiteral("new"), DorvEnums::DORV_INSTRUCTION_NEW, DorvEnums::ItemTypeDirectory, SyncFileItem::Up);
        auto deeper = Test::makeItem(QStringLiteral("new/deeper"), DorvEnums::DORV_INSTRUCTION_NEW, DorvEnums::ItemTypeDirectory, SyncFileItem::Up);
        // The parent "new" comes before "new/deeper", which cannot be made on the server without
        // it. The overall result is a success only if the deletion, the move and both folders went
        // through in the same run.
        QCOMPARE(folder.run({move, remove, dir, deeper}), SyncFileItem::Success);
        QVERIFY(node(QStringLiteral("gone.txt")).isEmpty());
        QVERIFY(!node(QStringLiteral("to.txt")).isEmpty());
        QVERIFY(node(QStringLiteral("new/deeper")).value(QStringLiteral("is_dir")).toBool());
        // The deleted file is not in this list; the names are those that must be known to the
        // journal once everything is done.
        for (const auto &path : {"to.txt", "new", "new/deeper"}) {
            QVERIFY2(hasRecord(folder.journal(), QString::fromUtf8(path)), path);
        }
        // One completion for each of the four items: none is left out and none reported twice.
        QCOMPARE(folder.completed().size(), 4);
    }
};

QUILLMOOR_TEST_MAIN(TestRemoteOperations)
#include "tst_remoteoperations.moc"
