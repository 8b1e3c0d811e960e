/*
 * Keeps the state of one server account and sends its requests. create() builds the object and
 * gives it a weak reference to itself, which the jobs started here need; setCredentials() then
 * builds the network access manager, without which the sendRawRequest() calls cannot work. A
 * request passes prepareRequest(), which withholds the credentials from foreign servers, then the
 * manager, and its reply gets default limits. TLS errors come back from the manager to
 * slotHandleSslErrors(). Setters for proxy, user id and limits skip unchanged values, and
 * setCapabilities() refreshes the state derived from the server's answer.
 */
#include "account.h"
#include "abstractcredentials.h"
#include "abstractnetworkjob.h"
#include "abstractsslerrorhandler.h"
#include "asserts.h"
#include "clientsideencryption.h"
#include "clientstatusreporting.h"
#include "configfile.h"
#include "cookiejar.h"
#include "directeditor.h"
#include "jsonapijob.h"
#include "replylimiter.h"
#include "simplenetworkjob.h"
#include "syncjournaldb.h"
#include "theme.h"
#include "utility.h"

#include <QHttpMultiPart>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QStandardPaths>

namespace VRN {

Q_LOGGING_CATEGORY(lcAccount, "brightmere.sync.account", QtInfoMsg)

namespace {
    constexpr int pushNotificationsReconnectInterval = 120000;

    // The port a connection would use, so that an https URL without a port and one with :443
    // compare equal in isSameOrigin(). An explicit port wins; a scheme other than http or https
    // without one gives -1.
    int effectivePort(const QUrl &url)
    {
        const auto scheme = url.scheme().toLower();
        return url.port(scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("http") ? 80 : -1);
    }

