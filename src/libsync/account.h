#pragma once

#include "quillmoorsynclib.h"
#include "abstractcredentials.h"
#include "capabilities.h"
#include "placeholdercreateinfo.h"
#include "syncfileitemenums.h"
#include "syncfwd.h"
#include "updatechannel.h"

#include <QAuthenticator>
#include <QByteArray>
#include <QColor>
#include <QHash>
#include <QImage>
#include <QMap>
#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QObject>
#include <QPromise>
#include <QSharedPointer>
#include <QSslCertificate>
#include <QSslCipher>
#include <QSslConfiguration>
#include <QSslError>
#include <QTimer>
#include <QUrl>
#include <QVariant>
#include <QWeakPointer>

#include <memory>


class QHttpMultiPart;
class QJsonDocument;
class QIODevice;
class QNetworkAccessManager;
class QNetworkReply;

namespace VRN {


class AbstractSslErrorHandler;
class SimpleNetworkJob;
class SyncJournalDb;

class ClientSideEncryption;
class PushNotifications;
class UserStatusConnector;
class ClientStatusReporting;
enum class ClientStatusReportingStatus;

// One server account: the user on a server, how to reach it, what the
// server offers, and the per-account objects that talk to it. Every request
// to the server leaves through sendRawRequest().
class QUILLMOORSYNC_EXPORT Account : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString id MEMBER _id)
    Q_PROPERTY(QString davUser MEMBER _davUser)
    Q_PROPERTY(QString davDisplayName MEMBER _davDisplayName)
    Q_PROPERTY(QString prettyName READ prettyName NOTIFY prettyNameChanged)
    Q_PROPERTY(QUrl url MEMBER _url)
    Q_PROPERTY(bool e2eEncryptionKeysGenerationAllowed MEMBER _e2eEncryptionKeysGenerationAllowed)
    Q_PROPERTY(bool askUserForMnemonic READ askUserForMnemonic WRITE setAskUserForMnemonic NOTIFY askUserForMnemonicChanged)
    Q_PROPERTY(QNetworkProxy::ProxyType proxyType READ proxyType WRITE setProxyType NOTIFY proxyTypeChanged)
    Q_PROPERTY(QString proxyHostName READ proxyHostName WRITE setProxyHostName NOTIFY proxyHostNameChanged)
    Q_PROPERTY(int proxyPort READ proxyPort WRITE setProxyPort NOTIFY proxyPortChanged)
    Q_PROPERTY(bool proxyNeedsAuth READ proxyNeedsAuth WRITE setProxyNeedsAuth NOTIFY proxyNeedsAuthChanged)
    Q_PROPERTY(QString proxyUser READ proxyUser WRITE setProxyUser NOTIFY proxyUserChanged)
    Q_PROPERTY(QString proxyPassword READ proxyPassword WRITE setProxyPassword NOTIFY proxyPasswordChanged)
    Q_PROPERTY(AccountNetworkTransferLimitSetting uploadLimitSetting READ uploadLimitSetting WRITE setUploadLimitSetting NOTIFY uploadLimitSettingChanged)
    Q_PROPERTY(AccountNetworkTransferLimitSetting downloadLimitSetting READ downloadLimitSetting WRITE setDownloadLimitSetting NOTIFY downloadLimitSettingChanged)
    Q_PROPERTY(unsigned int uploadLimit READ uploadLimit WRITE setUploadLimit NOTIFY uploadLimitChanged)
    Q_PROPERTY(unsigned int downloadLimit READ downloadLimit WRITE setDownloadLimit NOTIFY downloadLimitChanged)
    Q_PROPERTY(bool enforceUseHardwareTokenEncryption READ enforceUseHardwareTokenEncryption NOTIFY enforceUseHardwareTokenEncryptionChanged)
    Q_PROPERTY(QString encryptionHardwareTokenDriverPath READ encryptionHardwareTokenDriverPath NOTIFY encryptionHardwareTokenDriverPathChanged)
    Q_PROPERTY(QByteArray encryptionCertificateFingerprint READ encryptionCertificateFingerprint WRITE setEncryptionCertificateFingerprint NOTIFY encryptionCertificateFingerprintChanged)

