/*
 * Adds the account's secrets to a copy of each outgoing request and hands that copy to
 * AccessManager. The Authorization header and the client certificate are decided separately, so a
 * request that opts out of the first can still carry the second. User, password and key are read
 * from the credentials on each call, so a change applies from the next request on.
 */
#include "httpcredentialsaccessmanager.h"

#include "account.h"
#include "httpcredentials.h"

#include <QSslConfiguration>

namespace VRN {

HttpCredentialsAccessManager::HttpCredentialsAccessManager(const HttpCredentials *cred, QObject *parent)
    : AccessManager(parent)
    , _cred(cred)
{
}

QNetworkReply *HttpCredentialsAccessManager::createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData)
{
    QNetworkRequest req(request);

    if (!req.attribute(AbstractCredentials::DontAddCredentialsAttribute).toBool()) {
        const auto url = req.url();
        // The account's password goes to the account's own server only,
        // whatever sent the request there.
        const bool ownServer = _cred && _cred->_account && _cred->_account->isSameOrigin(url);
        if (ownServer && !_cred->password().isEmpty()) {
            const auto credHash = (_cred->user() + QLatin1Char(':') + _cred->password()).toUtf8().toBase64();
            req.setRawHeader("Authorization", "Basic " + credHash);
        } else if (!url.password(QUrl::FullyDecoded).isEmpty()) {
            // Decoded in full because Basic encodes the real characters: a password written
            // "p%40ss" in the URL is sent as "p@ss".
            const auto userInfo = url.userName(QUrl::FullyDecoded) + QLatin1Char(':') + url.password(QUrl::FullyDecoded);
            req.setRawHeader("Authorization", "Basic " + userInfo.toUtf8().toBase64());
        }
    }

    // The QPointer is null once the credentials are destroyed, hence the check before the key and
    // certificate are touched.
    if (_cred && !_cred->_clientSslKey.isNull() && !_cred->_clientSslCertificate.isNull()) {
        auto sslConfiguration = req.sslConfiguration();
        sslConfiguration.setLocalCertificate(_cred->_clientSslCertificate);
        sslConfiguration.setPrivateKey(_cred->_clientSslKey);
        req.setSslConfiguration(sslConfiguration);
    }

    return AccessManager::createRequest(op, req, outgoingData);
}

}