    // Ports 80 and 443 are left out whatever the scheme, and port() is -1 when the URL names none.
    // Host cloud.example with port 8443 gives cloud.example:8443, with port 443 just
    // cloud.example.
    QString hostWithPort(const QUrl &url)
    {
        auto host = url.host(QUrl::FullyDecoded);
        const auto port = url.port();
        if (port > 0 && port != 80 && port != 443) {
            host += QLatin1Char(':') + QString::number(port);
        }
        return host;
    }
}

Account::Account(QObject *parent)
    : QObject(parent)
    , _serverCapabilities(QVariantMap {})
    , _serverColor(Theme::defaultColor())
    , _e2e(std::make_unique<ClientSideEncryption>())
{
    qRegisterMetaType<AccountPtr>("AccountPtr");
    qRegisterMetaType<Account *>("Account*");
    // Arguments of listRemoteFolder() when it is invoked from another thread.
    qRegisterMetaType<QPromise<PlaceholderCreateInfo> *>();
    qRegisterMetaType<SyncJournalDb *>();

    _pushNotificationsReconnectTimer.setObjectName(QStringLiteral("pushNotificationsReconnectTimer"));
    // As a child the timer moves along when the account changes threads. It is also a member, so
    // it is destroyed before the QObject base and has left the child list by the time that base
    // deletes its children.
    _pushNotificationsReconnectTimer.setParent(this);
    connect(_e2e.get(), &ClientSideEncryption::userCertificateNeedsMigrationChanged, this,
        &Account::userCertificateNeedsMigrationChanged);

    _pushNotificationsReconnectTimer.setInterval(pushNotificationsReconnectInterval);
    connect(&_pushNotificationsReconnectTimer, &QTimer::timeout, this, &Account::trySetupPushNotifications);
}

// The way to get an account whose sharedFromThis() works. The weak reference is set before the
// encryption object learns of the account, so code reached from there can already ask for a strong
// one.
AccountPtr Account::create()
{
    AccountPtr acc = AccountPtr(new Account);
    acc->setSharedThis(acc);
    acc->e2e()->setAccount(acc);
    return acc;
}

Account::~Account()
{
    // Before the members go: the push client closes its connection and
    // logs the account's URL on the way out.
    deletePushNotifications();
}

void Account::setSharedThis(AccountPtr sharedThis)
{
    // Weak, since a strong reference held by the account to itself would keep it alive for good.
    // The connector is set up here and not in the constructor, where sharedFromThis() would still
    // be null.
    _sharedThis = sharedThis.toWeakRef();
    setupUserStatusConnector();
}

// Null before setSharedThis() has run and once the last strong reference is gone, which includes
// the time the destructor runs.
AccountPtr Account::sharedFromThis()
{
    return _sharedThis.toStrongRef();
}

AccountPtr Account::sharedFromThis() const
{
    return _sharedThis.toStrongRef();
}

// Identity and names

QString Account::id() const
{
    return _id;
}

// Until the server has told the user id, the login name stands in for it; slotCredentialsFetched()
// tests the field itself and not this method to see whether the id is still to be fetched.
QString Account::davUser() const
{
    if (_davUser.isEmpty() && _credentials) {
        return _credentials->user();
    }
    return _davUser;
}

void Account::setDavUser(const QString &newDavUser)
{
    if (_davUser == newDavUser) {
        return;
    }
    _davUser = newDavUser;
    emit wantsAccountSaved(sharedFromThis());
    emit prettyNameChanged();
}

QString Account::davDisplayName() const
{
    return _davDisplayName;
}

void Account::setDavDisplayName(const QString &newDisplayName)
{
    _davDisplayName = newDisplayName;
    emit accountChangedDisplayName();
    emit prettyNameChanged();
}

// Prefers the login name, whereas userIdAtHostWithPort() uses the user id: with login jo and id 42
// this text starts with jo, the other with 42.
QString Account::displayName() const
{
    auto user = _davUser;
    if (_credentials && !_credentials->user().isEmpty()) {
        user = _credentials->user();
    }
    return QStringLiteral("%1@%2").arg(user, hostWithPort(_url));
}

QString Account::userIdAtHostWithPort() const
{
    return QStringLiteral("%1@%2").arg(_davUser, hostWithPort(_url));
}

QString Account::userFromCredentials() const
{
    return _credentials ? _credentials->user() : QString();
}

QString Account::prettyName() const
{
    if (_isPublicShareLink) {
        return tr("Public Share Link");
    }
    auto name = davDisplayName();
    if (name.isEmpty()) {
        name = davUser();
    }
    return name;
}

QString Account::shortcutName() const
{
    return QStringLiteral("%1 - %2").arg(hostWithPort(_url), prettyName());
}

QImage Account::avatar() const
{
    return _avatar;
}

void Account::setAvatar(const QImage &img)
{
    _avatar = img;
    emit accountChangedAvatar();
}

// URLs and WebDAV paths

void Account::setUrl(const QUrl &url)
{
    // Group 1 is scheme and host, group 3 the last path segment after /s/. From host cloud.example
    // and path /index.php/s/AbC the account keeps the server address with AbC as URL user name;
    // the path is dropped. A trailing slash after the token prevents a match, and the URL is then
    // taken as an ordinary server address.
    static const QRegularExpression publicShareLink(QStringLiteral("((https|http)://[^/]*).*/s/([^/]*)$"));
    const auto match = publicShareLink.match(url.toString());
    if (match.hasMatch()) {
        _url = QUrl::fromUserInput(match.captured(1));
        const auto token = match.captured(3);
        _url.setUserName(token, QUrl::DecodedMode);
        setDavUser(token);
        _isPublicShareLink = true;
        _publicShareLinkUrl = url;
    } else {
        _url = url;
        // A share link typed earlier (in the wizard) says nothing of this address.
        if (_isPublicShareLink) {
            _isPublicShareLink = false;
            _publicShareLinkUrl.clear();
            // The flag is cleared first, so listeners of the signals sent from here already see an
            // ordinary account. The old token goes, and slotCredentialsFetched() will ask for the
            // real user id.
            setDavUser(QString());
        }
    }
    // Keeps the address as given, share path included. It is the base of
    // deprecatedPrivateLinkUrl(), and setUserVisibleHost() may later swap its host without
    // touching the URL that requests go to.
    _userVisibleUrl = url;
}

QUrl Account::url() const
{
    return _url;
}

bool Account::isPublicShareLink() const
{
    return _isPublicShareLink;
}

QUrl Account::publicShareLinkUrl() const
{
    return _publicShareLinkUrl;
}

void Account::setUserVisibleHost(const QString &host)
{
    _userVisibleUrl.setHost(host, QUrl::DecodedMode);
}

QString Account::davPathBase()
{
    return QStringLiteral("/remote.php/dav/files");
}

// A share link has no user part in its path: the token is carried as the user name of the URL. For
// the user id 42 an ordinary account gives /remote.php/dav/files/42, and davPath() adds the
// closing slash.
QString Account::davPathRoot() const
{
    if (_isPublicShareLink) {
        return QStringLiteral("/public.php/webdav");
    }
    return davPathBase() + QLatin1Char('/') + davUser();
}

QString Account::davPath() const
{
    return davPathRoot() + QLatin1Char('/');
}

QUrl Account::davUrl() const
{
    return Utility::concatUrlPath(url(), davPath());
}

QUrl Account::deprecatedPrivateLinkUrl(const QByteArray &numericFileId) const
{
    return Utility::concatUrlPath(_userVisibleUrl,
        QStringLiteral("/index.php/f/") + QString::fromLatin1(QUrl::toPercentEncoding(QString::fromLatin1(numericFileId))));
}

// Server version and feature tests

QString Account::serverVersion() const
{
    return _serverVersion;
}

void Account::setServerVersion(const QString &version)
{
    if (version == _serverVersion) {
        return;
    }
    const auto oldServerVersion = _serverVersion;
    _serverVersion = version;
    emit serverVersionChanged(sharedFromThis(), version, oldServerVersion);
}

int Account::serverVersionInt() const
{
    // value() gives an empty string for a missing part and toInt() gives 0 for text that is no
    // number, so 28.0 counts as 28.0.0 and a fourth part is ignored. An unknown, empty version
    // ends up as 0, which several tests below check for.
    const auto components = serverVersion().split(QLatin1Char('.'));
    return makeServerVersion(components.value(0).toInt(), components.value(1).toInt(), components.value(2).toInt());
}

bool Account::serverVersionUnsupported() const
{
    if (serverVersionInt() == 0) {
        // not detected yet, assume it is fine.
        return false;
    }
    return serverVersionInt() < makeServerVersion(20, 0, 0);
}

bool Account::isChecksumRecalculateRequestSupported() const
{
    return serverVersionInt() >= makeServerVersion(checksumRecalculateServerVersionMinSupportedMajor(), 0, 0);
}

int Account::checksumRecalculateServerVersionMinSupportedMajor()
{
    return 24;
}

bool Account::isUsernamePrefillSupported() const
{
    return serverVersionInt() >= makeServerVersion(24, 0, 0);
}

bool Account::secureFileDropSupported() const
{
    // An unknown version counts as able here, but as lacking the property in
    // serverHasMountRootProperty().
    if (serverVersionInt() == 0) {
        return true;
    }
    return serverVersionInt() >= makeServerVersion(26, 0, 0);
}

bool Account::serverHasMountRootProperty() const
{
    if (serverVersionInt() == 0) {
        return false;
    }
    return serverVersionInt() >= makeServerVersion(28, 0, 3);
}

bool Account::bulkUploadNeedsLegacyChecksumHeader() const
{
    return serverVersionInt() < makeServerVersion(32, 0, 0);
}

// Capabilities, colours and flags

const Capabilities &Account::capabilities() const
{
    return _serverCapabilities;
}

void Account::setCapabilities(const QVariantMap &caps)
{
    _serverCapabilities = Capabilities(caps);

    // A server that sends no usable colour leaves the previous one in place, at first the theme's
    // default.
    if (const auto color = _serverCapabilities.serverColor(); color.isValid()) {
        _serverColor = color;
    }
    if (const auto textColor = _serverCapabilities.serverTextColor(); textColor.isValid()) {
        _serverTextColor = textColor;
    }

    const auto serverHasValidSubscription = _serverCapabilities.serverHasValidSubscription();
    ConfigFile cfg;
    // The stored setting is raised here and not lowered again: a server without a subscription
    // leaves it as it is. The account's own flag below follows the server both ways.
    if (serverHasValidSubscription && !cfg.serverHasValidSubscription()) {
        cfg.setServerHasValidSubscription(true);
    }
    _serverHasValidSubscription = serverHasValidSubscription;

    updateDesktopEnterpriseChannel();

    _serverHasIntegration = _serverCapabilities.serverHasClientIntegration();

    // Sent when colours, subscription and integration flags are up to date, so listeners can read
    // them; the status and push setup follows afterwards.
    emit capabilitiesChanged();

    setupUserStatusConnector();
    trySetupPushNotifications();
    trySetupClientStatusReporting();
}

void Account::fetchDirectEditors(const QUrl &directEditingURL, const QString &directEditingETag)
{
    if (directEditingURL.isEmpty() || directEditingETag.isEmpty()) {
        return;
    }
    // The capability only tells that the server has editors; the list comes
    // from the fixed endpoint.
    const auto job = new JsonApiJob(sharedFromThis(), QStringLiteral("ocs/v2.php/apps/files/api/v1/directEditing"));
    connect(job, &JsonApiJob::jsonReceived, this, &Account::slotDirectEditingRecieved);
    job->start();
}

void Account::slotDirectEditingRecieved(const QJsonDocument &json)
{
    const auto data = json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject();
    const auto editors = data.value(QStringLiteral("editors")).toObject();

    for (auto it = editors.constBegin(); it != editors.constEnd(); ++it) {
        const auto editor = it.value().toObject();
        const auto id = editor.value(QStringLiteral("id")).toString();
        const auto name = editor.value(QStringLiteral("name")).toString();
        if (id.isEmpty() || name.isEmpty()) {
            continue;
        }
        // Owned by the account, so that every editor its capabilities list
        // lives as long as they can be asked.
        const auto directEditor = new DirectEditor(id, name, this);
        for (const auto &mimeType : editor.value(QStringLiteral("mimetypes")).toArray()) {
            directEditor->addMimetype(mimeType.toString().toLatin1());
        }
        for (const auto &mimeType : editor.value(QStringLiteral("optionalMimetypes")).toArray()) {
            directEditor->addOptionalMimetype(mimeType.toString().toLatin1());
        }
        // The list lives in the current capabilities object, which the next setCapabilities()
        // replaces.
        _serverCapabilities.addDirectEditor(directEditor);
    }
}

bool Account::serverHasValidSubscription() const
{
    return _serverHasValidSubscription;
}

void Account::setServerHasValidSubscription(bool valid)
{
    _serverHasValidSubscription = valid;
}

bool Account::serverHasIntegration() const
{
    return _serverHasIntegration;
}

QColor Account::headerColor() const
{
    return _serverColor;
}

QColor Account::headerTextColor() const
{
    return _serverTextColor;
}

QColor Account::accentColor() const
{
    if (Theme::isDarkColor(_serverColor)) {
        return _serverColor;
    }
    // The lighter the colour, the stronger the darkening. Darkness 0.25 gives 0.75 * 8 = 6, then
    // 36 + 125 = 161, and darker(161) divides the brightness by 1.61. Darkness 0 gives 64 + 125 =
    // 189.
    const auto darknessAdjustment = static_cast<int>((1.0 - Theme::getColorDarkness(_serverColor)) * 8.0);
    return _serverColor.darker(darknessAdjustment * darknessAdjustment + 125);
}

bool Account::isHttp2Supported() const
{
    return _http2Supported;
}

void Account::setHttp2Supported(bool value)
{
    _http2Supported = value;
}

bool Account::trustCertificates() const
{
    return _trustCertificates;
}

void Account::setTrustCertificates(bool trustCertificates)
{
    _trustCertificates = trustCertificates;
}

void Account::setRemoteWipeRequested_HACK()
{
    _remoteWipeRequested = true;
}

bool Account::isRemoteWipeRequested_HACK() const
{
    return _remoteWipeRequested;
}

PushNotifications *Account::pushNotifications() const
{
    return _pushNotifications;
}

void Account::setPushNotificationsReconnectInterval(int interval)
{
    _pushNotificationsReconnectTimer.setInterval(interval);
}

UpdateChannel Account::enterpriseUpdateChannel() const
{
    return _enterpriseUpdateChannel;
}

void Account::setEnterpriseUpdateChannel(const UpdateChannel &channel)
{
    _enterpriseUpdateChannel = channel;
}

// Credentials and the network access manager

void Account::setCredentials(AbstractCredentials *cred)
{
    // The jar and the proxy are carried over from the old manager to the new one, so a change of
    // credentials keeps cookies and proxy settings. On the first call there is no manager, and the
    // new one keeps what createQNAM() gave it.
    QNetworkCookieJar *jar = nullptr;
    QNetworkProxy proxy;

    if (_networkAccessManager) {
        jar = _networkAccessManager->cookieJar();
        // The manager is the jar's parent and would delete it along with itself.
        jar->setParent(nullptr);
        proxy = _networkAccessManager->proxy();
        _networkAccessManager.reset();
    }

    // Passing the object already held rebuilds the manager; resetting the pointer to itself could
    // destroy the credentials in use. The account owns the object from here on, and it must not be
    // null, as the next statement uses it.
    if (cred != _credentials.get()) {
        _credentials.reset(cred);
    }
    _credentials->setAccount(this);

    // deleteLater defers the deletion to the event loop, because a replacement may happen inside a
    // slot called by the old manager or one of its replies.
    _networkAccessManager = QSharedPointer<QNetworkAccessManager>(_credentials->createQNAM(), &QObject::deleteLater);
    if (jar) {
        _networkAccessManager->setCookieJar(jar);
    }
    if (proxy.type() != QNetworkProxy::DefaultProxy) {
        _networkAccessManager->setProxy(proxy);
    }
    connectNetworkAccessManager();

    connect(_credentials.get(), &AbstractCredentials::fetched, this, &Account::slotCredentialsFetched);
    connect(_credentials.get(), &AbstractCredentials::asked, this, &Account::slotCredentialsAsked);

    trySetupPushNotifications();
}

// The connections belong to one manager object and end with it, so this has to run again after a
// replacement.
void Account::connectNetworkAccessManager()
{
    connect(_networkAccessManager.data(), &QNetworkAccessManager::sslErrors, this, &Account::slotHandleSslErrors);
    connect(_networkAccessManager.data(), &QNetworkAccessManager::proxyAuthenticationRequired, this,
        &Account::proxyAuthenticationRequired);
}

AbstractCredentials *Account::credentials() const
{
    return _credentials.get();
}

QNetworkAccessManager *Account::networkAccessManager() const
{
    // A bare pointer, good until the manager is replaced by setCredentials() or
    // resetNetworkAccessManager(); code that works across such a change should hold
    // sharedNetworkAccessManager() instead.
    return _networkAccessManager.data();
}

QSharedPointer<QNetworkAccessManager> Account::sharedNetworkAccessManager() const
{
    return _networkAccessManager;
}

void Account::resetNetworkAccessManager()
{
    if (!_credentials || !_networkAccessManager) {
        return;
    }
    qCDebug(lcAccount) << "Resetting QNAM";
    const auto jar = _networkAccessManager->cookieJar();
    const auto proxy = _networkAccessManager->proxy();

    // The old manager is deleted by the event loop, so the jar survives
    // until the new manager takes it.
    _networkAccessManager = QSharedPointer<QNetworkAccessManager>(_credentials->createQNAM(), &QObject::deleteLater);
    // Makes the new manager the jar's parent, which takes it away from the old one before that is
    // deleted.
    _networkAccessManager->setCookieJar(jar);
    _networkAccessManager->setProxy(proxy);
    connectNetworkAccessManager();
}

void Account::clearQNAMCache()
{
    if (_networkAccessManager) {
        _networkAccessManager->clearAccessCache();
    }
}

QVariant Account::credentialSetting(const QString &key) const
{
    if (!_credentials) {
        return {};
    }
    const auto prefix = _credentials->authType();
    // The key is looked up under the authentication type first and bare second. With type http and
    // key user that means http_user, then user. insertCredentialSetting() stores under the key as
    // given, so it can fill either form.
    auto value = _credentialSettings.value(prefix + QLatin1Char('_') + key);
    if (value.isNull()) {
        value = _credentialSettings.value(key);
    }
    return value;
}

void Account::setCredentialSetting(const QString &key, const QVariant &value)
{
    if (!_credentials) {
        return;
    }
    _credentialSettings.insert(_credentials->authType() + QLatin1Char('_') + key, value);
}

void Account::insertCredentialSetting(const QString &fullKey, const QVariant &value)
{
    _credentialSettings.insert(fullKey, value);
}

void Account::handleInvalidCredentials()
{
    retrieveAppPassword();
    emit invalidCredentials();
}

// WebDAV paths contain the user id, so it is fetched before credentialsFetched() tells others to
// go on. The known-id branch and the answer handler both end in that signal, whatever the status;
// after a failed lookup davUser() falls back to the login name.
void Account::slotCredentialsFetched()
{
    if (_davUser.isEmpty()) {
        qCDebug(lcAccount) << "User id not set. Fetch it.";
        const auto fetchUserNameJob = new JsonApiJob(sharedFromThis(), QStringLiteral("/ocs/v1.php/cloud/user"));
        connect(fetchUserNameJob, &JsonApiJob::jsonReceived, this,
            [this, fetchUserNameJob](const QJsonDocument &json, int statusCode) {
                fetchUserNameJob->deleteLater();
                // The v1 OCS API reports success as 100, not as the HTTP code 200.
                if (statusCode != 100) {
                    qCWarning(lcAccount) << "Could not fetch user id. Login will probably not work.";
                    emit credentialsFetched(_credentials.get());
                    return;
                }
                const auto objData = json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject();
                const auto userId = objData.value(QStringLiteral("id")).toString(QString());
                // Before the signal, so that paths built by its listeners already have the id. An
                // answer without an id leaves the field empty, and setDavUser() then returns
                // early.
                setDavUser(userId);
                emit credentialsFetched(_credentials.get());
            });
        fetchUserNameJob->start();
    } else {
        qCDebug(lcAccount) << "User id already fetched.";
        emit credentialsFetched(_credentials.get());
    }
}

void Account::slotCredentialsAsked()
{
    emit credentialsAsked(_credentials.get());
}

// Requests

bool Account::isSameOrigin(const QUrl &url) const
{
    // Scheme, host and effective port have to agree; path and user name do not count. The same
    // host over http instead of https is a different origin.
    return url.scheme().compare(_url.scheme(), Qt::CaseInsensitive) == 0
        && url.host(QUrl::FullyDecoded).compare(_url.host(QUrl::FullyDecoded), Qt::CaseInsensitive) == 0
        && effectivePort(url) == effectivePort(_url);
}

QNetworkRequest Account::prepareRequest(const QUrl &url, QNetworkRequest req)
{
    req.setUrl(url);
    req.setSslConfiguration(getOrCreateSslConfig());
    // The account's credentials go to the account's own server only.
    if (!isSameOrigin(url)) {
        // QNetworkRequest::User is the first attribute id Qt leaves to applications; it goes along
        // as a marker. The next line takes away an Authorization value the caller may have set.
        req.setAttribute(QNetworkRequest::User, true);
        req.setRawHeader("Authorization", QByteArray());
    }
    return req;
}

namespace {
    // Every answer of the server is bounded; a job or caller that expects a
    // larger kind of answer sets its own limits. Our access manager bounds
    // its replies itself; this covers a manager of another kind.
    QNetworkReply *withDefaultReplyLimits(QNetworkReply *reply)
    {
        ReplyLimiter::limit(reply, ReplyLimits::document());
        ReplyLimiter::followTimeout(reply, AbstractNetworkJob::configuredTimeoutMsec());
        return reply;
    }
}

QNetworkReply *Account::sendRawRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req, QIODevice *data)
{
    req = prepareRequest(url, req);
    QNetworkReply *reply = nullptr;
    // head(), get() and deleteResource() are called without a body, so these verbs go through
    // sendCustomRequest() when there is one. The device stays the caller's and has to live until
    // the reply has finished.
    if (verb == "HEAD" && !data) {
        reply = _networkAccessManager->head(req);
    } else if (verb == "GET" && !data) {
        reply = _networkAccessManager->get(req);
    } else if (verb == "POST") {
        reply = _networkAccessManager->post(req, data);
    } else if (verb == "PUT") {
        reply = _networkAccessManager->put(req, data);
    } else if (verb == "DELETE" && !data) {
        reply = _networkAccessManager->deleteResource(req);
    } else {
        reply = _networkAccessManager->sendCustomRequest(req, verb, data);
    }
    return withDefaultReplyLimits(reply);
}

