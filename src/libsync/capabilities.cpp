/*
 * Answers what a server supports and which settings it asks for, by reading the nested map the
 * server announced. Getters look up their keys at call time and convert what they find, so a
 * missing key turns into false, 0 or an empty string or list. Where absence has to mean something
 * else, the getter tests for the key before converting. Some answers can be overridden by
 * environment variables, which then win over the server. Direct editors do not come from the map:
 * they are registered afterwards, and the lookups search them in the order they were added.
 */
#include "capabilities.h"
#include "configfile.h"
#include "directeditor.h"

#include <QLoggingCategory>
#include <QVersionNumber>

#include <initializer_list>
#include <optional>

namespace VRN {

// The threshold is info, so the debug lines of the file action filter stay silent unless logging
// rules enable them, while the version messages show by default.
Q_LOGGING_CATEGORY(lcServerCapabilities, "brightmere.sync.server.capabilities", QtInfoMsg)

namespace {

    // Walks a key path into nested maps; an invalid variant when a key is
    // missing or a value on the way is no map.
    QVariant valueAt(const QVariantMap &map, std::initializer_list<const char *> path)
    {
        // With { "dav", "chunking" } the first pass replaces the whole map by the "dav" value, the
        // second replaces that by its "chunking" value.
        QVariant current = map;
        for (const auto key : path) {
            // toMap() gives an empty map for a value that is no map, so the search below fails for
            // it just as for a missing key. The separate copy also keeps the iterator valid while
            // current is overwritten.
            const auto level = current.toMap();
            const auto it = level.constFind(QString::fromLatin1(key));
            if (it == level.constEnd()) {
                return {};
            }
            current = *it;
        }
        return current;
    }

    // Tells an absent key from one present with a false or empty value, which a converted
    // valueAt() result cannot do.
    bool hasKey(const QVariantMap &map, std::initializer_list<const char *> path, const char *key)
    {
        return valueAt(map, path).toMap().contains(QString::fromLatin1(key));
    }

    // Compares bytes, not numbers: "1.0" and "2.0" pass, and "10.0" passes because '0' sorts above
    // '.'. A bare "1" sorts below "1.0" and gives false, as does a missing value, which becomes an
    // empty array.
    bool versionAtLeastOne(const QVariant &value)
    {
        return value.toByteArray() >= QByteArrayLiteral("1.0");
    }

    // The integers serve the compatibility test, the double is what callers receive. Text "1.2.3"
    // gives major 1, minor 2 and number 1.2; the third part is ignored.
    struct E2eVersion
    {
        int major = 0;
        int minor = 0;
        double number = 0.0;
    };

    // The announced encryption interface version, read once for every use:
    // the first two dot-separated parts as decimal integers.
    std::optional<E2eVersion> parseE2eVersion(const QByteArray &text)
    {
        const auto parts = text.split('.');
        bool ok = false;
        E2eVersion version;
        // Empty text still splits into one empty part, which is no integer, so it is refused here.
        version.major = parts.value(0).toInt(&ok, 10);
        if (!ok) {
            qCWarning(lcServerCapabilities) << "Didn't understand version scheme (major), E2EE disabled" << text;
            return {};
        }
        // The major part has left ok true. Without this reset, text with no dot, such as "1",
        // would pass the next test and parts.at(1) below would be out of range.
        ok = false;
        if (parts.size() > 1) {
            version.minor = parts.at(1).toInt(&ok, 10);
        }
        if (!ok) {
            qCWarning(lcServerCapabilities) << "Didn't understand version scheme (minor), E2EE disabled" << text;
            return {};
        }
        // Both parts are known to exist and to be integers here. They are read as one decimal
        // fraction, so "1.10" gives 1.1.
        version.number = QByteArray(parts.at(0) + '.' + parts.at(1)).toDouble();
        return version;
    }