public:
    enum class AccountNetworkTransferLimitSetting {
        LegacyGlobalLimit = -2,
        AutoLimit = -1,
        NoLimit = 0,
        ManualLimit = 1,
    };
    Q_ENUM(AccountNetworkTransferLimitSetting)

    // The only way to make an account.
    static AccountPtr create();
    ~Account() override;

    AccountPtr sharedFromThis();
    AccountPtr sharedFromThis() const;

    // Identity and names
    QString id() const;
    QString davUser() const;
    void setDavUser(const QString &newDavUser);
    QString davDisplayName() const;
    void setDavDisplayName(const QString &newDisplayName);
    QString displayName() const;
    QString userIdAtHostWithPort() const;
    QString userFromCredentials() const;
    QString prettyName() const;
    QString shortcutName() const;
    QImage avatar() const;
    void setAvatar(const QImage &img);

    // URLs and WebDAV paths
    void setUrl(const QUrl &url);
    QUrl url() const;
    bool isPublicShareLink() const;
    QUrl publicShareLinkUrl() const;
    void setUserVisibleHost(const QString &host);
    static QString davPathBase();
    QString davPathRoot() const;
    QString davPath() const;
    QUrl davUrl() const;
    QUrl deprecatedPrivateLinkUrl(const QByteArray &numericFileId) const;

    // Server version and feature tests
    QString serverVersion() const;
    void setServerVersion(const QString &version);
    int serverVersionInt() const;
    static constexpr int makeServerVersion(int majorVersion, int minorVersion, int patchVersion)
    {
        return (majorVersion << 16) + (minorVersion << 8) + patchVersion;
    }
    bool serverVersionUnsupported() const;
    bool isChecksumRecalculateRequestSupported() const;
    static int checksumRecalculateServerVersionMinSupportedMajor();
    bool isUsernamePrefillSupported() const;
    bool secureFileDropSupported() const;
    bool serverHasMountRootProperty() const;
    bool bulkUploadNeedsLegacyChecksumHeader() const;

    // Capabilities, colours and flags
    const Capabilities &capabilities() const;
    void setCapabilities(const QVariantMap &caps);
    // Asks the server for its web editors and adds them to the current
    // capabilities; does nothing without a direct-editing URL and ETag.
    void fetchDirectEditors(const QUrl &directEditingURL, const QString &directEditingETag);
    bool serverHasValidSubscription() const;
    void setServerHasValidSubscription(bool valid);
    bool serverHasIntegration() const;
    // The colours the server reported, kept with the account's settings.
    QColor serverColor() const { return _serverColor; }
    void setServerColor(const QColor &color) { _serverColor = color; }
    QColor serverTextColor() const { return _serverTextColor; }
    void setServerTextColor(const QColor &color) { _serverTextColor = color; }
    QColor headerColor() const;
    QColor headerTextColor() const;
    QColor accentColor() const;
    bool isHttp2Supported() const;
    void setHttp2Supported(bool value);
    bool trustCertificates() const;
    void setTrustCertificates(bool trustCertificates);
    void setRemoteWipeRequested_HACK();
    bool isRemoteWipeRequested_HACK() const;
    PushNotifications *pushNotifications() const;
    void setPushNotificationsReconnectInterval(int interval);
    UpdateChannel enterpriseUpdateChannel() const;
    void setEnterpriseUpdateChannel(const UpdateChannel &channel);

    // Encryption glue
    ClientSideEncryption *e2e();
    bool e2eEncryptionKeysGenerationAllowed() const;
    void setE2eEncryptionKeysGenerationAllowed(bool allowed);
    bool askUserForMnemonic() const;
    bool enforceUseHardwareTokenEncryption() const;
    QString encryptionHardwareTokenDriverPath() const;
    QByteArray encryptionCertificateFingerprint() const;
    void setEncryptionCertificateFingerprint(const QByteArray &fingerprint);
    bool shouldSkipE2eeMetadataChecksumValidation() const;
    void resetShouldSkipE2eeMetadataChecksumValidation();
    void setShouldSkipE2eeMetadataChecksumValidation(bool skip) { _skipE2eeMetadataChecksumValidation = skip; }

    // Credentials and the network access manager
    void setCredentials(AbstractCredentials *cred);
    AbstractCredentials *credentials() const;
    QNetworkAccessManager *networkAccessManager() const;
    QSharedPointer<QNetworkAccessManager> sharedNetworkAccessManager() const;
    void resetNetworkAccessManager();
    QVariant credentialSetting(const QString &key) const;
    void setCredentialSetting(const QString &key, const QVariant &value);
    // The whole map under its full keys ("webflow_user"), as the account
    // settings store it; inserting needs no credentials yet.
    QMap<QString, QVariant> credentialSettings() const { return _credentialSettings; }
    void insertCredentialSetting(const QString &fullKey, const QVariant &value);
    void handleInvalidCredentials();

    // Requests
    QNetworkReply *sendRawRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req = QNetworkRequest(),
        QIODevice *data = nullptr);
    QNetworkReply *sendRawRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req, const QByteArray &data);
    QNetworkReply *sendRawRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req, QHttpMultiPart *data);
    SimpleNetworkJob *sendRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req = QNetworkRequest(),
        QIODevice *data = nullptr);
    QSslConfiguration getOrCreateSslConfig();
    QSslConfiguration sslConfiguration() const;
    void setSslConfiguration(const QSslConfiguration &config);
    // Whether a URL has the account's scheme, host and port: only such
    // requests may carry the account's credentials.
    bool isSameOrigin(const QUrl &url) const;

    // Cookies
    QString cookieJarPath();
    void clearCookieJar();
    void lendCookieJarTo(QNetworkAccessManager *guest);

    // Proxy and transfer limits
    QNetworkProxy::ProxyType proxyType() const;
    void setProxyType(QNetworkProxy::ProxyType proxyType);
    QString proxyHostName() const;
    void setProxyHostName(const QString &host);
    int proxyPort() const;
    void setProxyPort(int port);
    bool proxyNeedsAuth() const;
    void setProxyNeedsAuth(bool needsAuth);
    QString proxyUser() const;
    void setProxyUser(const QString &user);
    QString proxyPassword() const;
    void setProxyPassword(const QString &password);
    void setProxySettings(QNetworkProxy::ProxyType proxyType, const QString &host, int port, bool needsAuth,
        const QString &user, const QString &password);
    AccountNetworkTransferLimitSetting uploadLimitSetting() const;
    void setUploadLimitSetting(AccountNetworkTransferLimitSetting setting);
    AccountNetworkTransferLimitSetting downloadLimitSetting() const;
    void setDownloadLimitSetting(AccountNetworkTransferLimitSetting setting);
    unsigned int uploadLimit() const;
    void setUploadLimit(unsigned int limit);
    unsigned int downloadLimit() const;
    void setDownloadLimit(unsigned int limit);

    // Certificates and SSL errors
    void setSslErrorHandler(AbstractSslErrorHandler *handler);
    QList<QSslCertificate> approvedCerts() const;
    void addApprovedCerts(const QList<QSslCertificate> &certs);
    void setApprovedCerts(const QList<QSslCertificate> &certs);
    void resetRejectedCertificates();

    // App password: kept in the keychain under one key per account and
    // user; revoked on the server when the account is removed.
    void retrieveAppPassword();
    void writeAppPasswordOnce(QString appPassword);
    void deleteAppPassword();
    void deleteAppToken();

    // File locks on the server. One lock and one unlock request at most run
    // per path; the outcome arrives as lockFileSuccess() or lockFileError().
    // `serverRelativePath` begins with "/"; `folderRelativePath` is the
    // journal's key.
    void setLockFileState(const QString &serverRelativePath, const QString &remoteSyncPathWithTrailingSlash,
        const QString &localSyncPath, const QString &etag, SyncJournalDb *journal,
        SyncFileItemEnums::LockStatus lockStatus, SyncFileItemEnums::LockOwnerType lockOwnerType);
    bool fileCanBeUnlocked(SyncJournalDb *journal, const QString &folderRelativePath) const;
    SyncFileItemEnums::LockStatus fileLockStatus(SyncJournalDb *journal, const QString &folderRelativePath) const;

    // Server services: push notifications, user status and client-status
    // reporting follow the capabilities.
    void trySetupPushNotifications();
    void setupUserStatusConnector();
    std::shared_ptr<UserStatusConnector> userStatusConnector() const;
    void trySetupClientStatusReporting();
    void reportClientStatus(ClientStatusReportingStatus status) const;
    void updateDesktopEnterpriseChannel();

    // Details of the last TLS connection, written by the server check.
    QSslCipher _sessionCipher;
    QByteArray _sessionTicket;
    QList<QSslCertificate> _peerCertificateChain;

