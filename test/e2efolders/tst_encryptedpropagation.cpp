// Propagation inside encrypted folders against the test server: uploads
// arrive encrypted and listed in the folder's metadata, downloads are
// decrypted (and refused when they fail their check), deletions keep the
// metadata in step, new folders are made encrypted, and every failure after
// the folder was locked releases the lock.

#include "e2efoldertestsupport.h"

#include "../propagation/propagationfixture.h"

#include "capabilities.h"
#include "discoveryharness.h"
#include "encryptedfoldermetadatahandler.h"
#include "encryptfolderjob.h"
#include "filesystem.h"
#include "jobtestutils.h"
#include "lockencryptfolderapijob.h"
#include "syncengine.h"
#include "vfsoff.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "testserver.h"
#include "testutils.h"
#include "utility.h"

#include <QDir>
#include <QFile>
#include <QtTest>

using namespace VRN;
using namespace VRN::Test;

using Handler = EncryptedFolderMetadataHandler;

namespace {
// Given alike to local files, journal records and items, so that a file on disk matches what its
// item says about it and is not taken for one changed in the meantime.
constexpr qint64 oldModtime = 1700000000;
}

// Runs single sync items through a propagation folder and compares the results on four sides: the
// item, the local files, the journal, and the server's files, metadata and lock. The server and
// the account live for the whole class, while init() gives each function and data row a fresh
// local folder and journal. Most tests first make an encrypted vault, upload into it, then add a
// server fault or damage a file, run one more item, and look at what is left. Checks that need the
// server's answers clear the faults first.
class TestEncryptedPropagation : public QObject
{
    Q_OBJECT

    TestServer _server;
    AccountPtr _alice;
    std::unique_ptr<PropagationFolder> _folder;
    // The server keeps the vaults of earlier tests although the local folder is new each time, so
    // the number keeps their names apart.
    int _count = 0;

    // A path the server does not have gives an empty object, which the tests use as proof that a
    // file is gone or was not created.
    QJsonObject serverNode(const QString &path) { return _server.tree(QStringLiteral("alice")).value(path).toObject(); }

    QJsonObject serverFolder(const QByteArray &fileId)
    {
        return _server.control("GET", QStringLiteral("e2ee"))
            .value(QStringLiteral("folders"))
            .toObject()
            .value(QString::fromLatin1(fileId))
            .toObject();
    }