QNetworkReply *Account::sendRawRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req, const QByteArray &data)
{
    req = prepareRequest(url, req);
    QNetworkReply *reply = nullptr;
    if (verb == "HEAD" && data.isEmpty()) {
        reply = _networkAccessManager->head(req);
    } else if (verb == "GET" && data.isEmpty()) {
        reply = _networkAccessManager->get(req);
    } else if (verb == "POST") {
        reply = _networkAccessManager->post(req, data);
    } else if (verb == "PUT") {
        reply = _networkAccessManager->put(req, data);
    } else if (verb == "DELETE" && data.isEmpty()) {
        reply = _networkAccessManager->deleteResource(req);
    } else {
        reply = _networkAccessManager->sendCustomRequest(req, verb, data);
    }
    return withDefaultReplyLimits(reply);
}

QNetworkReply *Account::sendRawRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req, QHttpMultiPart *data)
{
    req = prepareRequest(url, req);
    QNetworkReply *reply = nullptr;
    if (verb == "PUT") {
        reply = _networkAccessManager->put(req, data);
    } else if (verb == "POST") {
        reply = _networkAccessManager->post(req, data);
    } else {
        reply = _networkAccessManager->sendCustomRequest(req, verb, data);
    }
    return withDefaultReplyLimits(reply);
}

