// A server's capabilities answer, read as the account reads it, and every
// value the rest of the program asks of it.

#include "fuzzsupport.h"

#include "capabilities.h"
#include "directeditor.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeDatabase>

using namespace VRN;

// libFuzzer calls this once, ahead of the first input, so the process-wide Qt setup is paid for a
// single time.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    Fuzz::initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Input that is no JSON gives a null document, whose object() is empty, so it is not turned
    // away here.
    const auto document = QJsonDocument::fromJson(Fuzz::bytes(data, size));
    // A missing key or a value of another type becomes an empty object at each step. For
    // {"ocs":{"data":[]}} the array turns into an empty object, "capabilities" is not found in it,
    // and the map ends up empty. Broken answers therefore still reach Capabilities.
    const auto map = document.object()
                         .value(QStringLiteral("ocs"))
                         .toObject()
                         .value(QStringLiteral("data"))
                         .toObject()
                         .value(QStringLiteral("capabilities"))
                         .toObject()
                         .toVariantMap();
    const Capabilities caps(map);

    // The sum has no meaning of its own. Adding each answer to it gives every call a used result;
    // strings and containers count with their size, URLs and colours with their validity. A new
    // getter belongs in here too, or it goes untested.
    qint64 sink = 0;
    sink += caps.isValid() + caps.chunkingNg() + caps.chunkingParallelUploadDisabled() + caps.bulkUpload();
    sink += caps.httpErrorCodesThatResetFailingChunkedUploads().size() + caps.invalidFilenameRegex().size();
    sink += caps.maxChunkSize() + caps.maxConcurrentChunkUploads();
    sink += caps.blacklistedFiles().size() + caps.forbiddenFilenames().size() + caps.forbiddenFilenameBasenames().size()
        + caps.forbiddenFilenameCharacters().size() + caps.forbiddenFilenameExtensions().size();
    sink += caps.privateLinkPropertyAvailable() + caps.uploadConflictFiles() + caps.filesLockAvailable() + caps.filesLockTypeAvailable();
    sink += caps.supportedChecksumTypes().size() + caps.preferredUploadChecksumType().size() + caps.uploadChecksumType().size();
    sink += caps.shareAPI() + caps.shareDefaultPermissions() + caps.shareResharing() + caps.sharePublicLink()
        + caps.sharePublicLinkEnforcePassword() + caps.sharePublicLinkAskOptionalPassword() + caps.sharePublicLinkEnforceExpireDate()
        + caps.sharePublicLinkExpireDateDays() + caps.shareInternalEnforceExpireDate() + caps.shareInternalExpireDateDays()
        + caps.shareRemoteEnforceExpireDate() + caps.shareRemoteExpireDateDays() + caps.shareEmailPasswordEnforced();
    sink += caps.clientSideEncryptionAvailable() + qint64(caps.clientSideEncryptionVersion());
    sink += caps.notificationsAvailable() + caps.hasActivities() + caps.availablePushNotifications().toInt()
        + caps.pushNotificationsWebSocketUrl().isValid();
    sink += caps.userStatus() + caps.userStatusSupportsBusy() + caps.userStatusSupportsEmoji();
    sink += caps.bmAssistantEnabled() + caps.groupFoldersAvailable() + caps.governanceAvailable()
        + caps.isClientStatusReportingEnabled();
    sink += caps.serverColor().isValid() + caps.serverTextColor().isValid() + caps.serverHasValidSubscription()
        + caps.desktopEnterpriseChannel().size() + caps.serverHasClientIntegration();

    // Static, so that the MIME database is set up once for the process and not again for each
    // input.
    static const QMimeDatabase mimeDatabase;
    for (const auto &name : { QStringLiteral("text/plain"), QStringLiteral("application/pdf"),
             QStringLiteral("application/vnd.oasis.opendocument.text") }) {
        const auto type = mimeDatabase.mimeTypeForName(name);
        sink += caps.fileActionsByMimeType(type).size();
        // The returned pointer is only compared with null and never followed.
        sink += caps.getDirectEditorForMimetype(type) != nullptr;
        sink += caps.getDirectEditorForOptionalMimetype(type) != nullptr;
    }
    // Keeps the calls from being optimised away.
    static volatile qint64 result;
    result = sink;
    // Zero tells libFuzzer that the input was handled normally; failures show as crashes or
    // sanitizer reports, not through this value.
    return 0;
}