    // The default applies only when the key is absent. A key present with an empty value yields
    // empty text, which parseE2eVersion() rejects.
    QByteArray e2eVersionText(const QVariantMap &e2e)
    {
        return e2e.value(QStringLiteral("api-version"), QStringLiteral("1.0")).toByteArray();
    }

}

Capabilities::Capabilities(const QVariantMap &capabilities)
    : _capabilities(capabilities)
{
}

bool Capabilities::isValid() const
{
    // The getters also answer on an empty map, for instance shareAPI() with true and
    // maxChunkSize() with 0, so this is how to tell that nothing was announced.
    return !_capabilities.isEmpty();
}

bool Capabilities::chunkingNg() const
{
    // Read once per process, on the first call; later changes to the variable have no effect. "0"
    // and "1" force the answer, while any other value leaves it to the server.
    static const auto chunkingNgEnv = qgetenv("HARROWFIELD_CHUNKING_NG");
    if (chunkingNgEnv == "0") {
        return false;
    }
    if (chunkingNgEnv == "1") {
        return true;
    }
    return versionAtLeastOne(valueAt(_capabilities, { "dav", "chunking" }));
}

bool Capabilities::chunkingParallelUploadDisabled() const
{
    return valueAt(_capabilities, { "dav", "chunkingParallelUploadDisabled" }).toBool();
}

bool Capabilities::bulkUpload() const
{
    return versionAtLeastOne(valueAt(_capabilities, { "dav", "bulkupload" }));
}

QList<int> Capabilities::httpErrorCodesThatResetFailingChunkedUploads() const
{
    QList<int> list;
    const auto values = valueAt(_capabilities, { "dav", "httpErrorCodesThatResetFailingChunkedUploads" }).toList();
    for (const auto &t : values) {
        // An entry that is no number is not dropped but enters the list as 0.
        list.push_back(t.toInt());
    }
    return list;
}

QString Capabilities::invalidFilenameRegex() const
{
    return valueAt(_capabilities, { "dav", "invalidFilenameRegex" }).toString();
}

// A result of 0 means either that the server announced no limit or that it sent 0; the two look
// the same to the caller. The same holds for maxConcurrentChunkUploads().
qint64 Capabilities::maxChunkSize() const
{
    return valueAt(_capabilities, { "files", "chunked_upload", "max_size" }).toLongLong();
}

int Capabilities::maxConcurrentChunkUploads() const
{
    return valueAt(_capabilities, { "files", "chunked_upload", "max_parallel_count" }).toInt();
}

QStringList Capabilities::blacklistedFiles() const
{
    return valueAt(_capabilities, { "files", "blacklisted_files" }).toStringList();
}

QStringList Capabilities::forbiddenFilenames() const
{
    return valueAt(_capabilities, { "files", "forbidden_filenames" }).toStringList();
}

QStringList Capabilities::forbiddenFilenameBasenames() const
{
    return valueAt(_capabilities, { "files", "forbidden_filename_basenames" }).toStringList();
}

QStringList Capabilities::forbiddenFilenameCharacters() const
{
    return valueAt(_capabilities, { "files", "forbidden_filename_characters" }).toStringList();
}

QStringList Capabilities::forbiddenFilenameExtensions() const
{
    return valueAt(_capabilities, { "files", "forbidden_filename_extensions" }).toStringList();
}

bool Capabilities::privateLinkPropertyAvailable() const
{
    return valueAt(_capabilities, { "files", "privateLinks" }).toBool();
}

bool Capabilities::uploadConflictFiles() const
{
    // A variable set to empty text counts as not set. Any other value overrides the server, and
    // text that is no integer reads as 0: "1" gives true, while "0" and "yes" both give false.
    static const auto envIsSet = !qEnvironmentVariableIsEmpty("HARROWFIELD_UPLOAD_CONFLICT_FILES");
    static const auto envValue = qEnvironmentVariableIntValue("HARROWFIELD_UPLOAD_CONFLICT_FILES");
    if (envIsSet) {
        return envValue != 0;
    }
    return valueAt(_capabilities, { "uploadConflictFiles" }).toBool();
}

bool Capabilities::filesLockAvailable() const
{
    return versionAtLeastOne(valueAt(_capabilities, { "files", "locking" }));
}

bool Capabilities::filesLockTypeAvailable() const
{
    return versionAtLeastOne(valueAt(_capabilities, { "files", "api-feature-lock-type" }));
}

// The server's order is kept, and it matters: uploadChecksumType() falls back to the first entry.
QList<QByteArray> Capabilities::supportedChecksumTypes() const
{
    QList<QByteArray> list;
    const auto values = valueAt(_capabilities, { "checksums", "supportedTypes" }).toList();
    for (const auto &t : values) {
        list.push_back(t.toByteArray());
    }
    return list;
}

QByteArray Capabilities::preferredUploadChecksumType() const
{
    // SHA1 stands in only for a missing key. A preferred type sent as empty text stays empty,
    // which lets uploadChecksumType() go on to the supported types.
    auto type = valueAt(_capabilities, { "checksums" })
                    .toMap()
                    .value(QStringLiteral("preferredUploadType"), QStringLiteral("SHA1"))
                    .toString();
    // Tests for being set, not for being non-empty, so an empty variable also replaces the
    // server's choice. Unlike the chunking override it is read on every call.
    if (qEnvironmentVariableIsSet("HARROWFIELD_CONTENT_CHECKSUM_TYPE")) {
        type = qEnvironmentVariable("HARROWFIELD_CONTENT_CHECKSUM_TYPE");
    }
    return type.toUtf8();
}

// Since a missing preference already reads as SHA1, the supported list is consulted only when the
// preference is explicitly empty. If that list is empty too, the result is empty and the caller
// has no type to use.
QByteArray Capabilities::uploadChecksumType() const
{
    const auto preferred = preferredUploadChecksumType();
    if (!preferred.isEmpty()) {
        return preferred;
    }
    const auto supported = supportedChecksumTypes();
    if (!supported.isEmpty()) {
        return supported.first();
    }
    return {};
}

// A server that does not mention the key counts as having the API on; a plain conversion would
// turn that silence into false.
bool Capabilities::shareAPI() const
{
    if (hasKey(_capabilities, { "files_sharing" }, "api_enabled")) {
        return valueAt(_capabilities, { "files_sharing", "api_enabled" }).toBool();
    }
    return true;
}

int Capabilities::shareDefaultPermissions() const
{
    if (hasKey(_capabilities, { "files_sharing" }, "default_permissions")) {
        return valueAt(_capabilities, { "files_sharing", "default_permissions" }).toInt();
    }
    return 0;
}

bool Capabilities::shareResharing() const
{
    return valueAt(_capabilities, { "files_sharing", "resharing" }).toBool();
}

bool Capabilities::sharePublicLink() const
{
    // A missing "public" section means allowed, and this is decided before shareAPI() is asked.
    // Once the section exists, its "enabled" must be true, and a missing "enabled" counts as
    // false.
    if (!hasKey(_capabilities, { "files_sharing" }, "public")) {
        return true;
    }
    return shareAPI() && valueAt(_capabilities, { "files_sharing", "public", "enabled" }).toBool();
}

bool Capabilities::sharePublicLinkEnforcePassword() const
{
    return valueAt(_capabilities, { "files_sharing", "public", "password", "enforced" }).toBool();
}

bool Capabilities::sharePublicLinkAskOptionalPassword() const
{
    return valueAt(_capabilities, { "files_sharing", "public", "password", "askForOptionalPassword" }).toBool();
}

bool Capabilities::sharePublicLinkEnforceExpireDate() const
{
    return valueAt(_capabilities, { "files_sharing", "public", "expire_date", "enforced" }).toBool();
}

int Capabilities::sharePublicLinkExpireDateDays() const
{
    return valueAt(_capabilities, { "files_sharing", "public", "expire_date", "days" }).toInt();
}

// The settings for internal and remote shares also lie under "public", as siblings of
// "expire_date", whereas those for mail shares sit in "sharebymail" beside "public".
bool Capabilities::shareInternalEnforceExpireDate() const
{
    return valueAt(_capabilities, { "files_sharing", "public", "expire_date_internal", "enforced" }).toBool();
}

int Capabilities::shareInternalExpireDateDays() const
{
    return valueAt(_capabilities, { "files_sharing", "public", "expire_date_internal", "days" }).toInt();
}

bool Capabilities::shareRemoteEnforceExpireDate() const
{
    return valueAt(_capabilities, { "files_sharing", "public", "expire_date_remote", "enforced" }).toBool();
}

int Capabilities::shareRemoteExpireDateDays() const
{
    return valueAt(_capabilities, { "files_sharing", "public", "expire_date_remote", "days" }).toInt();
}

bool Capabilities::shareEmailPasswordEnforced() const
{
    return valueAt(_capabilities, { "files_sharing", "sharebymail", "password", "enforced" }).toBool();
}

bool Capabilities::clientSideEncryptionAvailable() const
{
    const auto it = _capabilities.constFind(QStringLiteral("end-to-end-encryption"));
    if (it == _capabilities.constEnd()) {
        return false;
    }
    const auto e2e = it->toMap();
    if (!e2e.value(QStringLiteral("enabled"), false).toBool()) {
        return false;
    }
    const auto text = e2eVersionText(e2e);
    const auto version = parseE2eVersion(text);
    if (!version) {
        return false;
    }
    // Signs are accepted by the integer parsing, so "1.-1" gets this far and is refused for its
    // minor part; "0.9" is refused for its major part.
    if (version->major < 1 || version->minor < 0) {
        qCInfo(lcServerCapabilities) << "Incompatible E2EE API version:" << text;
        return false;
    }
    return true;
}

// Without an encryption section the result is 1.0, although clientSideEncryptionAvailable() is
// then false; a disabled section or an unreadable version gives 0.0. The number alone therefore
// does not tell whether encryption can be used.
double Capabilities::clientSideEncryptionVersion() const
{
    const auto it = _capabilities.constFind(QStringLiteral("end-to-end-encryption"));
    if (it == _capabilities.constEnd()) {
        return 1.0;
    }
    const auto e2e = it->toMap();
    if (!e2e.value(QStringLiteral("enabled"), false).toBool()) {
        return 0.0;
    }
    // Read exactly as the availability test reads it, so that both agree.
    const auto version = parseE2eVersion(e2eVersionText(e2e));
    return version ? version->number : 0.0;
}

// The presence of the endpoints key is enough; its content is not looked at, so an empty list also
// counts.
bool Capabilities::notificationsAvailable() const
{
    return hasKey(_capabilities, { "notifications" }, "ocs-endpoints");
}

bool Capabilities::hasActivities() const
{
    return _capabilities.contains(QStringLiteral("activity"));
}

// Combines one flag for each recognised name in the server's list. Unknown names are ignored, and
// no flag is set when the section or its list is missing.
PushNotificationTypes Capabilities::availablePushNotifications() const
{
    if (!_capabilities.contains(QStringLiteral("notify_push"))) {
        return {};
    }
    const auto types = valueAt(_capabilities, { "notify_push", "type" }).toStringList();
    PushNotificationTypes pushNotificationTypes;
    if (types.contains(QStringLiteral("files"))) {
        pushNotificationTypes.setFlag(PushNotificationType::Files);
    }
    if (types.contains(QStringLiteral("activities"))) {
        pushNotificationTypes.setFlag(PushNotificationType::Activities);
    }
    if (types.contains(QStringLiteral("notifications"))) {
        pushNotificationTypes.setFlag(PushNotificationType::Notifications);
    }
    return pushNotificationTypes;
}

// A missing endpoint gives an empty QUrl, which is not valid, so check the result before
// connecting.
QUrl Capabilities::pushNotificationsWebSocketUrl() const
{
    return QUrl(valueAt(_capabilities, { "notify_push", "endpoints", "websocket" }).toString(), QUrl::TolerantMode);
}

bool Capabilities::userStatus() const
{
    if (!_capabilities.contains(QStringLiteral("user_status"))) {
        return false;
    }
    return valueAt(_capabilities, { "user_status", "enabled" }).toBool();
}

// The sub-feature depends on the main switch: "supports_busy" set to true still gives false while
// "enabled" is false. The emoji test follows the same rule.
bool Capabilities::userStatusSupportsBusy() const
{
    return userStatus() && valueAt(_capabilities, { "user_status", "supports_busy" }).toBool();
}

bool Capabilities::userStatusSupportsEmoji() const
{
    return userStatus() && valueAt(_capabilities, { "user_status", "supports_emoji" }).toBool();
}

bool Capabilities::bmAssistantEnabled() const
{
    if (!_capabilities.contains(QStringLiteral("assistant"))
        || !valueAt(_capabilities, { "assistant", "enabled" }).toBool()) {
        return false;
    }
    const auto version = QVersionNumber::fromString(valueAt(_capabilities, { "assistant", "version" }).toString());
    // Compared segment by segment as numbers, so 1.0.10 passes although it would sort below 1.0.9
    // as text. A missing version parses to a null version, which is lower, and fails.
    if (version >= QVersionNumber(1, 0, 9)) {
        return true;
    }
    qCInfo(lcServerCapabilities) << "The BM Assistant app only provides a direct link starting at 1.0.9.";
    return false;
}

bool Capabilities::groupFoldersAvailable() const
{
    return valueAt(_capabilities, { "groupfolders", "hasGroupFolders" }).toBool();
}

// Presence of the section alone counts here, whatever it holds, unlike groupFoldersAvailable(),
// which reads a value.
bool Capabilities::governanceAvailable() const
{
    return _capabilities.contains(QStringLiteral("governance"));
}

bool Capabilities::isClientStatusReportingEnabled() const
{
    if (!hasKey(_capabilities, { "security_guard" }, "diagnostics")) {
        return false;
    }
    return valueAt(_capabilities, { "security_guard", "diagnostics" }).toBool();
}

QVariantMap Capabilities::serverThemingMap() const
{
    return _capabilities.value(QStringLiteral("theming")).toMap();
}

// Both a missing colour and text that cannot be parsed end in an invalid QColor, so callers can
// cover the two cases with isValid(). serverTextColor() behaves alike.
QColor Capabilities::serverColor() const
{
    const auto theming = serverThemingMap();
    const auto it = theming.constFind(QStringLiteral("color"));
    if (it == theming.constEnd()) {
        return {};
    }
    return QColor::fromString(it->toString());
}

QColor Capabilities::serverTextColor() const
{
    const auto theming = serverThemingMap();
    const auto it = theming.constFind(QStringLiteral("color-text"));
    if (it == theming.constEnd()) {
        return {};
    }
    return QColor::fromString(it->toString());
}

bool Capabilities::serverHasValidSubscription() const
{
    return valueAt(_capabilities, { "support", "hasValidSubscription" }).toBool();
}

QString Capabilities::desktopEnterpriseChannel() const
{
    const auto value = valueAt(_capabilities, { "support", "desktopEnterpriseChannel" });
    // Validity separates a missing channel from one sent as empty text: the first falls back to
    // the configured default, the second is returned empty.
    if (!value.isValid()) {
        return ConfigFile().defaultUpdateChannel();
    }
    return value.toString();
}

bool Capabilities::serverHasClientIntegration() const
{
    return !_capabilities.value(QStringLiteral("client_integration")).toMap().isEmpty();
}

// Works in two passes: it first gathers the menu entries of all apps, in key order, then keeps
// those whose filters fit the type. The result keeps that order, and equal entries from different
// apps are not merged.
QList<QVariantMap> Capabilities::fileActionsByMimeType(const QMimeType &fileMimeType) const
{
    QVariantList contextMenuList;
    const auto apps = _capabilities.value(QStringLiteral("client_integration")).toMap();
    for (auto it = apps.cbegin(); it != apps.cend(); ++it) {
        const auto app = it.value().toMap();
        if (app.contains(QStringLiteral("context-menu"))) {
            // The list overload of append() adds the entries one by one, so the second pass sees
            // single actions rather than one nested list per app.
            contextMenuList.append(app.value(QStringLiteral("context-menu")).toList());
        }
    }
    if (contextMenuList.isEmpty()) {
        qCDebug(lcServerCapabilities) << "There is no context menu available in the capabilities.";
        return {};
    }

    const auto mimeTypeName = fileMimeType.name();
    qCDebug(lcServerCapabilities) << "Filtering file actions by mimeType:" << mimeTypeName;
    QList<QVariantMap> actions;
    for (const auto &entry : std::as_const(contextMenuList)) {
        const auto action = entry.toMap();
        const auto filters = action.value(QStringLiteral("mimetype_filters"))
                                 .toString()
                                 .split(QLatin1Char(','), Qt::SkipEmptyParts);
        // A missing or empty filter text, or one made only of commas, leaves no pieces, and the
        // action then applies to every type.
        if (filters.isEmpty()) {
            qCDebug(lcServerCapabilities) << "Found file action for all mimetypes:" << action;
            actions.append(action);
            continue;
        }
        for (const auto &piece : filters) {
            // Needed for lists written with spaces: in "image, application/pdf" the second piece
            // starts with a blank and would match no type name. A piece of blanks alone becomes
            // empty here and matches everything below.
            const auto filter = piece.trimmed();
            // This is the part after the last slash, "png" for "image/png"; a filter without a
            // slash is kept whole.
            const auto group = filter.split(QLatin1Char('/')).last();
            qCDebug(lcServerCapabilities) << "Context menu for mimeType:" << group << filter;
            const auto inheritsFilter = fileMimeType.inherits(filter);
            qCDebug(lcServerCapabilities) << mimeTypeName << "inherits" << filter << "?" << inheritsFilter;
            // Matching is wide, by prefix, by substring or by inheritance. Filter "image" takes
            // "image/png" as a prefix, "image/png" also takes "image/apng" because that name
            // contains "png", and "text/plain" takes "text/markdown" through inheritance.
            if (filter.isEmpty() || mimeTypeName.startsWith(filter) || mimeTypeName.contains(filter) || inheritsFilter
                || mimeTypeName.startsWith(group) || mimeTypeName.contains(group) || fileMimeType.inherits(group)) {
                qCDebug(lcServerCapabilities) << "Found file action:" << action;
                // Once, however many of its filters match.
                actions.append(action);
                break;
            }
        }
    }
    return actions;
}

// Null is dropped because the lookups below dereference the entries without a test. Duplicates are
// kept, and an editor has to stay alive as long as lookups can reach it.
void Capabilities::addDirectEditor(DirectEditor *directEditor)
{
    if (directEditor) {
        _directEditors.append(directEditor);
    }
}

// The editor added first wins when several handle the type; null means that none does.
DirectEditor *Capabilities::getDirectEditorForMimetype(const QMimeType &mimeType) const
{
    for (const auto editor : _directEditors) {
        if (editor->hasMimetype(mimeType)) {
            return editor;
        }
    }
    return nullptr;
}

// Asks about optional types only and does not try the regular ones, so a caller wanting both has
// to call both lookups and choose which goes first.
DirectEditor *Capabilities::getDirectEditorForOptionalMimetype(const QMimeType &mimeType) const
{
    for (const auto editor : _directEditors) {
        if (editor->hasOptionalMimetype(mimeType)) {
            return editor;
        }
    }
    return nullptr;
}

}