SimpleNetworkJob *Account::sendRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req, QIODevice *data)
{
    const auto job = new SimpleNetworkJob(sharedFromThis());
    job->startRequest(verb, url, req, data);
    return job;
}

QSslConfiguration Account::getOrCreateSslConfig()
{
    // A configuration set with setSslConfiguration() wins. Otherwise the defaults are put together
    // anew for each call; the result is not stored, so sslConfiguration() stays null.
    if (!_sslConfiguration.isNull()) {
        return _sslConfiguration;
    }
    auto sslConfig = QSslConfiguration::defaultConfiguration();
    // The options are named after what they disable, so false turns session tickets, sharing and
    // persistence on, and later connections can resume a TLS session instead of making a full
    // handshake.
    sslConfig.setSslOption(QSsl::SslOptionDisableSessionTickets, false);
    sslConfig.setSslOption(QSsl::SslOptionDisableSessionSharing, false);
    sslConfig.setSslOption(QSsl::SslOptionDisableSessionPersistence, false);
    sslConfig.setOcspStaplingEnabled(Theme::instance()->enableStaplingOCSP());
    return sslConfig;
}

QSslConfiguration Account::sslConfiguration() const
{
    return _sslConfiguration;
}

void Account::setSslConfiguration(const QSslConfiguration &config)
{
    _sslConfiguration = config;
}

