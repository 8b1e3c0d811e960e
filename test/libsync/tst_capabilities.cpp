/*
 * Checks how the capabilities a server announces as JSON are turned into typed answers. One test
 * reads a recorded reply from the test data, one uses an empty map to fix the defaults, and the
 * others build small documents for single rules such as version comparison, fallbacks and MIME
 * filters. The JSON becomes a QVariantMap, a Capabilities object is made from it, and its
 * accessors are compared with expected values. The last test needs no JSON: it registers direct
 * editors and looks them up by MIME type.
 */
#include "capabilities.h"
#include "directeditor.h"

#include "testutils.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeDatabase>

using namespace VRN;

namespace {

// Text that does not parse, or whose top level is not an object, gives an empty map, so a typing
// error in a test's JSON behaves like a server that announces nothing.
QVariantMap fromJson(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object().toVariantMap();
}

// Unwraps ocs, data and capabilities from the recorded reply. A missing level yields an empty
// object and no error, so recordedDocument() checks isValid() before anything else.
QVariantMap recordedCapabilities()
{
    const auto reply = QJsonDocument::fromJson(Test::readFile(Test::sourceDir() + QStringLiteral("/test/libsync/data/capabilities.json")));
    return reply.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject()
        .value(QStringLiteral("capabilities")).toObject().toVariantMap();
}

}

class TestCapabilities : public QObject
{
    Q_OBJECT

private slots:
    void recordedDocument()
    {
        const Capabilities caps(recordedCapabilities());
        QVERIFY(caps.isValid());

        QVERIFY(caps.chunkingNg());
        QVERIFY(caps.chunkingParallelUploadDisabled());
        QVERIFY(caps.bulkUpload());
        // The codes keep the order of the document and are not sorted.
        QCOMPARE(caps.httpErrorCodesThatResetFailingChunkedUploads(), QList<int>({ 503, 500 }));
        QCOMPARE(caps.invalidFilenameRegex(), QStringLiteral("[\\\\/<>:\"|?*]"));
        // 100 MiB: 100 * 1024 * 1024 = 104857600.
        QCOMPARE(caps.maxChunkSize(), 104857600);
        QCOMPARE(caps.maxConcurrentChunkUploads(), 5);
        QCOMPARE(caps.blacklistedFiles(), QStringList({ ".htaccess" }));
        QCOMPARE(caps.forbiddenFilenames(), QStringList({ ".htaccess" }));
        QCOMPARE(caps.forbiddenFilenameBasenames(), QStringList({ "con", "prn", "aux" }));
        QCOMPARE(caps.forbiddenFilenameCharacters(), QStringList({ "<", ">", ":" }));
        QCOMPARE(caps.forbiddenFilenameExtensions(), QStringList({ " ", ".filepart", ".part" }));
        QVERIFY(caps.privateLinkPropertyAvailable());
        QVERIFY(caps.uploadConflictFiles());

        QVERIFY(caps.filesLockAvailable());
        QVERIFY(caps.filesLockTypeAvailable());

        QCOMPARE(caps.supportedChecksumTypes(), QList<QByteArray>({ "MD5", "SHA1" }));
        QCOMPARE(caps.preferredUploadChecksumType(), QByteArray("SHA1"));
        QCOMPARE(caps.uploadChecksumType(), QByteArray("SHA1"));

        QVERIFY(caps.shareAPI());
        QCOMPARE(caps.shareDefaultPermissions(), 31);
        QVERIFY(caps.shareResharing());
        QVERIFY(caps.sharePublicLink());
        QVERIFY(caps.sharePublicLinkEnforcePassword());
        QVERIFY(caps.sharePublicLinkAskOptionalPassword());
        QVERIFY(caps.sharePublicLinkEnforceExpireDate());
        QCOMPARE(caps.sharePublicLinkExpireDateDays(), 7);
        QVERIFY(caps.shareInternalEnforceExpireDate());
        QCOMPARE(caps.shareInternalExpireDateDays(), 14);
        // The number of days is reported even where expiry is not enforced, so callers have to
        // look at both values.
        QVERIFY(!caps.shareRemoteEnforceExpireDate());
        QCOMPARE(caps.shareRemoteExpireDateDays(), 21);
        QVERIFY(caps.shareEmailPasswordEnforced());

        QVERIFY(caps.clientSideEncryptionAvailable());
        QCOMPARE(caps.clientSideEncryptionVersion(), 2.0);

        QVERIFY(caps.notificationsAvailable());
        QVERIFY(caps.hasActivities());
        // The flag set is compared as a number; 7 = 1 + 2 + 4, the three lowest bits.
        QCOMPARE(int(caps.availablePushNotifications()), 7);
        QCOMPARE(caps.pushNotificationsWebSocketUrl(), QUrl("wss://cloud.example.org/push/ws"));

        QVERIFY(caps.userStatus());
        QVERIFY(caps.userStatusSupportsBusy());
        QVERIFY(caps.userStatusSupportsEmoji());

        QVERIFY(caps.bmAssistantEnabled());
        QVERIFY(caps.groupFoldersAvailable());
        QVERIFY(caps.governanceAvailable());
        QVERIFY(caps.isClientStatusReportingEnabled());

        QCOMPARE(caps.serverColor(), QColor(0x00, 0x82, 0xc9));
        QCOMPARE(caps.serverTextColor(), QColor(Qt::white));
        QVERIFY(caps.serverHasValidSubscription());
        QCOMPARE(caps.desktopEnterpriseChannel(), QStringLiteral("enterprise"));

        QVERIFY(caps.serverHasClientIntegration());
        QMimeDatabase db;
        const auto forText = caps.fileActionsByMimeType(db.mimeTypeForName(QStringLiteral("text/plain")));
        QCOMPARE(forText.size(), 2);
        QCOMPARE(forText.at(0).value(QStringLiteral("name")).toString(), QStringLiteral("Summarize"));
        QCOMPARE(forText.at(1).value(QStringLiteral("name")).toString(), QStringLiteral("Everywhere"));
        const auto forZip = caps.fileActionsByMimeType(db.mimeTypeForName(QStringLiteral("application/zip")));
        // "text/" has an empty group, which every type name starts with.
        QCOMPARE(forZip.size(), 2);
    }

