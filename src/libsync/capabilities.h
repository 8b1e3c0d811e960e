/*
 * Gives the sync client typed answers about an account's server: a QVariantMap goes in at
 * construction, and const accessors hand out flags, numbers, lists, colours and URLs from it.
 * Beside the map, the object holds a list of direct editors, filled afterwards through
 * addDirectEditor() and queried by MIME type. Push notice kinds are declared as combinable flags,
 * so one value can tell a caller about several of them, and that flag type is also made known to
 * Qt's metatype system.
 */
#pragma once

#include "quillmoorsynclib.h"

#include <QByteArray>
#include <QColor>
#include <QFlags>
#include <QList>
#include <QMimeType>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

namespace VRN {

// A forward declaration is enough because only pointers to editors are stored and returned here.
class DirectEditor;

// Kinds of notice the server's push service sends.
enum class PushNotificationType {
    // Values are single bits so that they can be combined: Files | Notifications is 1 | 4 = 5. A
    // further kind needs the next free bit, 8.
    Files = 1,
    Activities = 2,
    Notifications = 4,
};
// The enum is scoped, so without the operators declared below, Files | Activities would not
// compile.
Q_DECLARE_FLAGS(PushNotificationTypes, PushNotificationType)
Q_DECLARE_OPERATORS_FOR_FLAGS(PushNotificationTypes)

// What the server of an account offers, read from its capability document
// (the "capabilities" object of the OCS reply). Every accessor reads the map
// again; nothing is cached.
class QUILLMOORSYNC_EXPORT Capabilities
{
public:
    // Not explicit: a QVariantMap converts to Capabilities implicitly, and the default argument
    // gives an object with an empty map.
    Capabilities(const QVariantMap &capabilities = {});

    bool isValid() const;

    // Synchronisation and uploads
    bool chunkingNg() const;
    bool chunkingParallelUploadDisabled() const;
    bool bulkUpload() const;
    QList<int> httpErrorCodesThatResetFailingChunkedUploads() const;
    QString invalidFilenameRegex() const;
    qint64 maxChunkSize() const;
    int maxConcurrentChunkUploads() const;
    QStringList blacklistedFiles() const;
    QStringList forbiddenFilenames() const;
    QStringList forbiddenFilenameBasenames() const;
    QStringList forbiddenFilenameCharacters() const;
    QStringList forbiddenFilenameExtensions() const;
    bool privateLinkPropertyAvailable() const;
    bool uploadConflictFiles() const;

    // File locking
    bool filesLockAvailable() const;
    bool filesLockTypeAvailable() const;

    // Checksums
    QList<QByteArray> supportedChecksumTypes() const;
    QByteArray preferredUploadChecksumType() const;
    QByteArray uploadChecksumType() const;

    // Sharing
    bool shareAPI() const;
    int shareDefaultPermissions() const;
    bool shareResharing() const;
    bool sharePublicLink() const;
    bool sharePublicLinkEnforcePassword() const;
    bool sharePublicLinkAskOptionalPassword() const;
    bool sharePublicLinkEnforceExpireDate() const;
    int sharePublicLinkExpireDateDays() const;
    bool shareInternalEnforceExpireDate() const;
    int shareInternalExpireDateDays() const;
    bool shareRemoteEnforceExpireDate() const;
    int shareRemoteExpireDateDays() const;
    bool shareEmailPasswordEnforced() const;

    // End-to-end encryption
    bool clientSideEncryptionAvailable() const;
    double clientSideEncryptionVersion() const;

    // Notifications, activities and push
    bool notificationsAvailable() const;
    bool hasActivities() const;
    PushNotificationTypes availablePushNotifications() const;
    QUrl pushNotificationsWebSocketUrl() const;

    // User status
    bool userStatus() const;
    bool userStatusSupportsBusy() const;
    bool userStatusSupportsEmoji() const;

    // Other server apps
    bool bmAssistantEnabled() const;
    bool groupFoldersAvailable() const;
    bool governanceAvailable() const;
    bool isClientStatusReportingEnabled() const;

    // Theming and support
    QColor serverColor() const;
    QColor serverTextColor() const;
    bool serverHasValidSubscription() const;
    QString desktopEnterpriseChannel() const;

    // Client integration
    bool serverHasClientIntegration() const;
    QList<QVariantMap> fileActionsByMimeType(const QMimeType &fileMimeType) const;

    // Direct editors; the capabilities never own them.
    void addDirectEditor(DirectEditor *directEditor);
    DirectEditor *getDirectEditorForMimetype(const QMimeType &mimeType) const;
    DirectEditor *getDirectEditorForOptionalMimetype(const QMimeType &mimeType) const;

private:
    QVariantMap serverThemingMap() const;

    QVariantMap _capabilities;
    // Raw pointers, copied along with the object: whoever owns an editor must keep it alive while
    // this list or a copy of it is in use.
    QList<DirectEditor *> _directEditors;
};

}

// Specialises a Qt template, so it has to stand outside the namespace and use the qualified name.
// It lets the flags travel in a QVariant.
Q_DECLARE_METATYPE(VRN::PushNotificationTypes)