// Cookies

QString Account::cookieJarPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + QStringLiteral("/cookies") + id()
        + QStringLiteral(".db");
}

void Account::clearCookieJar()
{
    if (!_networkAccessManager) {
        return;
    }
    const auto jar = qobject_cast<CookieJar *>(_networkAccessManager->cookieJar());
    ASSERT(jar);
    if (jar) {
        jar->setAllCookies({});
    }
}

void Account::lendCookieJarTo(QNetworkAccessManager *guest)
{
    if (!_networkAccessManager) {
        return;
    }
    const auto jar = _networkAccessManager->cookieJar();
    // Without restoring this parent the guest would delete the shared jar when it goes. The jar
    // has to outlive the guest's use of it, since the guest no longer owns it.
    const auto oldParent = jar->parent();
    guest->setCookieJar(jar); // takes ownership of the jar
    jar->setParent(oldParent); // takes it back
}

// Proxy and transfer limits

QNetworkProxy::ProxyType Account::proxyType() const
{
    return _proxyType;
}

void Account::setProxyType(QNetworkProxy::ProxyType proxyType)
{
    if (_proxyType == proxyType) {
        return;
    }
    _proxyType = proxyType;
    if (_networkAccessManager) {
        // A manager takes a proxy as a whole value, so a copy is changed and set again. A change
        // of type writes the other fields too, while the host, port, user and password setters
        // write just their own.
        auto proxy = _networkAccessManager->proxy();
        proxy.setType(proxyType);
        proxy.setHostName(_proxyHostName);
        proxy.setPort(static_cast<quint16>(_proxyPort));
        proxy.setUser(_proxyUser);
        proxy.setPassword(_proxyPassword);
        _networkAccessManager->setProxy(proxy);
    }
    emit proxyTypeChanged();
}