public slots:
    void clearQNAMCache();
    void slotHandleSslErrors(QNetworkReply *reply, const QList<QSslError> &errors);
    void setAskUserForMnemonic(bool ask);

signals:
    void invalidCredentials();
    // A request to the account's own server was answered with 503: the
    // server may be in maintenance or overloaded.
    void serviceUnavailable();
    void credentialsFetched(VRN::AbstractCredentials *credentials);
    void credentialsAsked(VRN::AbstractCredentials *credentials);
    void proxyAuthenticationRequired(const QNetworkProxy &proxy, QAuthenticator *authenticator);
    void wantsAccountSaved(VRN::AccountPtr account);
    void wantsFoldersSynced();
    void serverVersionChanged(VRN::AccountPtr account, const QString &newVersion, const QString &oldVersion);
    void accountChangedAvatar();
    void accountChangedDisplayName();
    void prettyNameChanged();
    void askUserForMnemonicChanged();
    void enforceUseHardwareTokenEncryptionChanged();
    void encryptionHardwareTokenDriverPathChanged();
    void appPasswordRetrieved(QString appPassword);
    void pushNotificationsReady(VRN::AccountPtr account);
    void pushNotificationsDisabled(VRN::AccountPtr account);
    void userStatusChanged();
    void serverUserStatusChanged();
    void capabilitiesChanged();
    void lockFileSuccess();
    void lockFileError(const QString &error);
    // The outcome of one lock or unlock request, named by its path and kind,
    // so that a caller can follow its own request only; emitted before
    // lockFileSuccess() or lockFileError(). `message` is empty on success.
    void lockFileRequestFinished(const QString &serverRelativePath, VRN::SyncFileItemEnums::LockStatus lockStatus, bool success,
        const QString &message);
    void proxyTypeChanged();
    void proxyHostNameChanged();
    void proxyPortChanged();
    void proxyNeedsAuthChanged();
    void proxyUserChanged();
    void proxyPasswordChanged();
    void uploadLimitSettingChanged();
    void downloadLimitSettingChanged();
    void uploadLimitChanged();
    void downloadLimitChanged();
    void termsOfServiceNeedToBeChecked();
    void encryptionCertificateFingerprintChanged();
    void userCertificateNeedsMigrationChanged();
    void rootFolderQuotaChanged(int64_t usedBytes, int64_t availableBytes);
    // Transfer activity of the account's sync runs; keeps its jobs alive.
    void propagatorNetworkActivity();