    // Fixes what a caller sees when the server sends nothing. Not every default is "off": sharing
    // and public links count as allowed, the checksum type is SHA1 and the encryption version is
    // 1.0 although encryption is unavailable. Changing one of these alters the behaviour towards
    // servers that leave the section out.
    void emptyDocument()
    {
        const Capabilities caps(QVariantMap {});
        QVERIFY(!caps.isValid());
        QVERIFY(!caps.chunkingNg());
        QVERIFY(!caps.bulkUpload());
        QVERIFY(caps.httpErrorCodesThatResetFailingChunkedUploads().isEmpty());
        // Null means that the server sent no expression. servicesAndTheming() covers the other
        // case, an expression sent as an empty string, which is empty but not null.
        QVERIFY(caps.invalidFilenameRegex().isNull());
        QCOMPARE(caps.maxChunkSize(), 0);
        QVERIFY(!caps.uploadConflictFiles());
        QCOMPARE(caps.preferredUploadChecksumType(), QByteArray("SHA1"));
        QCOMPARE(caps.uploadChecksumType(), QByteArray("SHA1"));
        QVERIFY(caps.shareAPI());
        QVERIFY(caps.sharePublicLink());
        QCOMPARE(caps.shareDefaultPermissions(), 0);
        QVERIFY(!caps.sharePublicLinkEnforcePassword());
        QCOMPARE(caps.sharePublicLinkExpireDateDays(), 0);
        QVERIFY(!caps.clientSideEncryptionAvailable());
        QCOMPARE(caps.clientSideEncryptionVersion(), 1.0);
        QVERIFY(!caps.notificationsAvailable());
        QCOMPARE(int(caps.availablePushNotifications()), 0);
        QVERIFY(caps.pushNotificationsWebSocketUrl().isEmpty());
        QVERIFY(!caps.userStatus());
        QVERIFY(!caps.bmAssistantEnabled());
        QVERIFY(!caps.isClientStatusReportingEnabled());
        QVERIFY(!caps.serverColor().isValid());
        QVERIFY(!caps.serverHasClientIntegration());
        QVERIFY(caps.fileActionsByMimeType(QMimeDatabase().mimeTypeForName(QStringLiteral("text/plain"))).isEmpty());
    }

