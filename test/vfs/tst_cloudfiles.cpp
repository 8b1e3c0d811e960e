/*
 * Runs the cloud-files emulation of the platform layer through registration, placeholder,
 * pin-state and transfer scenarios, mostly by way of CfApiWrapper. init() gives each test a fresh
 * temporary folder registered as a sync root, and cleanup() unregisters it. A transfer test
 * connects the root with testCallbacks, stores a lambda in fetchData under its mutex, issues a
 * request and waits; the service calls testFetchData off the main thread, the lambda answers,
 * usually through transfer(), and that ends the request. The lambdas refer to locals of their
 * test, so a test disconnects and clears fetchData before it ends.
 */
#include "logcapture.h"
#include "testutils.h"

#include "cfapicallbacks.h"
#include "cfapiwrapper.h"
#include "hydrationjob.h"
#include "platform/privatesocketdir.h"
#include "placeholdercreateinfo.h"
#include "platform/cloudfiles.h"
#include "platform/cloudfilesrequests.h"
#include "platform/nativefile.h"
#include "platform/registry.h"
#include "platform/useraccount.h"
#include "registryutility.h"
#include "account.h"
#include "syncfileitem.h"
#include "syncjournaldb.h"
#include "unprivileged.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace VRN;
namespace CloudFiles = Platform::CloudFiles;
using Test::LogCapture;

namespace {
// Parent key of the registrations in the local machine hive. Tests build full keys from it with
// syncRootKey() and also walk its children to see what was really written.
const QString syncRootManager = QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\SyncRootManager");
const QString provider = QStringLiteral("Quillmoor");

// Works in whole seconds, so the result compares equal to the second-based modtimes that the tests
// hand to the wrapper.
qint64 modtimeOf(const QString &path)
{
    return QFileInfo(path).lastModified().toSecsSinceEpoch();
}

// Bytes of the file that are on disk.
qint64 allocatedBytes(const QString &path)
{
    // st_blocks counts units of 512 bytes whatever the block size of the file system, so 8 blocks
    // are 4096 bytes. A sparse file gives far less than its size here, and a failed stat gives -1.
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? qint64(st.st_blocks) * 512 : -1;
}

// Fills in just the four fields these tests vary and leaves the rest at their defaults. The
// default file id is 12 bytes long, and testConvertAndUpdate() counts on that length.
SyncFileItem item(qint64 modtime, qint64 size, const QByteArray &fileId = "00000042ocid",
    DorvEnums::ItemType type = DorvEnums::ItemTypeFile)
{
    SyncFileItem result;
    result._modtime = modtime;
    result._size = size;
    result._fileId = fileId;
    result._type = type;
    return result;
}

// The provider side of the service for the transfer tests: what the data
// callback does is up to the test.
std::function<void(const CloudFiles::CallbackInfo *, const CloudFiles::CallbackParameters *)> fetchData;
// Guards fetchData, which the test thread replaces while threads of the service may be reading it.
std::mutex fetchDataMutex;

// Copies the handler under the lock and calls it after the lock is released. Holding the lock
// during the call would let one fetch run at a time, and testFetchesTakeTurns() needs 16 of them
// blocked inside the handler at once. With no handler set, the callback returns without answering
// the request.
void testFetchData(const CloudFiles::CallbackInfo *info, const CloudFiles::CallbackParameters *parameters)
{
    std::function<void(const CloudFiles::CallbackInfo *, const CloudFiles::CallbackParameters *)> handler;
    {
        std::lock_guard lock(fetchDataMutex);
        handler = fetchData;
    }
    if (handler) {
        handler(info, parameters);
    }
}

// Both kinds of request lead to the same function, so the handler a test installs must fit the
// request it issues. The CallbackNone entry ends the table.
const CloudFiles::CallbackRegistration testCallbacks[] = {
    { CloudFiles::CallbackFetchData, testFetchData },
    { CloudFiles::CallbackFetchPlaceholders, testFetchData },
    { CloudFiles::CallbackNone, nullptr },
};

// The name goes into three places, as QString, as wide string and in the remote info, and they
// have to agree. The relative path is passed separately and is not derived from the name.
// creationState keeps its initial value, so a test can see afterwards what the transfer made of
// the entry.
PlaceholderCreateInfo serverEntry(const QString &name, const QString &relativePath)
{
    PlaceholderCreateInfo entry;
    entry.name = name;
    entry.wideName = name.toStdWString();
    entry.relativePath = relativePath;
    entry.remoteInfo.name = name;
    entry.remoteInfo.fileId = "id-" + name.toUtf8();
    entry.remoteInfo.modtime = 1700000000;
    entry.remoteInfo.size = 10;
    return entry;
}

// The offset applies to the file and to the data alike, so callers pass the content of the whole
// file and not just the chunk: offset 4096 sends data from byte 4096 on. Returns what the service
// answers to this one call, which is not the result of the whole request.
CloudFiles::HResult transfer(const CloudFiles::CallbackInfo *info, const QByteArray &data, qint64 offset, qint64 length,
    CloudFiles::NtStatus status = CloudFiles::StatusSuccess)
{
    CloudFiles::OperationInfo operation;
    operation.type = CloudFiles::OperationTransferData;
    operation.connectionKey = info->connectionKey;
    operation.transferKey = info->transferKey;
    CloudFiles::OperationParameters parameters;
    parameters.transferData.completionStatus = status;
    // A null QByteArray has to be mapped by hand, because constData() on it returns a pointer to
    // an empty string and not a null pointer. Failure answers use this to send no buffer at all.
    parameters.transferData.buffer = data.isNull() ? nullptr : data.constData() + offset;
    parameters.transferData.offset = offset;
    parameters.transferData.length = length;
    return CloudFiles::execute(&operation, &parameters);
}
}

// The cloud-files stand-in of the platform layer, through the plug-in's
// wrapper where the plug-in uses it.
class TestCloudFiles : public QObject
{
    Q_OBJECT

private:
    // Holds the files behind both registry hives. It lives as long as the test object, while _root
    // is replaced before each test.
    QTemporaryDir _registry;
    std::unique_ptr<QTemporaryDir> _root;

    QString rootPath() const { return _root->path(); }
    // Takes relative names; QTemporaryDir::filePath() returns an empty string when given an
    // absolute path.
    QString path(const QString &relative) const { return _root->filePath(relative); }

    // Reduces the result to a bool for QVERIFY and logs the error text first, since the macro
    // would otherwise show just the failed expression. The defaults match what cleanup()
    // unregisters.
    bool registerRoot(const QString &root, const QString &account = QStringLiteral("alice@example.org"),
        const QString &alias = QStringLiteral("folder1"))
    {
        const auto result = CfApiWrapper::registerSyncRoot(root, provider, QStringLiteral("34.0.5"), alias,
            QStringLiteral("{0d2e6b53-9b4c-4a8e-b1d0-3f0d8b62b0a1}"), QStringLiteral("Quillmoor - alice"), account);
        if (!result) {
            qWarning() << result.error();
        }
        return bool(result);
    }