QString Account::proxyHostName() const
{
    return _proxyHostName;
}

void Account::setProxyHostName(const QString &host)
{
    if (_proxyHostName == host) {
        return;
    }
    _proxyHostName = host;
    if (_networkAccessManager) {
        auto proxy = _networkAccessManager->proxy();
        proxy.setHostName(host);
        _networkAccessManager->setProxy(proxy);
    }
    emit proxyHostNameChanged();
}

int Account::proxyPort() const
{
    return _proxyPort;
}

void Account::setProxyPort(int port)
{
    if (_proxyPort == port) {
        return;
    }
    _proxyPort = port;
    if (_networkAccessManager) {
        auto proxy = _networkAccessManager->proxy();
        proxy.setPort(static_cast<quint16>(port));
        _networkAccessManager->setProxy(proxy);
    }
    emit proxyPortChanged();
}

bool Account::proxyNeedsAuth() const
{
    return _proxyNeedsAuth;
}

void Account::setProxyNeedsAuth(bool needsAuth)
{
    if (_proxyNeedsAuth == needsAuth) {
        return;
    }
    _proxyNeedsAuth = needsAuth;
    emit proxyNeedsAuthChanged();
}

QString Account::proxyUser() const
{
    return _proxyUser;
}

void Account::setProxyUser(const QString &user)
{
    if (_proxyUser == user) {
        return;
    }
    _proxyUser = user;
    if (_networkAccessManager) {
        auto proxy = _networkAccessManager->proxy();
        proxy.setUser(user);
        _networkAccessManager->setProxy(proxy);
    }
    emit proxyUserChanged();
}