public slots:
    // Lists the server folder `subPath` (below the WebDAV root, no leading
    // "/") for the placeholders of a virtual-files folder: every entry that
    // the folder's journal does not know and the user may read goes into the
    // promise, which is finished in every outcome. Invoked through the
    // meta-object from the virtual-files plug-in's thread. The caller keeps
    // the promise alive until a blocking queued call to the account has
    // returned after the future finished: finishing a promise touches it
    // after its waiters have woken.
    void listRemoteFolder(QPromise<VRN::PlaceholderCreateInfo> *promise, const QString &remoteSyncRootPath,
        const QString &subPath, VRN::SyncJournalDb *journalForFolder);

private slots:
    void removeLockStatusChangeInprogress(const QString &serverRelativePath, VRN::SyncFileItemEnums::LockStatus lockStatus);
    void slotLockFileJobSucceeded(const QString &serverRelativePath, VRN::SyncFileItemEnums::LockStatus lockStatus);
    void slotLockFileJobFailed(const QString &serverRelativePath, VRN::SyncFileItemEnums::LockStatus lockStatus,
        int httpErrorCode, const QString &errorString, const QString &lockOwnerName);

protected slots:
    void slotPushNotificationsReady();
    void slotPushNotificationsLost();
    void slotCredentialsFetched();
    void slotDirectEditingRecieved(const QJsonDocument &json);
    void slotCredentialsAsked();