    QString syncRootKey(const QString &account, const QString &alias) const
    {
        // The key has the form provider!sid!account!alias. Nothing is escaped here, so it matches
        // the written key just for names without the separator. The four-argument arg() replaces
        // all the markers in one pass, so a percent sign inside a value is not taken for another
        // marker.
        return syncRootManager + QStringLiteral("\\%1!%2!%3!%4").arg(provider, Platform::UserAccount::currentUserSid(), account, alias);
    }

    // A full file that is a placeholder in sync.
    void makeFullPlaceholder(const QString &relative, const QByteArray &content)
    {
        // A failing QVERIFY leaves this helper and not the test that called it: the test is marked
        // as failed, but its body goes on.
        QVERIFY(Test::writeFile(path(relative), content));
        const auto converted = CfApiWrapper::convertToPlaceholder(path(relative), item(1700000000, content.size()));
        // The message may be evaluated even when the check holds, so error() is asked for only
        // when there is an error.
        QVERIFY2(converted, qPrintable(converted ? QString() : converted.error()));
    }

    // A folder the sync made: created, then a placeholder.
    void makeFolderPlaceholder(const QString &relative)
    {
        // The folder has to exist first, because the conversion works on something already on
        // disk. Its size is passed as 0, as a folder has no content of its own.
        QVERIFY(QDir().mkpath(path(relative)));
        const auto converted = CfApiWrapper::convertToPlaceholder(path(relative),
            item(1700000000, 0, "dirid", DorvEnums::ItemTypeDirectory));
        QVERIFY2(converted, qPrintable(converted ? QString() : converted.error()));
    }

private slots:
    // Runs once, before the first init(). The hives must be redirected before anything is
    // registered, so that the keys land in files of the temporary folder; machine and user hive
    // get separate files.
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        Platform::Registry::setHiveFile(Platform::Registry::LocalMachine, _registry.filePath(QStringLiteral("machine.ini")));
        Platform::Registry::setHiveFile(Platform::Registry::CurrentUser, _registry.filePath(QStringLiteral("user.ini")));
    }

    void init()
    {
        _root = std::make_unique<QTemporaryDir>();
        // Comes before the registration, so that an error injected by an earlier test and never
        // used up cannot hit a call of the next one.
        CloudFiles::Testing::clearInjectedErrors();
        QVERIFY(registerRoot(rootPath()));
    }

    // Runs after failed tests too, so the result of unregistering is not checked. The observer has
    // to go because testTransferRules() leaves one installed that refers to its own locals.
    void cleanup()
    {
        CfApiWrapper::unregisterSyncRoot(rootPath(), provider, QStringLiteral("alice@example.org"));
        CloudFiles::Testing::setExecuteObserver({});
    }

    // --- Sync roots --------------------------------------------------------

    void testRegistrationEntries()
    {
        const QString key = syncRootKey(QStringLiteral("alice@example.org"), QStringLiteral("folder1"));
        QCOMPARE(Utility::registryGetKeyValue(Utility::HKEY_LOCAL_MACHINE, key, QStringLiteral("Flags")).toInt(), 34);
        QCOMPARE(Utility::registryGetKeyValue(Utility::HKEY_LOCAL_MACHINE, key, QStringLiteral("DisplayNameResource")).toString(),
            QStringLiteral("Quillmoor - alice"));
        // The subkey maps the SID of the user to the folder, which is how the path of a root can
        // be found from its registration.
        QCOMPARE(Utility::registryGetKeyValue(Utility::HKEY_LOCAL_MACHINE, key + QStringLiteral("\\UserSyncRoots\\"),
                     Platform::UserAccount::currentUserSid())
                     .toString(),
            rootPath());
        QCOMPARE(Utility::registryGetKeyValue(Utility::HKEY_LOCAL_MACHINE, key, QStringLiteral("ThumbnailProvider")).toString(),
            QStringLiteral("{6FF9B5B6-389F-444A-9FDD-A286C36EA079}"));

        // Registering again updates the registration.
        QVERIFY(registerRoot(rootPath()));
        QVERIFY(CfApiWrapper::isAnySyncRoot(provider, QStringLiteral("alice@example.org")));

        // A registered root is a placeholder folder with a pin state.
        QVERIFY(CfApiWrapper::findPlaceholderInfo(rootPath()));

        // Sync roots do not nest.
        QVERIFY(QDir().mkpath(path(QStringLiteral("inner"))));
        // The new folder lies inside the root that init() registered, so the platform refuses it.
        // A different account is used so that the entries left by the failed call can be told
        // apart from those of the outer root.
        QVERIFY(!CfApiWrapper::registerSyncRoot(path(QStringLiteral("inner")), provider, QString(), QStringLiteral("x"), QString(),
            QString(), QStringLiteral("bob@example.org")));
        // Its registry entries stay until it is unregistered.
        QVERIFY(CfApiWrapper::isAnySyncRoot(provider, QStringLiteral("bob@example.org")));
        // Removes the registry entries although the platform never took this folder as a root.
        // Without this call the entries would outlive the test, as cleanup() unregisters just the
        // first account.
        CfApiWrapper::unregisterSyncRoot(path(QStringLiteral("inner")), provider, QStringLiteral("bob@example.org"));
        QVERIFY(!CfApiWrapper::isAnySyncRoot(provider, QStringLiteral("bob@example.org")));
    }

    // Sets up three roots, two of one account and one of an account whose name is a single
    // character longer, then removes them one by one. At each step isAnySyncRoot() must follow the
    // exact account and not a shared prefix.
    void testSyncRootsOfAccounts()
    {
        QTemporaryDir second;
        QTemporaryDir other;
        QVERIFY(registerRoot(second.path(), QStringLiteral("alice@example.org"), QStringLiteral("folder2")));
        QVERIFY(registerRoot(other.path(), QStringLiteral("alice@example.orgx"), QStringLiteral("folder1")));

        QVERIFY(CfApiWrapper::unregisterSyncRoot(rootPath(), provider, QStringLiteral("alice@example.org")));
        // The account still has folder2, so removing folder1 must not make it look unregistered.
        QVERIFY(CfApiWrapper::isAnySyncRoot(provider, QStringLiteral("alice@example.org")));
        // The longer account name shares the prefix but keeps its entry.
        QVERIFY(Utility::registryKeyExists(Utility::HKEY_LOCAL_MACHINE, syncRootKey(QStringLiteral("alice@example.orgx"), "folder1")));

        QVERIFY(CfApiWrapper::unregisterSyncRoot(second.path(), provider, QStringLiteral("alice@example.org")));
        QVERIFY(!CfApiWrapper::isAnySyncRoot(provider, QStringLiteral("alice@example.org")));
        QVERIFY(CfApiWrapper::isAnySyncRoot(provider, QStringLiteral("alice@example.orgx")));
        // An empty account asks about the provider as a whole. It is true here because the longer
        // account is still registered, and turns false once that one is gone too.
        QVERIFY(CfApiWrapper::isAnySyncRoot(provider, QString()));

        QVERIFY(CfApiWrapper::unregisterSyncRoot(other.path(), provider, QStringLiteral("alice@example.orgx")));
        QVERIFY(!CfApiWrapper::isAnySyncRoot(provider, QString()));
        // Restores the registration that init() made, so that cleanup() finds the state it
        // expects.
        QVERIFY(registerRoot(rootPath()));
    }

    // The last column says whether registry entries are expected. The separator can be escaped and
    // is written; characters or names that would lead to a different key make the wrapper write no
    // entry.
    void testNamesThatWouldChangeTheKey_data()
    {
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("alias");
        QTest::addColumn<bool>("written");
        QTest::newRow("separator escaped") << "a!b@example.org" << "f!1" << true;
        QTest::newRow("backslash") << "DOMAIN\\alice" << "f" << false;
        QTest::newRow("slash") << "alice" << "a/b" << false;
        QTest::newRow("parent") << "alice" << ".." << false;
    }
    void testNamesThatWouldChangeTheKey()
    {
        QFETCH(QString, account);
        QFETCH(QString, alias);
        QFETCH(bool, written);
        QTemporaryDir root;
        // Has to exist before the registration, as the warning checked further down is logged
        // during that call.
        LogCapture log;
        // The platform registration goes on either way.
        QVERIFY(registerRoot(root.path(), account, alias));
        QStringList keys;
        Utility::registryWalkSubKeys(Utility::HKEY_LOCAL_MACHINE, syncRootManager, [&](Utility::HKEY, const QString &name) {
            keys.append(name);
        });
        // Counts keys that show traces of the special names. The key of the root from init() has
        // none of them and is not counted. The first row has a separator in both account and
        // alias, yet it yields one key and so a count of 1; the other rows must leave 0.
        const auto mine = std::count_if(keys.cbegin(), keys.cend(), [](const QString &key) {
            return key.contains(QLatin1String("%21")) || key.contains(QLatin1Char('\\')) || key.contains(QLatin1Char('/'))
                || key.endsWith(QLatin1String("!.."));
        });
        QCOMPARE(mine, written ? 1 : 0);
        // In the rows with account "alice" this also checks for an exact match: the root from
        // init() belongs to a longer account name that begins the same way, and it must not be
        // found.
        QCOMPARE(CfApiWrapper::isAnySyncRoot(provider, account), written);
        if (written) {
            // "a!b" cannot pose as account "a" with alias "b...".
            QVERIFY(!CfApiWrapper::isAnySyncRoot(provider, QStringLiteral("a")));
            QVERIFY(CfApiWrapper::isAnySyncRoot(provider, account));
        } else {
            QVERIFY(log.contains(QtWarningMsg, "Failed to create the registry key for path:"));
        }
        // Succeeds in the rows without registry entries as well, since the platform registration
        // was made in each row.
        QVERIFY(CfApiWrapper::unregisterSyncRoot(root.path(), provider, account));
        QVERIFY(!CfApiWrapper::isAnySyncRoot(provider, account));
    }

    // --- Placeholders ------------------------------------------------------

    void testCreatePlaceholder()
    {
        // A modification time of 0 counts as invalid: the call fails and leaves no file behind.
        // The next call uses 1, the smallest positive time, and is accepted.
        QVERIFY(!CfApiWrapper::createPlaceholderInfo(path("zero"), 0, 10, "id"));
        QVERIFY(!QFileInfo::exists(path("zero")));

        const auto created = CfApiWrapper::createPlaceholderInfo(path("a.bin"), 1, 100000, "00000001ocid");
        QVERIFY2(created, qPrintable(created ? QString() : created.error()));
        QCOMPARE(QFileInfo(path("a.bin")).size(), qint64(100000));
        QCOMPARE(modtimeOf(path("a.bin")), qint64(1));
        QVERIFY(CfApiWrapper::isSparseFile(path("a.bin")));
        // The file reports its full 100000 bytes while at most one block of 4096 is used on disk,
        // so no content has been stored.
        QVERIFY(allocatedBytes(path("a.bin")) <= 4096);
        QVERIFY(CfApiWrapper::isPlaceHolderInSync(path("a.bin")));
        const auto info = CfApiWrapper::findPlaceholderInfo(path("a.bin"));
        QVERIFY(info);
        // A new placeholder has no pin state of its own and reports Inherited, unless its folder
        // has one to pass on, as shown below.
        QCOMPARE(*info.pinState(), PinState::Inherited);
        // The identity is a block of bytes with a length, so it is compared by length and not as a
        // terminated string. Created placeholders carry the 12 bytes of the id as given, unlike
        // converted files, which testConvertAndUpdate() checks.
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(info->fileIdentity), int(info->fileIdentityLength)), QByteArray("00000001ocid"));

        // Below a folder pinned online-only, new placeholders are online-only.
        makeFolderPlaceholder(QStringLiteral("dir"));
        // Set without recursion and before the file exists, so the state of dir/b can come only
        // from its creation below this folder.
        QVERIFY(CfApiWrapper::setPinState(path("dir"), PinState::OnlineOnly, CfApiWrapper::NoRecurse));
        QVERIFY(CfApiWrapper::createPlaceholderInfo(path("dir/b"), 1700000000, 10, "bid"));
        QCOMPARE(*CfApiWrapper::findPlaceholderInfo(path("dir/b")).pinState(), PinState::OnlineOnly);

        // An existing name is never overwritten.
        QVERIFY(Test::writeFile(path("taken"), "user data"));
        QVERIFY(!CfApiWrapper::createPlaceholderInfo(path("taken"), 1700000000, 10, "id"));
        QCOMPARE(Test::readFile(path("taken")), QByteArray("user data"));

        // Outside a sync root there are no placeholders.
        QTemporaryDir elsewhere;
        QVERIFY(!CfApiWrapper::createPlaceholderInfo(elsewhere.filePath("x"), 1700000000, 10, "id"));
    }

    void testCreatePlaceholderBatch()
    {
        QList<CfApiWrapper::PlaceholdersInfo> entries;
        for (int i = 0; i < 5; ++i) {
            const QString name = QStringLiteral("f%1").arg(i);
            // Entry 2 gets the invalid time 0; the others get 1700000000 + i and size 10 * i, so
            // f4 ends with time 1700000004 and 40 bytes.
            entries.append({ QFileInfo(path(name)), name, name.toStdWString(), "id" + name.toUtf8(), i == 2 ? 0 : 1700000000 + i, 10 * i });
        }
        LogCapture log;
        // One bad entry does not fail the batch: it is skipped with a warning and the entries
        // after it are still created.
        QVERIFY(CfApiWrapper::createPlaceholdersInfo(rootPath(), entries));
        QVERIFY(log.contains(QtWarningMsg, QStringList { "Skip invalid modtime file: ", "f2" }));
        QVERIFY(!QFileInfo::exists(path("f2")));
        QCOMPARE(QFileInfo(path("f4")).size(), qint64(40));
        QCOMPARE(modtimeOf(path("f4")), qint64(1700000004));
        QVERIFY(CfApiWrapper::isSparseFile(path("f4")));
    }

    void testConvertAndUpdate()
    {
        const QByteArray content(5000, 'c');
        makeFullPlaceholder(QStringLiteral("full.txt"), content);
        // Conversion adds the placeholder information and keeps the content, so the file must not
        // turn sparse.
        QVERIFY(!CfApiWrapper::isSparseFile(path("full.txt")));
        QCOMPARE(Test::readFile(path("full.txt")), content);
        // A converted file carries its identity as text.
        const auto info = CfApiWrapper::findPlaceholderInfo(path("full.txt"));
        // The id has 12 characters; at two bytes each plus two more this makes 26 bytes, not the
        // 12 that a placeholder created from the same id would have.
        QCOMPARE(info->fileIdentityLength, quint32(2 * 12 + 2));

        // The pin state of the file it replaces is taken over.
        QVERIFY(CfApiWrapper::setPinState(path("full.txt"), PinState::AlwaysLocal, CfApiWrapper::NoRecurse));
        QVERIFY(Test::writeFile(path("new.txt"), content));
        // The third argument names the file whose pin state is copied. The new file never had one,
        // so AlwaysLocal can only come from full.txt.
        QVERIFY(CfApiWrapper::convertToPlaceholder(path("new.txt"), item(1700000000, content.size()), path("full.txt")));
        QCOMPARE(*CfApiWrapper::findPlaceholderInfo(path("new.txt")).pinState(), PinState::AlwaysLocal);

        // Uses an older time than before, so the check sees the update itself. The pin state is no
        // part of the update and has to survive it.
        const auto updated = CfApiWrapper::updatePlaceholderInfo(path("full.txt"), item(1600000000, content.size()));
        QVERIFY2(updated, qPrintable(updated ? QString() : updated.error()));
        QCOMPARE(modtimeOf(path("full.txt")), qint64(1600000000));
        QCOMPARE(*CfApiWrapper::findPlaceholderInfo(path("full.txt")).pinState(), PinState::AlwaysLocal);

        QCOMPARE(CfApiWrapper::updatePlaceholderInfo(path("full.txt"), item(0, content.size())).error(),
            QStringLiteral("Could not update metadata due to invalid modification time for %1: 0").arg(path("full.txt")));
        QVERIFY(Test::writeFile(path("plain.txt"), "plain"));
        // The file exists but was never converted. An update does not turn it into a placeholder
        // on the way.
        QCOMPARE(CfApiWrapper::updatePlaceholderInfo(path("plain.txt"), item(1700000000, 5)).error(),
            QStringLiteral("Can't update non existing placeholder info"));

        // A size that is not the content's is refused, and the content stays.
        QVERIFY(!CfApiWrapper::updatePlaceholderInfo(path("full.txt"), item(1600000000, 10)));
        QCOMPARE(Test::readFile(path("full.txt")), content);

        // A refused update is an error, never success.
        CloudFiles::Testing::injectError(CloudFiles::Testing::Operation::UpdatePlaceholder, CloudFiles::AccessDenied);
        // Time and size are the values the service accepted further up, so the failure comes from
        // the injected error alone.
        const auto refused = CfApiWrapper::updatePlaceholderMarkInSync(path("full.txt"), item(1600000000, content.size()));
        QVERIFY(!refused);
        QCOMPARE(refused.error(), QStringLiteral("Couldn't update placeholder info"));
    }

    void testDehydrate()
    {
        const QByteArray content(70000, 'd');
        makeFullPlaceholder(QStringLiteral("full.bin"), content);
        // Pinned as always local on purpose: dehydrating replaces that state with OnlineOnly.
        // Otherwise the file would have no content and still be marked as one to keep on the disk.
        QVERIFY(CfApiWrapper::setPinState(path("full.bin"), PinState::AlwaysLocal, CfApiWrapper::NoRecurse));

        const auto result = CfApiWrapper::dehydratePlaceholder(path("full.bin"), 1700000000, content.size(), "00000042ocid");
        QVERIFY2(result, qPrintable(result ? QString() : result.error()));
        QVERIFY(CfApiWrapper::isSparseFile(path("full.bin")));
        QCOMPARE(*CfApiWrapper::findPlaceholderInfo(path("full.bin")).pinState(), PinState::OnlineOnly);
        QCOMPARE(QFileInfo(path("full.bin")).size(), qint64(content.size()));
        // Reading the file directly does not fetch anything. The range without data reads as zero
        // bytes, 70000 of them, and the size stays as it was.
        QCOMPARE(Test::readFile(path("full.bin")), QByteArray(content.size(), '\0'));
        // Only the block of the extended attributes may stay.
        QVERIFY(allocatedBytes(path("full.bin")) <= 4096);

        // A plain file becomes a dehydrated placeholder at once.
        QVERIFY(Test::writeFile(path("plain.bin"), content));
        QVERIFY(CfApiWrapper::dehydratePlaceholder(path("plain.bin"), 1700000000, content.size(), "id"));
        QVERIFY(CfApiWrapper::isSparseFile(path("plain.bin")));

        // The invalid time 0 is refused here just as it is for creating and updating.
        QVERIFY(!CfApiWrapper::dehydratePlaceholder(path("plain.bin"), 0, content.size(), "id"));
    }

    void testDehydrateKeepsFilesInUse()
    {
        const QByteArray content(9000, 'u');
        makeFullPlaceholder(QStringLiteral("busy.bin"), content);
        const int fd = Platform::NativeFile::open(path("busy.bin"), Platform::NativeFile::Access::ReadWrite);
        QVERIFY(fd >= 0);
        // The lock is taken by this same process through its own descriptor, so dehydrating has to
        // respect it even between two descriptors of one process. If it did not, the content would
        // be dropped under a program still using the file.
        QVERIFY(Platform::NativeFile::lockWholeFile(fd, Platform::NativeFile::Access::ReadWrite));
        QVERIFY(!CfApiWrapper::dehydratePlaceholder(path("busy.bin"), 1700000000, content.size(), "id"));
        ::close(fd);
        QCOMPARE(Test::readFile(path("busy.bin")), content);
        QVERIFY(!CfApiWrapper::isSparseFile(path("busy.bin")));
    }

    void testHashPathMessage()
    {
        QVERIFY(QDir().mkpath(path("#tags")));
        QVERIFY(Test::writeFile(path("#tags/x"), "x"));
        QVERIFY(Test::writeFile(path("a#b"), "x"));
        // The count of 2 makes both conversions below fail with the same code. The messages differ
        // only by path: a name in the sync root that begins with '#' gets the special text, while
        // one with '#' in the middle gets the general one.
        CloudFiles::Testing::injectError(CloudFiles::Testing::Operation::ConvertToPlaceholder, CloudFiles::InvalidRequest, 2);
        QCOMPARE(CfApiWrapper::convertToPlaceholder(path("#tags/x"), item(1700000000, 1)).error(),
            QStringLiteral("Couldn't convert to placeholder: Paths beginning with '#' character are not supported in VFS mode."));
        QCOMPARE(CfApiWrapper::convertToPlaceholder(path("a#b"), item(1700000000, 1)).error(), QStringLiteral("Couldn't convert to placeholder"));
    }

    void testPinStates()
    {
        makeFolderPlaceholder(QStringLiteral("dir"));
        QVERIFY(CfApiWrapper::createPlaceholderInfo(path("dir/a"), 1700000000, 5, "a"));
        // A plain folder between placeholders: dir/plain/b is a placeholder, its parent is not.
        QVERIFY(QDir().mkpath(path("dir/plain")));
        QVERIFY(CfApiWrapper::createPlaceholderInfo(path("dir/plain/b"), 1700000000, 5, "b"));

        // The recursion has to pass through the plain folder to reach dir/plain/b, even though
        // that folder has no pin state to set.
        QVERIFY(CfApiWrapper::setPinState(path("dir"), PinState::AlwaysLocal, CfApiWrapper::Recurse));
        for (const auto &file : { "dir", "dir/a", "dir/plain/b" }) {
            QCOMPARE(*CfApiWrapper::findPlaceholderInfo(path(file)).pinState(), PinState::AlwaysLocal);
        }
        // ChildrenOnly leaves the folder itself alone, so dir stays AlwaysLocal while dir/a
        // changes to OnlineOnly.
        QVERIFY(CfApiWrapper::setPinState(path("dir"), PinState::OnlineOnly, CfApiWrapper::ChildrenOnly));
        QCOMPARE(*CfApiWrapper::findPlaceholderInfo(path("dir")).pinState(), PinState::AlwaysLocal);
        QCOMPARE(*CfApiWrapper::findPlaceholderInfo(path("dir/a")).pinState(), PinState::OnlineOnly);
        // Passing through the folder twice must not have made a placeholder of it.
        QVERIFY(!CfApiWrapper::findPlaceholderInfo(path("dir/plain")));

        LogCapture log;
        QCOMPARE(CfApiWrapper::setPinState(path("missing"), PinState::OnlineOnly, CfApiWrapper::NoRecurse).error(),
            QStringLiteral("Couldn't set pin state"));
        QVERIFY(log.contains(QtWarningMsg, "does not exist"));
    }

    void testInformationThatDoesNotFit()
    {
        LogCapture log;
        // An identity of 600 bytes can be stored, but reading it back through the wrapper fails
        // with a warning. The placeholder then looks as if it had no information, and callers must
        // be ready for that.
        QVERIFY(CfApiWrapper::createPlaceholderInfo(path("long"), 1700000000, 5, QByteArray(600, 'i')));
        QVERIFY(!CfApiWrapper::findPlaceholderInfo(path("long")));
        QVERIFY(log.contains(QtWarningMsg, "Failed to retrieve placeholder info:"));
        QVERIFY(!CfApiWrapper::findPlaceholderInfo(path("missing")));
        // Answers true for a path with nothing to read, so this result alone does not show that a
        // placeholder exists.
        QVERIFY(CfApiWrapper::isPlaceHolderInSync(path("missing")));
        // Attributes that cannot be read are no sparse file.
        QVERIFY(!CfApiWrapper::isSparseFile(path("missing")));
        QVERIFY(!CfApiWrapper::handleForPath(QString()));
        QVERIFY(log.contains(QtWarningMsg, "empty path"));
    }

    // --- Transfers -----------------------------------------------------------

    void testTransferRules()
    {
        // 10000 bytes are two pages of 4096 and a rest of 1808, so the test covers whole pages as
        // well as a short end.
        QVERIFY(CfApiWrapper::createPlaceholderInfo(path("data.bin"), 1700000000, 10000, "id"));
        CloudFiles::ConnectionKey key = 0;
        QCOMPARE(CloudFiles::connectSyncRoot(rootPath(), testCallbacks, this, CloudFiles::ConnectRequireProcessInfo, &key), CloudFiles::Success);
        // The refused second connection must leave the key as it was, because the rest of the test
        // goes on using it.
        QCOMPARE(CloudFiles::connectSyncRoot(rootPath(), testCallbacks, this, 0, &key), CloudFiles::AlreadyConnected);

        QList<CloudFiles::Testing::ExecuteRecord> records;
        std::mutex recordsMutex;
        // The lock is needed because the observer is called from the thread that executes the
        // operation, which is not the test's own.
        CloudFiles::Testing::setExecuteObserver([&](const CloudFiles::Testing::ExecuteRecord &record) {
            std::lock_guard lock(recordsMutex);
            records.append(record);
        });

        // Uses this source file as content, cut or padded to 10000 bytes. Its pages differ from
        // each other, so a chunk written to the wrong place would show in the comparison.
        const QByteArray content = Test::readFile(QStringLiteral(__FILE__)).left(10000).leftJustified(10000, 'z');
        QList<CloudFiles::HResult> results;
        bool onServiceThread = false;
        {
            std::lock_guard lock(fetchDataMutex);
            fetchData = [&](const CloudFiles::CallbackInfo *info, const CloudFiles::CallbackParameters *) {
                onServiceThread = QThread::currentThread() != QCoreApplication::instance()->thread();
                // Offsets have to be multiples of 4096, which 100 is not. The second call would
                // end at 12288, past the 10000 bytes of the file. In the last one 8192 + 1808 is
                // exactly 10000, and a length off the page size is accepted there because it ends
                // the file.
                results.append(transfer(info, content, 100, 4096)); // not on a page
                results.append(transfer(info, content, 8192, 4096)); // past the end
                results.append(transfer(info, content, 0, 4096));
                results.append(transfer(info, content, 4096, 4096));
                results.append(transfer(info, content, 8192, 1808)); // the end of the file
            };
        }
        // Poses as some other process. The test's own process id is used further down, where it
        // has to make a difference.
        CloudFiles::Requester requester;
        requester.processId = 4242;
        auto request = CloudFiles::requestData(path("data.bin"), requester);
        // The handler changes results and onServiceThread without a lock, so they are read only
        // after the request is done.
        QVERIFY(request->wait(10000));
        // The two refused calls do not spoil the request: it succeeds once valid transfers have
        // covered the whole file.
        QCOMPARE(request->result(), CloudFiles::Success);
        QVERIFY(onServiceThread);
        QCOMPARE(results,
            (QList<CloudFiles::HResult> { CloudFiles::InvalidRequest, CloudFiles::InvalidRequest, CloudFiles::Success, CloudFiles::Success,
                CloudFiles::Success }));
        QCOMPARE(Test::readFile(path("data.bin")), content);
        QVERIFY(!CfApiWrapper::isSparseFile(path("data.bin")));
        // The observer sees the refused calls too, hence five records and not three.
        QCOMPARE(records.size(), 5);

        // A failure answer fails the request; the file stays a placeholder.
        QVERIFY(CfApiWrapper::createPlaceholderInfo(path("fail.bin"), 1700000000, 5000, "id"));
        {
            std::lock_guard lock(fetchDataMutex);
            // The first page is delivered before the failure is reported. With 4096 of 5000 bytes
            // written the file must still count as a placeholder and not as complete.
            fetchData = [&](const CloudFiles::CallbackInfo *info, const CloudFiles::CallbackParameters *) {
                transfer(info, content, 0, 4096);
                transfer(info, QByteArray(), 0, 5000, CloudFiles::StatusUnsuccessful);
            };
        }
        request = CloudFiles::requestData(path("fail.bin"), requester);
        QVERIFY(request->wait(10000));
        QCOMPARE(request->result(), CloudFiles::Unsuccessful);
        QVERIFY(CfApiWrapper::isSparseFile(path("fail.bin")));

        // An injected failure of the service reaches the provider.
        CloudFiles::Testing::injectError(CloudFiles::Testing::Operation::Execute, CloudFiles::Failure);
        {
            std::lock_guard lock(fetchDataMutex);
            fetchData = [&](const CloudFiles::CallbackInfo *info, const CloudFiles::CallbackParameters *) {
                // Replaces the list instead of adding to it, so just this one answer is compared.
                // The range covers the whole file and would be valid, which leaves the injected
                // error as the cause.
                results = { transfer(info, content, 0, 5000) };
            };
        }
        request = CloudFiles::requestData(path("fail.bin"), requester);
        QVERIFY(request->wait(10000));
        QCOMPARE(results, QList<CloudFiles::HResult> { CloudFiles::Failure });
        QCOMPARE(request->result(), CloudFiles::Unsuccessful);

        // A transfer key that names no request is refused.
        CloudFiles::CallbackInfo stale;
        stale.connectionKey = key;
        // The request is finished, so its key names nothing any more, although the connection key
        // is still valid.
        stale.transferKey = request->transferKey();
        QCOMPARE(transfer(&stale, content, 0, 4096), CloudFiles::InvalidRequest);

        // Requests from the provider's own process do not reach it when it
        // blocks its own implicit hydration.
        QCOMPARE(CloudFiles::disconnectSyncRoot(key), CloudFiles::Success);
        QCOMPARE(CloudFiles::connectSyncRoot(rootPath(), testCallbacks, this, CloudFiles::ConnectBlockSelfImplicitHydration, &key),
            CloudFiles::Success);
        requester.processId = quint32(::getpid());
        request = CloudFiles::requestData(path("fail.bin"), requester);
        // No wait() here: the refusal comes from requestData() itself, before a callback could
        // run.
        QVERIFY(request->isDone());
        QCOMPARE(request->result(), CloudFiles::AccessDenied);
        QCOMPARE(CloudFiles::disconnectSyncRoot(key), CloudFiles::Success);
        // The key is spent after the first disconnection, and using it again is reported as an
        // error.
        QCOMPARE(CloudFiles::disconnectSyncRoot(key), CloudFiles::InvalidArgument);

        // Without a connection nobody provides the data.
        request = CloudFiles::requestData(path("fail.bin"), requester);
        QCOMPARE(request->result(), CloudFiles::ProviderNotRunning);
        std::lock_guard lock(fetchDataMutex);
        // The last handler refers to locals that end with this function, so it must not stay
        // behind for another test.
        fetchData = nullptr;
    }

    // The content asked for goes to the file that was asked for, or
    // nowhere: two placeholders that swap names while the provider fetches
    // do not get each other's content.
    void testFetchKeepsToTheFileAskedFor()
    {
        // Both files have the same size, so a difference in size cannot give away the swap.
        QVERIFY(CfApiWrapper::createPlaceholderInfo(path("a.bin"), 1700000000, 4096, "id-a"));
        QVERIFY(CfApiWrapper::createPlaceholderInfo(path("b.bin"), 1700000000, 4096, "id-b"));
        CloudFiles::ConnectionKey key = 0;
        QCOMPARE(CloudFiles::connectSyncRoot(rootPath(), testCallbacks, this, 0, &key), CloudFiles::Success);
        const QByteArray content(4096, 'a');
        // Starts as Success so that the comparison below fails if the handler never ran.
        CloudFiles::HResult result = CloudFiles::Success;
        {
            std::lock_guard lock(fetchDataMutex);
            fetchData = [&](const CloudFiles::CallbackInfo *info, const CloudFiles::CallbackParameters *) {
                // Swaps the names by way of t.bin while the fetch is under way. If a rename fails,
                // the result becomes Failure and not the expected Unsuccessful, so a broken setup
                // cannot pass as a refused transfer.
                const bool swapped = QFile::rename(path("a.bin"), path("t.bin")) && QFile::rename(path("b.bin"), path("a.bin"))
                    && QFile::rename(path("t.bin"), path("b.bin"));
                result = swapped ? transfer(info, content, 0, 4096) : CloudFiles::Failure;
            };
        }
        CloudFiles::Requester requester;
        requester.processId = 4242;
        const auto request = CloudFiles::requestData(path("a.bin"), requester);
        QVERIFY(request->wait(10000));
        QCOMPARE(result, CloudFiles::Unsuccessful);
        QCOMPARE(request->result(), CloudFiles::Unsuccessful);
        for (const auto &name : { QStringLiteral("a.bin"), QStringLiteral("b.bin") }) {
            QVERIFY2(CfApiWrapper::isSparseFile(path(name)), qPrintable(name));
            // Not a single block may be used: neither the file that was asked for nor the one now
            // under its name has received anything.
            QCOMPARE(allocatedBytes(path(name)), 0);
        }
        QCOMPARE(CloudFiles::disconnectSyncRoot(key), CloudFiles::Success);
        std::lock_guard lock(fetchDataMutex);
        fetchData = nullptr;
    }

    // Many files asked for at once are served in turn: the provider runs a
    // bounded number of fetches, one cancelled while it waits never reaches
    // it, and a disconnection ends those that wait.
    void testFetchesTakeTurns()
    {
        // Four more than the service runs at once, so f0 to f15 start and f16 to f19 have to wait.
        constexpr int asked = 20;
        for (int i = 0; i < asked; ++i) {
            QVERIFY(CfApiWrapper::createPlaceholderInfo(path(QStringLiteral("f%1.bin").arg(i)), 1700000000, 4096, "id"));
        }
        CloudFiles::ConnectionKey key = 0;
        QCOMPARE(CloudFiles::connectSyncRoot(rootPath(), testCallbacks, this, CloudFiles::ConnectRequireProcessInfo, &key), CloudFiles::Success);

        std::mutex gate;
        std::condition_variable opened;
        bool open = false;
        std::atomic<int> running { 0 };
        std::atomic<int> mostRunning { 0 };
        std::atomic<int> served { 0 };
        const QByteArray content(4096, 'c');
        {
            std::lock_guard lock(fetchDataMutex);
            fetchData = [&](const CloudFiles::CallbackInfo *info, const CloudFiles::CallbackParameters *) {
                const int now = ++running;
                // Raises the maximum without a lock. When another thread changes the value first,
                // compare_exchange_weak() loads it into most and the loop checks again: with now
                // at 5 and most at 3 it stores 5, but if 6 got in first it stops.
                for (int most = mostRunning; now > most && !mostRunning.compare_exchange_weak(most, now);) {
                }
                ++served;
                {
                    std::unique_lock lock(gate);
                    // Keeps each fetch running until the test opens the gate. The limit of 30
                    // seconds lets the threads end even if the test fails before it does so.
                    opened.wait_for(lock, std::chrono::seconds(30), [&] { return open; });
                }
                transfer(info, content, 0, 4096);
                --running;
            };
        }
        CloudFiles::Requester requester;
        requester.processId = 4242;
        QList<CloudFiles::RequestPtr> requests;
        for (int i = 0; i < asked; ++i) {
            requests.append(CloudFiles::requestData(path(QStringLiteral("f%1.bin").arg(i)), requester));
        }
        // The service's bound on fetches that run at once.
        constexpr int bound = 16;
        QTRY_COMPARE_WITH_TIMEOUT(running.load(), bound, 10000);
        // The last one waits its turn; cancelled, it ends without the provider.
        CloudFiles::HResult seen = CloudFiles::Success;
        // Starts from Success, so the later comparison shows that the handler really ran, and that
        // it did so before cancelRequest() returned.
        requests.last()->whenDone([&](CloudFiles::HResult result) { seen = result; });
        CloudFiles::cancelRequest(requests.last()->transferKey(), requester);
        QVERIFY(requests.last()->isDone());
        QCOMPARE(requests.last()->result(), CloudFiles::RequestCanceled);
        QCOMPARE(seen, CloudFiles::RequestCanceled);

        // Those that run finish while the root goes (the disconnection
        // serves this thread's events while it waits for them); those that
        // wait end.
        QTimer::singleShot(0, this, [&] {
            std::lock_guard lock(gate);
            open = true;
            opened.notify_all();
        });
        QCOMPARE(CloudFiles::disconnectSyncRoot(key), CloudFiles::Success);
        // Leaves out the last request, which was cancelled above. Of the others 0 to 15 were
        // running and succeed, while 16 to 18 were waiting and end with ProviderNotRunning.
        for (int i = 0; i < asked - 1; ++i) {
            QVERIFY(requests.at(i)->wait(10000));
            QCOMPARE(requests.at(i)->result(), i < bound ? CloudFiles::Success : CloudFiles::ProviderNotRunning);
        }
        // Exactly 16 calls in total: the cancelled request and the three that waited never reached
        // the provider.
        QCOMPARE(served.load(), bound);
        QCOMPARE(mostRunning.load(), bound);
        QCOMPARE(Test::readFile(path(QStringLiteral("f0.bin"))), content);
        QVERIFY(CfApiWrapper::isSparseFile(path(QStringLiteral("f17.bin"))));
        std::lock_guard lock(fetchDataMutex);
        fetchData = nullptr;
    }

    void testPlaceholderTransferTakesOnlyNames()
    {
        QVERIFY(QDir().mkpath(path("list")));
        CloudFiles::ConnectionKey key = 0;
        QCOMPARE(CloudFiles::connectSyncRoot(rootPath(), testCallbacks, this, CloudFiles::ConnectRequireProcessInfo, &key), CloudFiles::Success);
        // The first two names cannot be plain entries of the folder: one means the parent, the
        // other contains a path separator of Windows. Only the third may be created.
        QList<PlaceholderCreateInfo> entries { serverEntry(QStringLiteral(".."), QStringLiteral("list/..")),
            serverEntry(QStringLiteral("a\\b"), QStringLiteral("list/a\\b")), serverEntry(QStringLiteral("ok"), QStringLiteral("list/ok")) };
        {
            std::lock_guard lock(fetchDataMutex);
            fetchData = [&](const CloudFiles::CallbackInfo *info, const CloudFiles::CallbackParameters *) {
                // Answers through the plug-in's own function, not through transfer(), because the
                // filtering of names is what is tested. Count and total are both passed as 3, and
                // the records below show what is left of them.
                cfApiSendPlaceholdersTransferInfo(info->connectionKey, info->transferKey, CloudFiles::StatusSuccess, entries, entries.size(),
                    entries.size());
            };
        }
        QList<CloudFiles::Testing::ExecuteRecord> records;
        std::mutex recordsMutex;
        CloudFiles::Testing::setExecuteObserver([&](const CloudFiles::Testing::ExecuteRecord &record) {
            std::lock_guard lock(recordsMutex);
            records.append(record);
        });
        CloudFiles::Requester requester;
        requester.processId = 4242;
        const auto request = CloudFiles::requestPlaceholders(path("list"), requester);
        QVERIFY(request->wait(10000));
        // Taken away before the records are read, as the lambda refers to locals of this test.
        CloudFiles::Testing::setExecuteObserver({});
        QCOMPARE(request->result(), CloudFiles::Success);
        // The total the system is told is what is handed over, refused names left out.
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.first().placeholderCount, 1u);
        QCOMPARE(records.first().placeholderTotalCount, qint64(1));
        // The entries are updated in place: 2 for the names that were left out and 1 for the one
        // that was created.
        QCOMPARE(entries.at(0).creationState, 2);
        QCOMPARE(entries.at(1).creationState, 2);
        QCOMPARE(entries.at(2).creationState, 1);
        QCOMPARE(QDir(path("list")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList { QStringLiteral("ok") });
        QVERIFY(CfApiWrapper::isSparseFile(path("list/ok")));
        QCOMPARE(CloudFiles::disconnectSyncRoot(key), CloudFiles::Success);
        std::lock_guard lock(fetchDataMutex);
        fetchData = nullptr;
    }

    void testHydrationChannelNames()
    {
        // Request ids are the transfer keys in hexadecimal.
        QCOMPARE(cfApiRequestId(255), QStringLiteral("ff"));
        // Transfer keys are signed, and the id keeps the sign in front of the digits. It is not
        // the unsigned form, which would be a long row of f's.
        QCOMPARE(cfApiRequestId(-255), QStringLiteral("-ff"));

        // The sockets live in a folder of this process that only the user can
        // enter, under a name nobody can guess.
        const QString folder = Platform::PrivateSocketDir::path();
        QVERIFY(!folder.isEmpty());
        // Both socket names come from the request id, so two requests with different ids cannot
        // share a socket. The suffix separates the cancellation channel from the data channel.
        QCOMPARE(HydrationJob::dataServerName(QStringLiteral("ff")), folder + QStringLiteral("/ff"));
        QCOMPARE(HydrationJob::cancellationServerName(QStringLiteral("ff")), folder + QStringLiteral("/ff:cancellation"));
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(folder).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0700));
        QCOMPARE(st.st_uid, ::geteuid());
        QVERIFY(QFileInfo(folder).fileName().startsWith(QLatin1String("quillmoor-")));
        // The X's are the template letters that get replaced when a temporary folder is created.
        // Finding them unchanged would mean that the name could be predicted.
        QVERIFY(QFileInfo(folder).fileName() != QLatin1String("quillmoor-XXXXXX"));
    }

    // The sockets' folder keeps other users out; should that fail, the job
    // still refuses a data connection of another user.
    void testHydrationRefusesAnotherUser()
    {
        // Only root can switch the child process to another user id, so the test is skipped
        // otherwise.
        if (!Test::runsAsRoot()) {
            QSKIP("Needs root to connect as another user");
        }
        // The order of declaration matters: job is destroyed before the journal it points to, and
        // the journal before the folder that holds its file.
        QTemporaryDir journalDir;
        SyncJournalDb journal(journalDir.filePath(QStringLiteral(".journal.db")));
        HydrationJob job;
        job.setAccount(Account::create());
        job.setJournal(&journal);
        job.setRemoteSyncRootPath(QStringLiteral("/sync/"));
        job.setLocalPath(rootPath() + QLatin1Char('/'));
        // The id decides the name of the socket, so dataServerName() must be called with the same
        // one below.
        job.setRequestId(QStringLiteral("abc1"));
        job.setFolderPath(QStringLiteral("f.bin"));
        job.setFileTotalSize(10);
        LogCapture log;
        job.start();
        QVERIFY(!job.isFinished());

        // Open the way for the test only: the socket reachable by all, through
        // its folder and the test's private runtime and home folders above it.
        const QString socket = HydrationJob::dataServerName(QStringLiteral("abc1"));
        QList<QPair<QByteArray, mode_t>> opened;
        // Restores the modes even when a check below returns early. It is set up before the first
        // change and reads the list when it runs, so it covers whatever has been opened by then.
        const auto closeAgain = qScopeGuard([&] {
            for (const auto &[folder, mode] : std::as_const(opened)) {
                ::chmod(folder.constData(), mode);
            }
        });
        const QString temp = QDir::tempPath() + QLatin1Char('/');
        // Walks up from the folder of the socket and stops below the temporary folder, because the
        // prefix ends in a slash. For /tmp/a/b/socket it visits /tmp/a/b and /tmp/a but not /tmp.
        for (auto folder = QFileInfo(socket).path(); folder.startsWith(temp); folder = QFileInfo(folder).path()) {
            const QByteArray name = QFile::encodeName(folder);
            struct stat info {};
            QCOMPARE(::stat(name.constData(), &info), 0);
            // Recorded before the mode is changed, so that the guard can undo it. Adding 0111
            // turns 0700 into 0711, which lets others pass through the folder but not list it.
            opened.append({ name, info.st_mode & 07777 });
            QCOMPARE(::chmod(name.constData(), (info.st_mode & 07777) | 0111), 0);
        }
        // With a socket outside the temporary folder nothing would have been opened, and the child
        // would fail for the wrong reason.
        QVERIFY(!opened.isEmpty());
        QCOMPARE(::chmod(QFile::encodeName(socket).constData(), 0777), 0);

        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        // The child leaves by _exit() only, so that it runs no destructors or exit handlers of the
        // parent's objects, the guard that restores the modes among them. The codes 3, 4 and 5
        // tell which step failed.
        if (child == 0) {
            // The user id has to change last: once it is given up, the process may no longer
            // change its groups.
            if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) {
                ::_exit(3);
            }
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address {};
            address.sun_family = AF_UNIX;
            // The address starts zeroed and at most one byte less than its size is copied, so the
            // path stays terminated.
            const QByteArray name = QFile::encodeName(socket);
            ::memcpy(address.sun_path, name.constData(), size_t(qMin<qsizetype>(name.size(), sizeof(address.sun_path) - 1)));
            if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
                ::_exit(4);
            }
            // The job hangs up without sending anything.
            pollfd wait { fd, POLLIN, 0 };
            char c = 0;
            // A read of 0 bytes means that the other side closed the connection; any data or an
            // error counts as failure. The poll ends after 20 seconds, before the parent's limit
            // of 30, so the child can report the failure itself.
            const bool hungUp = ::poll(&wait, 1, 20000) == 1 && ::read(fd, &c, 1) == 0;
            ::_exit(hungUp ? 0 : 5);
        }
        int status = -1;
        QElapsedTimer timer;
        timer.start();
        // Must not block: the job runs on the event loop of this thread, so a plain waitpid()
        // would keep it from noticing the connection that the child is waiting on.
        while (::waitpid(child, &status, WNOHANG) == 0 && !timer.hasExpired(30000)) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        // Ends and collects a child that hangs, so that no process is left over. The status then
        // shows a signal, and the check for a normal exit fails.
        if (timer.hasExpired(30000)) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
        }
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
        QVERIFY(log.contains(QtWarningMsg, QStringLiteral("Refusing a connection of another user")));
        // Refusing the stranger must not end the job, or another user could stop a hydration just
        // by connecting.
        QVERIFY(!job.isFinished());
        job.cancel();
        QVERIFY(job.isFinished());
    }

    void testStateOnDisk()
    {
        // What a later process finds: everything is in the file system.
        QVERIFY(CfApiWrapper::createPlaceholderInfo(path("kept.bin"), 1700000000, 4096, "keptid"));
        QVERIFY(CfApiWrapper::setPinState(path("kept.bin"), PinState::OnlineOnly, CfApiWrapper::NoRecurse));
        QProcess getfattr;
        // Despite the variable's name this runs Python, which lists the extended attributes. A
        // separate process is used so that nothing kept in this one's memory can answer for the
        // file.
        getfattr.start(QStringLiteral("python3"),
            { QStringLiteral("-c"), QStringLiteral("import os,sys; print(sorted(os.listxattr(sys.argv[1])))"), path("kept.bin") });
        QVERIFY(getfattr.waitForFinished());
        QVERIFY(getfattr.readAllStandardOutput().contains("user.quillmoor.cloudfiles.placeholder"));
        // The attributes are worked out from the file's state: sparse because it has no content,
        // unpinned because of OnlineOnly, and a reparse point because it is a placeholder.
        const quint32 attributes = CloudFiles::fileAttributes(path("kept.bin"));
        QVERIFY(attributes & CloudFiles::AttributeSparseFile);
        QVERIFY(attributes & CloudFiles::AttributeUnpinned);
        QVERIFY(attributes & CloudFiles::AttributeReparsePoint);
    }
};

// The class is declared in a source file and uses Q_OBJECT, so the output of moc has to be
// included after its definition.
QUILLMOOR_TEST_MAIN(TestCloudFiles)
#include "tst_cloudfiles.moc"