QString Account::proxyPassword() const
{
    return _proxyPassword;
}

void Account::setProxyPassword(const QString &password)
{
    if (_proxyPassword == password) {
        return;
    }
    _proxyPassword = password;
    if (_networkAccessManager) {
        auto proxy = _networkAccessManager->proxy();
        proxy.setPassword(password);
        _networkAccessManager->setProxy(proxy);
    }
    emit proxyPasswordChanged();
}

void Account::setProxySettings(QNetworkProxy::ProxyType proxyType, const QString &host, int port, bool needsAuth,
    const QString &user, const QString &password)
{
    // The type goes first and may push the old host, port and login; the setters after it then
    // correct what differs. If just the port changes from 8080 to 3128, setProxyPort() alone
    // touches the manager and emits.
    setProxyType(proxyType);
    setProxyHostName(host);
    setProxyPort(port);
    setProxyNeedsAuth(needsAuth);
    setProxyUser(user);
    setProxyPassword(password);
}

Account::AccountNetworkTransferLimitSetting Account::uploadLimitSetting() const
{
    return _uploadLimitSetting;
}

void Account::setUploadLimitSetting(AccountNetworkTransferLimitSetting setting)
{
    if (setting == _uploadLimitSetting) {
        return;
    }
    // The two retired settings become NoLimit on the way in. The test above compares the value as
    // requested, so a field that already holds a retired setting keeps it when the same one is
    // asked for again.
    if (setting == AccountNetworkTransferLimitSetting::LegacyGlobalLimit) {
        qCInfo(lcAccount) << "Upload limit setting was requested to be set to the legacy global limit, falling back to unlimited";
        setting = AccountNetworkTransferLimitSetting::NoLimit;
    } else if (setting == AccountNetworkTransferLimitSetting::AutoLimit) {
        qCInfo(lcAccount) << "Upload limit setting was requested to be set to the deprecated auto limit, falling back to unlimited";
        setting = AccountNetworkTransferLimitSetting::NoLimit;
    }
    _uploadLimitSetting = setting;
    emit uploadLimitSettingChanged();
}

Account::AccountNetworkTransferLimitSetting Account::downloadLimitSetting() const
{
    return _downloadLimitSetting;
}

void Account::setDownloadLimitSetting(AccountNetworkTransferLimitSetting setting)
{
    if (setting == _downloadLimitSetting) {
        return;
    }
    if (setting == AccountNetworkTransferLimitSetting::LegacyGlobalLimit) {
        qCInfo(lcAccount) << "Download limit setting was requested to be set to the legacy global limit, falling back to unlimited";
        setting = AccountNetworkTransferLimitSetting::NoLimit;
    } else if (setting == AccountNetworkTransferLimitSetting::AutoLimit) {
        qCInfo(lcAccount) << "Download limit setting was requested to be set to the deprecated auto limit, falling back to unlimited";
        setting = AccountNetworkTransferLimitSetting::NoLimit;
    }
    _downloadLimitSetting = setting;
    emit downloadLimitSettingChanged();
}

unsigned int Account::uploadLimit() const
{
    return _uploadLimit;
}

void Account::setUploadLimit(unsigned int limit)
{
    if (_uploadLimit == limit) {
        return;
    }
    _uploadLimit = limit;
    emit uploadLimitChanged();
}

unsigned int Account::downloadLimit() const
{
    return _downloadLimit;
}

void Account::setDownloadLimit(unsigned int limit)
{
    if (_downloadLimit == limit) {
        return;
    }
    _downloadLimit = limit;
    emit downloadLimitChanged();
}