private:
    Account(QObject *parent = nullptr);
    void setSharedThis(AccountPtr sharedThis);
    void connectNetworkAccessManager();
    QNetworkRequest prepareRequest(const QUrl &url, QNetworkRequest req);
    // The server-services objects (accountservices.cpp).
    void createPushNotifications();
    void setupPushNotifications();
    bool pushNotificationsAreReady() const;
    void deletePushNotifications();
    void createClientStatusReporting();
    void deleteClientStatusReporting();
    void forwardClientStatus(ClientStatusReportingStatus status) const;
    void startLockFileJob(const QString &serverRelativePath, const QString &remoteSyncPathWithTrailingSlash,
        const QString &localSyncPath, const QString &etag, SyncJournalDb *journal,
        SyncFileItemEnums::LockStatus lockStatus, SyncFileItemEnums::LockOwnerType lockOwnerType);
    // Empty when the account has no URL or no user name.
    QString appPasswordKeychainKey() const;

    bool _trustCertificates = false;
    bool _e2eEncryptionKeysGenerationAllowed = false;
    bool _askUserForMnemonic = false;
    QWeakPointer<Account> _sharedThis;
    QString _id;
    QString _davUser;
    QString _davDisplayName;
    QTimer _pushNotificationsReconnectTimer;
    QImage _avatar;
    QMap<QString, QVariant> _credentialSettings;
    QUrl _url;
    QUrl _publicShareLinkUrl;
    bool _isPublicShareLink = false;
    QUrl _userVisibleUrl;
    QList<QSslCertificate> _approvedCerts;
    QSslConfiguration _sslConfiguration;
    Capabilities _serverCapabilities;
    QString _serverVersion;
    QColor _serverColor;
    QColor _serverTextColor = QColorConstants::White;
    bool _skipE2eeMetadataChecksumValidation = false;
    std::unique_ptr<AbstractSslErrorHandler> _sslErrorHandler;
    QSharedPointer<QNetworkAccessManager> _networkAccessManager;
    std::unique_ptr<AbstractCredentials> _credentials;
    bool _http2Supported = false;
    QList<QSslCertificate> _rejectedCertificates;
    // The account's end-to-end encryption state, made with the account.
    std::unique_ptr<ClientSideEncryption> _e2e;
    bool _appPasswordWritten = false;
    // Child of the account too; made at the first accepted push endpoint.
    PushNotifications *_pushNotifications = nullptr;
    // Present exactly while the capabilities ask for diagnostics.
    std::unique_ptr<ClientStatusReporting> _clientStatusReporting;
    std::shared_ptr<UserStatusConnector> _userStatusConnector;
    QNetworkProxy::ProxyType _proxyType = QNetworkProxy::NoProxy;
    QString _proxyHostName;
    int _proxyPort = 0;
    bool _proxyNeedsAuth = false;
    QString _proxyUser;
    QString _proxyPassword;
    AccountNetworkTransferLimitSetting _uploadLimitSetting = AccountNetworkTransferLimitSetting::NoLimit;
    AccountNetworkTransferLimitSetting _downloadLimitSetting = AccountNetworkTransferLimitSetting::NoLimit;
    unsigned int _uploadLimit = 0;
    unsigned int _downloadLimit = 0;
    bool _serverHasValidSubscription = false;
    UpdateChannel _enterpriseUpdateChannel = UpdateChannel::Invalid;
    QByteArray _encryptionCertificateFingerprint;
    bool _serverHasIntegration = false;
    bool _remoteWipeRequested = false;
    // Target states of the lock requests still running, per server path.
    QHash<QString, QList<SyncFileItemEnums::LockStatus>> _lockRequestsInProgress;
};

}

Q_DECLARE_METATYPE(VRN::AccountPtr)
Q_DECLARE_METATYPE(VRN::Account *)
Q_DECLARE_METATYPE(QPromise<VRN::PlaceholderCreateInfo> *)