    // The results match a comparison as text against "1.0", not as numbers. "10" passes because
    // its second character, "0", sorts after "."; "1" fails because it is a shorter prefix of
    // "1.0"; "01.0" fails on its first character.
    void versionTexts_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("passes");
        QTest::newRow("1.0") << QByteArray("\"1.0\"") << true;
        QTest::newRow("1.1") << QByteArray("\"1.1\"") << true;
        QTest::newRow("2.1") << QByteArray("\"2.1\"") << true;
        QTest::newRow("10") << QByteArray("\"10\"") << true;
        QTest::newRow("1") << QByteArray("\"1\"") << false;
        QTest::newRow("0.9") << QByteArray("\"0.9\"") << false;
        QTest::newRow("01.0") << QByteArray("\"01.0\"") << false;
        QTest::newRow("empty") << QByteArray("\"\"") << false;
    }
    void versionTexts()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, passes);
        // The same version text goes into three places, so the accessors for chunking, bulk upload
        // and file locking are held to one rule.
        const Capabilities caps(fromJson("{\"dav\":{\"chunking\":" + json + ",\"bulkupload\":" + json + "},"
            "\"files\":{\"locking\":" + json + "}}"));
        QCOMPARE(caps.chunkingNg(), passes);
        QCOMPARE(caps.bulkUpload(), passes);
        QCOMPARE(caps.filesLockAvailable(), passes);
    }

    // The version is not simply 0 whenever encryption is unavailable. Text that cannot be split
    // into two numbers gives 0.0, and so does a disabled section, even with "2.0" in it. A
    // readable but too old "0.9" is still reported as 0.9. An empty message column means that no
    // log line is expected.
    void encryptionVersions_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("available");
        QTest::addColumn<double>("version");
        QTest::addColumn<QString>("message");
        QTest::newRow("1.0") << QByteArray(R"({"enabled":true,"api-version":"1.0"})") << true << 1.0 << "";
        QTest::newRow("2.0") << QByteArray(R"({"enabled":true,"api-version":"2.0"})") << true << 2.0 << "";
        QTest::newRow("1.2") << QByteArray(R"({"enabled":true,"api-version":"1.2"})") << true << 1.2 << "";
        // Both accessors read the same two parts.
        QTest::newRow("1.2.5") << QByteArray(R"({"enabled":true,"api-version":"1.2.5"})") << true << 1.2 << "";
        QTest::newRow("default") << QByteArray(R"({"enabled":true})") << true << 1.0 << "";
        QTest::newRow("1") << QByteArray(R"({"enabled":true,"api-version":"1"})") << false << 0.0
                           << "Didn't understand version scheme (minor), E2EE disabled \"1\"";
        QTest::newRow("x.1") << QByteArray(R"({"enabled":true,"api-version":"x.1"})") << false << 0.0
                             << "Didn't understand version scheme (major), E2EE disabled \"x.1\"";
        // The inner quotes belong to the expected text, because qDebug-style output puts them
        // around a QString.
        QTest::newRow("0.9") << QByteArray(R"({"enabled":true,"api-version":"0.9"})") << false << 0.9
                             << "Incompatible E2EE API version: \"0.9\"";
        QTest::newRow("disabled") << QByteArray(R"({"enabled":false,"api-version":"2.0"})") << false << 0.0 << "";
    }
    void encryptionVersions()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, available);
        QFETCH(double, version);
        QFETCH(QString, message);
        const Capabilities caps(fromJson("{\"end-to-end-encryption\":" + json + "}"));
        // Each ignoreMessage() call covers one log line. A version that cannot be parsed is
        // reported as a warning by both accessors, so it is announced again before the second
        // call; the "Incompatible" line has info level and comes from the availability check
        // alone.
        if (!message.isEmpty()) {
            QTest::ignoreMessage(message.startsWith(QStringLiteral("Incompatible")) ? QtInfoMsg : QtWarningMsg, qPrintable(message));
        }
        QCOMPARE(caps.clientSideEncryptionAvailable(), available);
        if (!message.isEmpty() && !message.startsWith(QStringLiteral("Incompatible"))) {
            QTest::ignoreMessage(QtWarningMsg, qPrintable(message));
        }
        QCOMPARE(caps.clientSideEncryptionVersion(), version);
    }

    void checksumsAndSharing()
    {
        // A preferred type that is present but empty falls back to the first supported type, here
        // MD5. With no supported types either, the result is empty, and not the SHA1 that
        // emptyDocument() gets when the whole section is missing.
        Capabilities caps(fromJson(R"({"checksums":{"supportedTypes":["MD5","SHA1"],"preferredUploadType":""}})"));
        QCOMPARE(caps.uploadChecksumType(), QByteArray("MD5"));
        caps = Capabilities(fromJson(R"({"checksums":{"supportedTypes":[],"preferredUploadType":""}})"));
        QCOMPARE(caps.uploadChecksumType(), QByteArray());
        // The variable is read at the time of the call, as caps already exists, and it outranks
        // the server's answer. It is removed again because it would change the checksum type for
        // the rest of the process.
        qputenv("HARROWFIELD_CONTENT_CHECKSUM_TYPE", "SHA256");
        QCOMPARE(caps.uploadChecksumType(), QByteArray("SHA256"));
        qunsetenv("HARROWFIELD_CONTENT_CHECKSUM_TYPE");

        caps = Capabilities(fromJson(R"({"files_sharing":{"api_enabled":false}})"));
        QVERIFY(!caps.shareAPI());
        // Without a "public" section the answer is the default, true, even with the API disabled.
        // Once the section is there, a disabled API outweighs its own "enabled".
        QVERIFY(caps.sharePublicLink());
        caps = Capabilities(fromJson(R"({"files_sharing":{"api_enabled":false,"public":{"enabled":true}}})"));
        QVERIFY(!caps.sharePublicLink());
    }

    void servicesAndTheming()
    {
        // Sections that are present but unusable: push without types gives no flags,
        // "supports_busy" does not count while the user status is disabled, and a colour that
        // cannot be parsed stays invalid.
        Capabilities caps(fromJson(R"({"notify_push":{}, "user_status":{"enabled":false,"supports_busy":true},
            "assistant":{"enabled":true,"version":"1.0"}, "theming":{"color":"not a colour"},
            "dav":{"invalidFilenameRegex":""}})"));
        QCOMPARE(int(caps.availablePushNotifications()), 0);
        QVERIFY(!caps.userStatusSupportsBusy());
        // Being enabled is not enough for the assistant: version 1.0 is below 1.0.9, so the
        // accessor logs this line and answers false.
        QTest::ignoreMessage(QtInfoMsg, "The BM Assistant app only provides a direct link starting at 1.0.9.");
        QVERIFY(!caps.bmAssistantEnabled());
        QVERIFY(!caps.serverColor().isValid());
        QVERIFY(!caps.invalidFilenameRegex().isNull());
        QVERIFY(caps.invalidFilenameRegex().isEmpty());

        // Type names are matched with case respected, so "Files" adds no flag and only Activities
        // remains.
        caps = Capabilities(fromJson(R"({"notify_push":{"type":["Files","activities"]}})"));
        QCOMPARE(caps.availablePushNotifications(), PushNotificationTypes(PushNotificationType::Activities));
    }

    void fileActionFilters()
    {
        // Each action exercises one filter form: a blank filter matches any type, "image" matches
        // the whole group, and a comma-separated list may have spaces after the comma. "c" has no
        // context menu and adds nothing. The apps are listed as b, a, c, but a QVariantMap is
        // sorted by key, so the actions of "a" come first in the expected names.
        const Capabilities caps(fromJson(R"({"client_integration":{"b":{"context-menu":[{"name":"twice","mimetype_filters":"image/png, png"}]},
            "a":{"context-menu":[{"name":"blank","mimetype_filters":" "},{"name":"image","mimetype_filters":"image"}]},
            "c":{"other":1}}})"));
        QMimeDatabase db;
        QStringList names;
        for (const auto &action : caps.fileActionsByMimeType(db.mimeTypeForName(QStringLiteral("image/png")))) {
            names << action.value(QStringLiteral("name")).toString();
        }
        // Listed once, however many of its filters match.
        QCOMPARE(names, QStringList({ "blank", "image", "twice" }));
        names.clear();
        for (const auto &action : caps.fileActionsByMimeType(db.mimeTypeForName(QStringLiteral("text/plain")))) {
            names << action.value(QStringLiteral("name")).toString();
        }
        QCOMPARE(names, QStringList({ "blank" }));
    }

    void directEditors()
    {
        QMimeDatabase db;
        const auto png = db.mimeTypeForName(QStringLiteral("image/png"));
        const auto text = db.mimeTypeForName(QStringLiteral("text/plain"));
        // The editors live on the stack and are declared before caps, so they outlive it. caps
        // holds plain pointers to them, which is why the checks below compare addresses.
        DirectEditor first(QStringLiteral("e1"), QStringLiteral("First"));
        first.addMimetype("image/png");
        DirectEditor second(QStringLiteral("e2"), QStringLiteral("Second"));
        second.addMimetype("image/png");
        second.addOptionalMimetype("text/plain");
        DirectEditor parentOnly(QStringLiteral("e3"), QStringLiteral("Parent"));
        // image/png inherits from application/octet-stream in the MIME database. This editor is
        // registered first, so it would win the lookup for png if parent types counted; only the
        // exact name may match.
        parentOnly.addMimetype("application/octet-stream");

        Capabilities caps;
        QCOMPARE(caps.getDirectEditorForMimetype(png), nullptr);
        // A null editor must not disturb the lookups that follow.
        caps.addDirectEditor(nullptr);
        caps.addDirectEditor(&parentOnly);
        caps.addDirectEditor(&first);
        caps.addDirectEditor(&second);
        // first and second both list image/png, and the one registered earlier is returned.
        QCOMPARE(caps.getDirectEditorForMimetype(png), &first);
        // Normal and optional types are kept apart: text/plain is only optional for second, so the
        // normal lookup finds nothing, and png is not found among the optional ones.
        QCOMPARE(caps.getDirectEditorForMimetype(text), nullptr);
        QCOMPARE(caps.getDirectEditorForOptionalMimetype(text), &second);
        QCOMPARE(caps.getDirectEditorForOptionalMimetype(png), nullptr);

        // A copy lists the same editors and deletes none of them.
        {
            const Capabilities copy = caps;
            QCOMPARE(copy.getDirectEditorForMimetype(png), &first);
        }
        // Reading the editors after the copy is gone shows that its destructor left them alone.
        QCOMPARE(first.mimeTypes(), QList<QByteArray>({ "image/png" }));
        QCOMPARE(second.id(), QStringLiteral("e2"));
        QCOMPARE(second.name(), QStringLiteral("Second"));
    }
};

QUILLMOOR_TEST_MAIN(TestCapabilities)
#include "tst_capabilities.moc"