// Certificates and SSL errors

void Account::setSslErrorHandler(AbstractSslErrorHandler *handler)
{
    // The account owns the handler, and resetting the pointer to the object it holds could delete
    // it. Null removes the handler, after which slotHandleSslErrors() refuses new certificates.
    if (_sslErrorHandler.get() == handler) {
        return;
    }
    _sslErrorHandler.reset(handler);
}

QList<QSslCertificate> Account::approvedCerts() const
{
    return _approvedCerts;
}

void Account::addApprovedCerts(const QList<QSslCertificate> &certs)
{
    _approvedCerts += certs;
}

void Account::setApprovedCerts(const QList<QSslCertificate> &certs)
{
    _approvedCerts = certs;
}

void Account::resetRejectedCertificates()
{
    _rejectedCertificates.clear();
}

void Account::slotHandleSslErrors(QNetworkReply *reply, const QList<QSslError> &errors)
{
    // Declared first to cover the handler's event loop as well: the user may think longer than the
    // job's time-out.
    ReplyTimerPause pause(reply);

    QString out;
    // For a share link the user name in the URL is the token, so it is kept out of this text.
    QDebug(&out) << "SSL-Errors happened for url " << reply->url().toString(QUrl::RemoveUserInfo);
    for (const auto &error : errors) {
        QDebug(&out) << "\tError in " << error.certificate() << ":" << error.errorString() << "("
                     << error.error() << ")"
                     << "\n";
    }

    qCInfo(lcAccount) << "ssl errors" << out;
    qCInfo(lcAccount) << reply->sslConfiguration().peerCertificateChain();

    // A single certificate not yet rejected is enough to ask again: with errors for A and B and a
    // rejection of A alone, the handler runs for both. An empty error list leaves the flag true
    // and returns below.
    bool allPreviouslyRejected = true;
    for (const auto &error : errors) {
        if (!_rejectedCertificates.contains(error.certificate())) {
            allPreviouslyRejected = false;
        }
    }

    if (allPreviouslyRejected) {
        qCInfo(lcAccount) << out << "Certs not trusted by user decision, returning.";
        // Leaving without ignoreSslErrors() makes Qt end the handshake, and the request fails.
        return;
    }

    if (!_sslErrorHandler) {
        qCWarning(lcAccount) << out << "called without valid SSL error handler for account" << url().adjusted(QUrl::RemoveUserInfo);
        return;
    }

    // The handler's event loop may replace the manager or delete the reply.
    const auto qnamLock = _networkAccessManager;
    const QPointer<QNetworkReply> guard = reply;

    QList<QSslCertificate> approvedCerts;
    if (_sslErrorHandler->handleErrors(errors, reply->sslConfiguration(), &approvedCerts, sharedFromThis())) {
        // With the reply gone, approved certificates are not stored either, so a later connection
        // raises the question again.
        if (!guard) {
            return;
        }
        if (!approvedCerts.isEmpty()) {
            addApprovedCerts(approvedCerts);
            emit wantsAccountSaved(sharedFromThis());
            qCInfo(lcAccount) << out << "Certs are known and trusted! This is not an actual error.";
        }
        // Covers exactly the errors the handler has seen, so a different error on this reply still
        // fails it.
        reply->ignoreSslErrors(errors);
    } else {
        if (!guard) {
            return;
        }
        for (const auto &error : errors) {
            // Several errors can name the same certificate, for example one that is both expired
            // and self-signed; it is listed once.
            if (!_rejectedCertificates.contains(error.certificate())) {
                _rejectedCertificates.append(error.certificate());
            }
        }
    }
}

// Encryption glue

ClientSideEncryption *Account::e2e()
{
    return _e2e.get();
}

bool Account::e2eEncryptionKeysGenerationAllowed() const
{
    return _e2eEncryptionKeysGenerationAllowed;
}

void Account::setE2eEncryptionKeysGenerationAllowed(bool allowed)
{
    _e2eEncryptionKeysGenerationAllowed = allowed;
}

bool Account::askUserForMnemonic() const
{
    return _askUserForMnemonic;
}

void Account::setAskUserForMnemonic(bool ask)
{
    _askUserForMnemonic = ask;
    emit askUserForMnemonicChanged();
}

bool Account::enforceUseHardwareTokenEncryption() const
{
    return false;
}

QString Account::encryptionHardwareTokenDriverPath() const
{
    return ConfigFile().encryptionHardwareTokenDriverPath();
}

QByteArray Account::encryptionCertificateFingerprint() const
{
    return _encryptionCertificateFingerprint;
}

bool Account::shouldSkipE2eeMetadataChecksumValidation() const
{
    return false;
}

void Account::resetShouldSkipE2eeMetadataChecksumValidation()
{
    // Asks for a save even when the flag was already off.
    _skipE2eeMetadataChecksumValidation = false;
    emit wantsAccountSaved(sharedFromThis());
}

}