    // Reads the file from the server's own directory, not by a request, so it shows the stored
    // ciphertext as it is and adds nothing to the request log.
    QByteArray serverContent(const QString &path)
    {
        QFile file(_server.filesPath(QStringLiteral("alice"), path));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // A new top-level encrypted folder on the server, recorded in the
    // journal; its file id.
    QByteArray encryptedFolder(const QString &name)
    {
        int status = 0;
        _server.control("POST", QStringLiteral("fs"),
            {{QStringLiteral("op"), QStringLiteral("mkdir")}, {QStringLiteral("user"), QStringLiteral("alice")},
                {QStringLiteral("path"), name}},
            &status);
        const auto fileId = QByteArray::number(serverNode(name).value(QStringLiteral("fileid")).toInteger());
        SyncJournalFileRecord record;
        record._path = name.toUtf8();
        record._type = DorvEnums::ItemTypeDirectory;
        record._fileId = fileId;
        record._etag = "dir";
        record._modtime = oldModtime;
        // The record has to be in the journal before the job starts, since the job marks it as
        // encrypted and the later uploads look up their parent folder there.
        if (!_folder->journal()->setFileRecord(record)) {
            return {};
        }
        EncryptFolderJob job(_alice, _folder->journal(), name, name, QStringLiteral("/"), fileId);
        QSignalSpy finished(&job, &EncryptFolderJob::finished);
        job.start();
        // The wait comes first in the condition, so the spy's first entry is read only once there
        // is one. Failure gives an empty id, which the callers check.
        if (!waitFor(finished) || finished.first().first().toInt() != EncryptFolderJob::Success) {
            return {};
        }
        // The local directory is made as well, because writeLocal() opens files in it and does not
        // create directories.
        QDir(_folder->localPath()).mkpath(name);
        return fileId;
    }

    QSharedPointer<FolderMetadata> fetchMetadata(const QString &folder, int *status = nullptr)
    {
        // The handler wants the top-level folder besides the full path: "Vault3/Sub" gives
        // "Vault3", and a top-level name gives itself.
        const auto topLevel = folder.section(QLatin1Char('/'), 0, 0);
        Handler handler(_alice, QLatin1Char('/') + folder, QStringLiteral("/"), _folder->journal(), topLevel);
        QSignalSpy spy(&handler, &Handler::fetchFinished);
        handler.fetchMetadata(Handler::FetchMode::NonEmptyMetadata);
        if (!waitFor(spy)) {
            return {};
        }
        if (status) {
            *status = spy.first().first().toInt();
        }
        // The shared pointer keeps the document alive after the local handler is gone. It is null
        // when no valid document was fetched.
        return handler.folderMetadata();
    }

    // Fetches the document anew on each call, so it shows what the server holds and not what the
    // last run had in memory. A name without an entry gives a default one with empty names, which
    // is how the tests see that an entry was removed.
    FolderMetadata::EncryptedFile entryFor(const QString &folder, const QString &name)
    {
        const auto metadata = fetchMetadata(folder);
        if (metadata) {
            for (const auto &file : metadata->files()) {
                if (file.originalFilename == name) {
                    return file;
                }
            }
        }
        return {};
    }

    void writeLocal(const QString &path, const QByteArray &content)
    {
        QFile file(_folder->path(path));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        // Closed before the time is set, because data still flushed afterwards would give the file
        // a new modification time.
        file.close();
        QVERIFY(FileSystem::setModTime(_folder->path(path), oldModtime));
    }

    QByteArray readLocal(const QString &path)
    {
        QFile file(_folder->path(path));
        // The marker keeps a file that is not there apart from one that is empty.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    SyncFileItemPtr uploadItem(const QString &path, qint64 size)
    {
        auto item = makeItem(path, DorvEnums::DORV_INSTRUCTION_NEW, DorvEnums::ItemTypeFile, SyncFileItem::Up);
        // The size of the plain file, which is what discovery finds on disk. The ciphertext that
        // is sent is 16 bytes longer.
        item->_size = size;
        item->_modtime = oldModtime;
        return item;
    }

    // Uploads `content` as `path`; the item after the run.
    SyncFileItemPtr upload(const QString &path, const QByteArray &content, SyncFileItem::Status *status = nullptr)
    {
        writeLocal(path, content);
        auto item = uploadItem(path, content.size());
        // The run works on the same shared item, so the caller reads the status, error text and
        // encrypted name from the pointer returned here.
        const auto result = _folder->run({item});
        if (status) {
            *status = result;
        }
        return item;
    }

    // Builds the item discovery would make for a file uploaded earlier: the plain path locally,
    // the encrypted path on the server. Size, etag and file id come from the server's current
    // node, so _size is the ciphertext's size, and the call must come after any change made to the
    // server's file.
    SyncFileItemPtr downloadItem(const SyncFileItemPtr &uploaded, DorvEnums::SyncInstructions instruction)
    {
        const auto node = serverNode(uploaded->_encryptedFileName);
        auto item = makeItem(uploaded->_file, instruction);
        item->_encryptedFileName = uploaded->_encryptedFileName;
        item->_size = node.value(QStringLiteral("size")).toInteger();
        item->_etag = node.value(QStringLiteral("etag")).toString().toUtf8();
        item->_fileId = QByteArray::number(node.value(QStringLiteral("fileid")).toInteger());
        item->_modtime = oldModtime;
        const QFileInfo local(_folder->path(uploaded->_file));
        // Describes the local file that the download is to replace, so it has to be written before
        // this call. After writeLocal() with "old" the previous size is 3.
        if (local.exists()) {
            item->_previousSize = local.size();
            item->_previousModtime = oldModtime;
        }
        return item;
    }

    // Lists every file in the folder, hidden ones included. Comparing the list with the one
    // expected name shows that no partial download stayed behind.
    QStringList leftoverTemporaryFiles(const QString &folder)
    {
        return QDir(_folder->path(folder)).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    // Looks in the system's temporary directory for the encrypted copy an upload makes. It uses
    // the last path segment, so a full encrypted path and a bare name both work.
    bool tempCopyExists(const QString &encryptedPath)
    {
        return QFile::exists(QDir::tempPath() + QLatin1Char('/') + encryptedPath.section(QLatin1Char('/'), -1));
    }

    // The methods alone, in log order, of the requests after `since` that match `part`. `part`
    // must be narrow enough, because locks and files both use DELETE, and metadata and files both
    // use PUT.
    QStringList requests(int since, const QString &part)
    {
        QStringList result;
        for (const auto &entry : loggedRequests(_server, part, since)) {
            result.append(entry.toObject().value(QStringLiteral("method")).toString());
        }
        return result;
    }

    // The keys and capabilities of `user` on an account made elsewhere.
    static void makeE2eReady(const AccountPtr &account, const QString &user)
    {
        account->setCapabilities({{QStringLiteral("end-to-end-encryption"),
            QVariantMap{{QStringLiteral("enabled"), true}, {QStringLiteral("api-version"), QStringLiteral("2.0")}}}});
        const auto &certificate = userCertificate(user);
        account->e2e()->setCertificate(certificate.certificate());
        account->e2e()->setPrivateKey(certificate.privateKeyPem);
        // A direct call by name, so the mnemonic is in place when this function returns and the
        // account can be used at once.
        QMetaObject::invokeMethod(account->e2e(), "setMnemonic", Qt::DirectConnection,
            Q_ARG(QString, QStringLiteral("quiet ocean lantern amber")));
    }

private Q_SLOTS:
    void initTestCase()
    {
        TestServer::Options options;
        options.extraArguments = {QStringLiteral("--e2ee"), QStringLiteral("--no-chunking-ng")};
        QVERIFY2(_server.start(options), qPrintable(_server.errorString()));
        _alice = e2eAccount(_server.url(), QStringLiteral("alice"));
    }

    // Runs before each function and data row. The fresh journal knows nothing of earlier vaults,
    // and the limit of one network job keeps a run from sending its requests side by side.
    void init()
    {
        _folder = std::make_unique<PropagationFolder>(_alice);
        _folder->options()._parallelNetworkJobs = 1;
    }

    // Faults are cleared here as well, because a failed check leaves a test before its own
    // clearFaults().
    void cleanup()
    {
        _server.clearFaults();
        _folder.reset();
    }

    // Follows one file through upload, download, change and deletion. Each step starts from what
    // the previous one left, so the order of the blocks matters.
    void uploadDownloadAndDelete()
    {
        const auto name = QStringLiteral("Vault%1").arg(++_count);
        const auto fileId = encryptedFolder(name);
        QVERIFY(!fileId.isEmpty());
        const QByteArray plain("the plain content of a secret file\n");

        // Up: ciphertext under a random name, listed in the folder's metadata.
        SyncFileItem::Status status;
        const auto uploaded = upload(name + QStringLiteral("/secret.txt"), plain, &status);
        QCOMPARE(status, SyncFileItem::Success);
        const auto encryptedName = uploaded->_encryptedFileName.section(QLatin1Char('/'), -1);
        // The item carries the whole server path: the vault's own name stays readable, the file's
        // name below it does not.
        QCOMPARE(uploaded->_encryptedFileName, name + QLatin1Char('/') + encryptedName);
        // 32 hexadecimal digits stand for 16 bytes, so the name reveals neither the real name nor
        // its length.
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(encryptedName).hasMatch());
        const auto cipher = serverContent(uploaded->_encryptedFileName);
        // The ciphertext is as long as the plain text plus a 16-byte tag at its end: 35 bytes
        // become 51.
        QCOMPARE(cipher.size(), plain.size() + 16);
        QVERIFY(!cipher.contains("secret"));
        QVERIFY(serverNode(name + QStringLiteral("/secret.txt")).isEmpty());
        QCOMPARE(entryFor(name, QStringLiteral("secret.txt")).encryptedFilename, encryptedName);
        QVERIFY(!serverFolder(fileId).value(QStringLiteral("locked")).toBool());
        QVERIFY(!tempCopyExists(encryptedName));
        SyncJournalFileRecord record;
        QVERIFY(_folder->journal()->getFileRecord(name + QStringLiteral("/secret.txt"), &record));
        // The journal keeps the encrypted path beside the plain one; it is what links the local
        // file to its name on the server.
        QCOMPARE(record.e2eMangledName(), uploaded->_encryptedFileName);

        // Down: the plain content in place of an old local file.
        writeLocal(name + QStringLiteral("/secret.txt"), "old");
        QCOMPARE(_folder->run({downloadItem(uploaded, DorvEnums::DORV_INSTRUCTION_SYNC)}), SyncFileItem::Success);
        QCOMPARE(readLocal(name + QStringLiteral("/secret.txt")), plain);
        QCOMPARE(leftoverTemporaryFiles(name), QStringList{QStringLiteral("secret.txt")});

        // A changed upload keeps the entry's name but never its IV.
        const auto before = entryFor(name, QStringLiteral("secret.txt"));
        // It replaces the version discovery saw, as an edit does.
        writeLocal(name + QStringLiteral("/secret.txt"), "changed");
        // Built by hand because upload() makes a NEW item without an etag. The 7 is the length of
        // "changed".
        const auto changed = uploadItem(name + QStringLiteral("/secret.txt"), 7);
        changed->_instruction = DorvEnums::DORV_INSTRUCTION_SYNC;
        changed->_etag = serverNode(uploaded->_encryptedFileName).value(QStringLiteral("etag")).toString().toUtf8();
        QCOMPARE(_folder->run({changed}), SyncFileItem::Success);
        QCOMPARE(changed->_encryptedFileName, uploaded->_encryptedFileName);
        const auto after = entryFor(name, QStringLiteral("secret.txt"));
        QCOMPARE(after.encryptionKey, before.encryptionKey);
        // The key stays the same for the entry's whole life, so a new IV per upload is what keeps
        // a key and IV pair from being used for two contents.
        QVERIFY(after.initializationVector != before.initializationVector);

        // Delete: the entry leaves the metadata, the file the server.
        auto removal = makeItem(name + QStringLiteral("/secret.txt"), DorvEnums::DORV_INSTRUCTION_REMOVE, DorvEnums::ItemTypeFile,
            SyncFileItem::Up);
        // The server knows the file by this path alone; the plain path would name nothing there.
        removal->_encryptedFileName = uploaded->_encryptedFileName;
        QCOMPARE(_folder->run({removal}), SyncFileItem::Success);
        QVERIFY(serverNode(uploaded->_encryptedFileName).isEmpty());
        QVERIFY(entryFor(name, QStringLiteral("secret.txt")).encryptedFilename.isEmpty());
        // getFileRecord() returns true when the lookup worked, even if it found nothing. That the
        // record is gone is shown by isValid() below.
        QVERIFY(_folder->journal()->getFileRecord(name + QStringLiteral("/secret.txt"), &record));
        QVERIFY(!record.isValid());
        QVERIFY(!serverFolder(fileId).value(QStringLiteral("locked")).toBool());
    }

    void failedDecryptionKeepsTheOldFile_data()
    {
        QTest::addColumn<int>("flipAt"); // negative: from the end
        QTest::newRow("tag") << -1;
        QTest::newRow("content") << 2;
    }

    // Damages one byte of the stored ciphertext and expects the download to fail without touching
    // the user's file. Both rows must fail alike, whether the tag or the content was hit.
    void failedDecryptionKeepsTheOldFile()
    {
        QFETCH(int, flipAt);
        const auto name = QStringLiteral("Vault%1").arg(++_count);
        QVERIFY(!encryptedFolder(name).isEmpty());
        const auto path = name + QStringLiteral("/doc.txt");
        const auto uploaded = upload(path, "the server's version of the document");
        QCOMPARE(uploaded->_status, SyncFileItem::Success);

        auto cipher = serverContent(uploaded->_encryptedFileName);
        // The document's 36 bytes become 52 with the tag. The row with -1 changes index 51, the
        // tag's last byte; the row with 2 changes the third byte of the content.
        const int at = flipAt < 0 ? cipher.size() + flipAt : flipAt;
        // An exclusive or with a non-zero value is certain to change the byte, whatever it was.
        cipher[at] = char(cipher[at] ^ 0x5a);
        QVERIFY(_server.writeFile(QStringLiteral("alice"), uploaded->_encryptedFileName, cipher));

        writeLocal(path, "the user's own version");
        // Made after the server's file was changed, so that size and etag match the damaged
        // version and the failure comes from the decryption check.
        const auto item = downloadItem(uploaded, DorvEnums::DORV_INSTRUCTION_SYNC);
        QCOMPARE(_folder->run({item}), SyncFileItem::NormalError);
        QCOMPARE(item->_status, SyncFileItem::NormalError);
        QCOMPARE(readLocal(path), QByteArray("the user's own version"));
        QCOMPARE(leftoverTemporaryFiles(name), QStringList{QStringLiteral("doc.txt")});
        // A download record left valid would let the next run resume from data that has already
        // failed its check.
        QVERIFY(!_folder->journal()->getDownloadInfo(path)._valid);
    }

    // A new folder in a vault needs an entry in the parent's metadata, the encrypted flag on the
    // server and a document of its own. All three are checked, together with the journal record
    // that later uploads into it depend on.
    void newFolderInsideIsMadeEncrypted()
    {
        const auto name = QStringLiteral("Vault%1").arg(++_count);
        const auto parentId = encryptedFolder(name);
        QVERIFY(!parentId.isEmpty());
        QVERIFY(QDir(_folder->localPath()).mkpath(name + QStringLiteral("/Sub")));
        auto item = makeItem(name + QStringLiteral("/Sub"), DorvEnums::DORV_INSTRUCTION_NEW, DorvEnums::ItemTypeDirectory,
            SyncFileItem::Up);
        QCOMPARE(_folder->run({item}), SyncFileItem::Success);

        const auto entry = entryFor(name, QStringLiteral("Sub"));
        QCOMPARE(entry.originalFilename, QStringLiteral("Sub"));
        QVERIFY(entry.isDirectory());
        // The new folder is listed in its parent's document under a random name, and that name is
        // what the server path uses.
        QCOMPARE(item->_encryptedFileName, name + QLatin1Char('/') + entry.encryptedFilename);
        const auto node = serverNode(item->_encryptedFileName);
        QVERIFY(!node.isEmpty());
        QVERIFY(node.value(QStringLiteral("encrypted")).toBool());
        QVERIFY(item->isEncrypted());
        QVERIFY(!serverFolder(parentId).value(QStringLiteral("locked")).toBool());
        const auto subId = QByteArray::number(node.value(QStringLiteral("fileid")).toInteger());
        // The subfolder has its own document, stored under its own file id and not the parent's.
        QVERIFY(!serverFolder(subId).value(QStringLiteral("metadata")).toString().isEmpty());
        SyncJournalFileRecord record;
        QVERIFY(_folder->journal()->getFileRecord(name + QStringLiteral("/Sub"), &record));
        QVERIFY(record.isE2eEncrypted());
        QCOMPARE(record.e2eMangledName(), item->_encryptedFileName);

        // A file in the new folder goes up encrypted as well.
        const auto uploaded = upload(name + QStringLiteral("/Sub/inner.txt"), "inner");
        QCOMPARE(uploaded->_status, SyncFileItem::Success);
        // Encrypted names nest: the path is the vault's name, then Sub's random name, then the
        // file's random name. "inner" takes 5 + 16 = 21 bytes on the server.
        QVERIFY(uploaded->_encryptedFileName.startsWith(item->_encryptedFileName + QLatin1Char('/')));
        QCOMPARE(serverContent(uploaded->_encryptedFileName).size(), 5 + 16);
    }

    // Failures of an upload after the folder was locked release the lock
    // and leave no encrypted copy behind; a metadata fetch that fails for
    // another reason than a missing document stops the upload.
    void uploadFailuresUnlock_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        // Whether the file's own PUT went out. The metadata is stored before the file is sent, so
        // a fault on the metadata stops the upload with no file on the server.
        QTest::addColumn<bool>("putSent");
        QTest::addColumn<int>("itemStatus");
        // Empty: the server's own text.
        QTest::addColumn<QString>("error");
        const auto encryptionFailed = QStringLiteral("Failed to upload encrypted file.");
        QTest::newRow("file PUT refused") << QStringLiteral("PUT") << QStringLiteral("remote.php/dav/files/alice/Vault") << 500 << true
                                          << int(SyncFileItem::NormalError) << QString();
        // The encrypted copy of "second" is 6 + 16 bytes.
        QTest::newRow("quota") << QStringLiteral("PUT") << QStringLiteral("remote.php/dav/files/alice/Vault") << 507 << true
                               << int(SyncFileItem::DetailError)
                               << QStringLiteral("Upload of %1 exceeds the quota for the folder").arg(Utility::octetsToString(22));
        QTest::newRow("metadata update refused") << QStringLiteral("PUT") << QStringLiteral("meta-data/") << 500 << false
                                                 << int(SyncFileItem::FatalError) << encryptionFailed;
        // Here the fault hits the first read. If a 500 were taken for a folder without a document,
        // the upload would store a new one that lists just the second file and loses the first.
        QTest::newRow("metadata fetch fails") << QStringLiteral("GET") << QStringLiteral("meta-data/") << 500 << false
                                              << int(SyncFileItem::FatalError) << encryptionFailed;
    }

    void uploadFailuresUnlock()
    {
        QFETCH(QString, method);
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(bool, putSent);
        QFETCH(int, itemStatus);
        QFETCH(QString, error);
        const auto name = QStringLiteral("Vault%1").arg(++_count);
        const auto fileId = encryptedFolder(name);
        QVERIFY(!fileId.isEmpty());
        // A first file, so that the folder has a document to lose.
        QCOMPARE(upload(name + QStringLiteral("/first.txt"), "first")->_status, SyncFileItem::Success);
        // Taken before the fault is set, to be compared with the document after the failed upload.
        const auto metadataBefore = serverFolder(fileId).value(QStringLiteral("metadata")).toString();

        QVERIFY(_server.addFault({{QStringLiteral("method"), method}, {QStringLiteral("path"), path},
                    {QStringLiteral("status"), status}, {QStringLiteral("times"), 0}})
            >= 0);
        const auto since = lastLogSeq(_server);
        const auto item = upload(name + QStringLiteral("/second.txt"), "second");
        // Cleared before the checks, because entryFor() fetches the metadata itself and would run
        // into the GET fault.
        _server.clearFaults();

        QCOMPARE(int(item->_status), itemStatus);
        if (error.isEmpty()) {
            QVERIFY(!item->_errorString.isEmpty());
        } else {
            QCOMPARE(item->_errorString, error);
        }
        QVERIFY(!serverFolder(fileId).value(QStringLiteral("locked")).toBool());
        // Limited to this vault's file path, so the PUT of the metadata is not mistaken for that
        // of the file.
        QCOMPARE(requests(since, QStringLiteral("/files/alice/") + name + QLatin1Char('/')).contains(QStringLiteral("PUT")), putSent);
        // The name is empty when the upload stopped before it chose one, and then there is no copy
        // to look for.
        if (!item->_encryptedFileName.isEmpty()) {
            QVERIFY(!tempCopyExists(item->_encryptedFileName));
        }
        if (method == QLatin1String("GET")) {
            // Nothing was written over the folder's document.
            QCOMPARE(serverFolder(fileId).value(QStringLiteral("metadata")).toString(), metadataBefore);
            QCOMPARE(entryFor(name, QStringLiteral("first.txt")).originalFilename, QStringLiteral("first.txt"));
        }
    }

    // The file is up, but the unlock is refused: the folder stays locked for
    // everyone else, which the upload does not hide behind a success.
    void refusedUnlockAfterUploadIsFatal()
    {
        const auto name = QStringLiteral("Vault%1").arg(++_count);
        const auto fileId = encryptedFolder(name);
        QVERIFY(!fileId.isEmpty());
        // Set after encryptedFolder(), which locks and unlocks the folder too and would use up the
        // single failure.
        QVERIFY(_server.addFault({{QStringLiteral("method"), QStringLiteral("DELETE")},
                    {QStringLiteral("path"), QStringLiteral("lock/") + QString::fromLatin1(fileId)}, {QStringLiteral("status"), 500},
                    {QStringLiteral("times"), 1}})
            >= 0);
        const auto item = upload(name + QStringLiteral("/kept.txt"), "kept");
        _server.clearFaults();

        QCOMPARE(item->_status, SyncFileItem::FatalError);
        QCOMPARE(item->_errorString, QStringLiteral("Failed to unlock encrypted folder."));
        // The error does not undo the upload: the 4 bytes of "kept" lie on the server as 20, and
        // the entry names them, so the next run finds a complete file.
        QCOMPARE(serverContent(item->_encryptedFileName).size(), 4 + 16);
        QCOMPARE(entryFor(name, QStringLiteral("kept.txt")).encryptedFilename, item->_encryptedFileName.section(QLatin1Char('/'), -1));
    }

    // A deletion takes the entry out of the metadata first and deletes the file afterwards. When
    // the metadata cannot be stored, the file must stay, or the document would list a file that no
    // longer exists.
    void deleteWithFailedMetadataUploadSendsNoDelete()
    {
        const auto name = QStringLiteral("Vault%1").arg(++_count);
        const auto fileId = encryptedFolder(name);
        QVERIFY(!fileId.isEmpty());
        const auto uploaded = upload(name + QStringLiteral("/keep.txt"), "keep me");
        QCOMPARE(uploaded->_status, SyncFileItem::Success);

        QVERIFY(_server.addFault({{QStringLiteral("method"), QStringLiteral("PUT")}, {QStringLiteral("path"), QStringLiteral("meta-data/")},
                    {QStringLiteral("status"), 500}, {QStringLiteral("times"), 0}})
            >= 0);
        const auto since = lastLogSeq(_server);
        auto removal = makeItem(uploaded->_file, DorvEnums::DORV_INSTRUCTION_REMOVE, DorvEnums::ItemTypeFile, SyncFileItem::Up);
        removal->_encryptedFileName = uploaded->_encryptedFileName;
        QCOMPARE(_folder->run({removal}), SyncFileItem::NormalError);
        _server.clearFaults();

        // The filter names the files path because the unlock is a DELETE as well and is expected
        // here.
        QVERIFY(!requests(since, QStringLiteral("/files/alice/")).contains(QStringLiteral("DELETE")));
        QVERIFY(!serverNode(uploaded->_encryptedFileName).isEmpty());
        SyncJournalFileRecord record;
        QVERIFY(_folder->journal()->getFileRecord(uploaded->_file, &record));
        // The record has to survive, so that a later run still knows the file and can try the
        // deletion again.
        QVERIFY(record.isValid());
        QVERIFY(!serverFolder(fileId).value(QStringLiteral("locked")).toBool());
        QCOMPARE(entryFor(name, QStringLiteral("keep.txt")).encryptedFilename, uploaded->_encryptedFileName.section(QLatin1Char('/'), -1));
    }

    // Deleting a top-level encrypted folder: children whose DELETE fails keep
    // their records, and a child without an encrypted name never turns into
    // a DELETE of the sync root.
    void rootFolderDeleteKeepsUnconfirmedRecords()
    {
        const auto name = QStringLiteral("Vault%1").arg(++_count);
        const auto fileId = encryptedFolder(name);
        QVERIFY(!fileId.isEmpty());
        const auto good = upload(name + QStringLiteral("/good.txt"), "good");
        const auto bad = upload(name + QStringLiteral("/bad.txt"), "bad");
        QCOMPARE(good->_status, SyncFileItem::Success);
        QCOMPARE(bad->_status, SyncFileItem::Success);
        SyncJournalFileRecord orphan;
        // A child known to the journal alone: it is marked as encrypted but has no encrypted name,
        // so no server path can be formed for it.
        orphan._path = (name + QStringLiteral("/orphan.txt")).toUtf8();
        orphan._type = DorvEnums::ItemTypeFile;
        orphan._fileId = "999999";
        orphan._etag = "e";
        orphan._modtime = oldModtime;
        orphan._e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0;
        QVERIFY(_folder->journal()->setFileRecord(orphan));

        // The random name occurs in the path of this one child, so the DELETE of the other child
        // goes through.
        QVERIFY(_server.addFault({{QStringLiteral("method"), QStringLiteral("DELETE")},
                    {QStringLiteral("path"), bad->_encryptedFileName.section(QLatin1Char('/'), -1)}, {QStringLiteral("status"), 500},
                    {QStringLiteral("times"), 0}})
            >= 0);
        const auto since = lastLogSeq(_server);
        auto removal = makeItem(name, DorvEnums::DORV_INSTRUCTION_REMOVE, DorvEnums::ItemTypeDirectory, SyncFileItem::Up);
        // Status and file id mark the item as an encrypted folder, so that its children are
        // deleted under the folder's lock. A top-level vault keeps its plain name, which is why no
        // encrypted name is set.
        removal->_encryptionStatus = EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0;
        removal->_fileId = fileId;
        QCOMPARE(_folder->run({removal}), SyncFileItem::NormalError);
        _server.clearFaults();

        // The filter has no slash at its end, so a DELETE of "/files/alice" itself would be listed
        // and fail the check below. Each DELETE has to name something inside the vault, which also
        // rules out one for the vault while a child is left.
        for (const auto &entry : loggedRequests(_server, QStringLiteral("/files/alice"), since)) {
            const auto object = entry.toObject();
            if (object.value(QStringLiteral("method")).toString() == QLatin1String("DELETE")) {
                QVERIFY2(object.value(QStringLiteral("path")).toString().contains(name + QLatin1Char('/')),
                    qPrintable(object.value(QStringLiteral("path")).toString()));
            }
        }
        SyncJournalFileRecord record;
        QVERIFY(_folder->journal()->getFileRecord(good->_file, &record));
        QVERIFY(!record.isValid());
        QVERIFY(serverNode(good->_encryptedFileName).isEmpty());
        QVERIFY(_folder->journal()->getFileRecord(bad->_file, &record));
        QVERIFY(record.isValid());
        QVERIFY(!serverNode(bad->_encryptedFileName).isEmpty());
        // The vault itself stays because one child could not be deleted; removing it would take
        // that child along while its record still stands.
        QVERIFY(!serverNode(name).isEmpty());
        QVERIFY(!serverFolder(fileId).value(QStringLiteral("locked")).toBool());
    }

    // Discovery meets random names on the server and has to turn them back into the plain names
    // from the metadata, while each item keeps the encrypted path for its download.
    void discoveryShowsDecryptedNames()
    {
        const auto name = QStringLiteral("Vault%1").arg(++_count);
        QVERIFY(!encryptedFolder(name).isEmpty());
        const auto first = upload(name + QStringLiteral("/report.txt"), "report");
        const auto second = upload(name + QStringLiteral("/photo.jpg"), "photo");
        QCOMPARE(first->_status, SyncFileItem::Success);
        QCOMPARE(second->_status, SyncFileItem::Success);

        // A fresh sync folder of the same account.
        DiscoveryHarness harness;
        harness.useServer(_server.url(), QStringLiteral("alice"), QStringLiteral("alice-password"));
        // The harness has an account of its own, so alice's keys must be set before the run, or
        // the metadata could not be decrypted.
        makeE2eReady(harness.account(), QStringLiteral("alice"));
        const auto result = harness.run();
        QVERIFY2(result.finished && result.fatalError.isEmpty(), qPrintable(result.fatalError));

        for (const auto &uploaded : {first, second}) {
            const auto item = result.item(uploaded->_file);
            QVERIFY2(item, qPrintable(result.describe()));
            // The harness starts with its own journal, which knows neither file, so both must come
            // up as new downloads.
            QCOMPARE(item->_instruction, DorvEnums::DORV_INSTRUCTION_NEW);
            QCOMPARE(item->_direction, SyncFileItem::Down);
            QCOMPARE(item->_encryptedFileName, uploaded->_encryptedFileName);
        }
        // The encrypted name must not appear as a file of its own beside the decrypted one.
        QVERIFY2(!result.item(first->_encryptedFileName), qPrintable(result.describe()));
    }

    // A lock an earlier run left behind is lifted, with roll-back, when the
    // next run starts.
    void leftoverLockIsLiftedAtTheStartOfARun()
    {
        const auto name = QStringLiteral("Vault%1").arg(++_count);
        const auto fileId = encryptedFolder(name);
        QVERIFY(!fileId.isEmpty());

        DiscoveryHarness harness;
        harness.useServer(_server.url(), QStringLiteral("alice"), QStringLiteral("alice-password"));
        makeE2eReady(harness.account(), QStringLiteral("alice"));
        harness.options._vfs = QSharedPointer<VfsOff>::create();
        // Opened by hand because the lock job writes its token into the journal before any sync
        // run has started.
        QVERIFY(harness.journal().open());
        {
            const auto e2e = harness.account()->e2e();
            // Runs the lock job on its own with no unlock after it, so the server holds the lock
            // and the journal the token, as after a run that was cut off.
            auto *lock = new LockEncryptFolderApiJob(harness.account(), fileId, e2e->certificateSha256Fingerprint(),
                &harness.journal(), e2e->getPublicKey());
            QSignalSpy locked(lock, &LockEncryptFolderApiJob::success);
            lock->start();
            QVERIFY(waitFor(locked));
        }
        QVERIFY(serverFolder(fileId).value(QStringLiteral("locked")).toBool());
        QCOMPARE(harness.journal().e2EeLockedFolders().size(), 1);

        // The engine gets the same journal, since the token recorded there is what lets it lift
        // the lock.
        SyncEngine engine(harness.account(), harness.localPath(), harness.options, harness.remotePath, &harness.journal());
        const auto since = lastLogSeq(_server);
        QSignalSpy finished(&engine, &SyncEngine::finished);
        // Queued, so that the run starts inside the wait below. QSignalSpy::wait() counts signals
        // that arrive while it waits and would miss one sent before.
        QMetaObject::invokeMethod(&engine, "startSync", Qt::QueuedConnection);
        QVERIFY(finished.wait(60000));

        QVERIFY(!serverFolder(fileId).value(QStringLiteral("locked")).toBool());
        QVERIFY(harness.journal().e2EeLockedFolders().isEmpty());
        // One unlock with `abort=true` is enough. Other lock requests for this folder may appear
        // in the log, but an ordinary unlock does not count as a roll-back.
        bool rolledBack = false;
        for (const auto &entry : loggedRequests(_server, QStringLiteral("lock/") + QString::fromLatin1(fileId), since)) {
            const auto object = entry.toObject();
            rolledBack = rolledBack
                || (object.value(QStringLiteral("method")).toString() == QLatin1String("DELETE")
                    && object.value(QStringLiteral("target")).toString().contains(QStringLiteral("abort=true")));
        }
        QVERIFY(rolledBack);
    }

    // The server has a file in the vault that the metadata does not list, so there is no key for
    // it. The download must fail with a message and must not write the raw content under the plain
    // name.
    void downloadWithoutEntryFails()
    {
        const auto name = QStringLiteral("Vault%1").arg(++_count);
        QVERIFY(!encryptedFolder(name).isEmpty());
        QVERIFY(_server.writeFile(QStringLiteral("alice"), name + QStringLiteral("/0123456789abcdef0123456789abcdef"), "junk"));
        auto item = makeItem(name + QStringLiteral("/unknown.txt"), DorvEnums::DORV_INSTRUCTION_NEW);
        item->_encryptedFileName = name + QStringLiteral("/0123456789abcdef0123456789abcdef");
        // The length of "junk", so that the size agrees with the server's file and the lack of an
        // entry is what fails.
        item->_size = 4;
        QCOMPARE(_folder->run({item}), SyncFileItem::NormalError);
        QVERIFY(item->_errorString.contains(QStringLiteral("encryption information is missing")));
        QVERIFY(!QFile::exists(_folder->path(name + QStringLiteral("/unknown.txt"))));
    }
};

QUILLMOOR_TEST_MAIN(TestEncryptedPropagation)
#include "tst_encryptedpropagation.moc"
