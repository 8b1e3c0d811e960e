#include "abstractcredentials.h"

#include "asserts.h"

#include <QCoreApplication>
#include <QLoggingCategory>

namespace VRN {

Q_LOGGING_CATEGORY(lcCredentials, "brightmere.sync.credentials", QtInfoMsg)

AbstractCredentials::AbstractCredentials(QObject *parent)
    : QObject(parent)
{
}

void AbstractCredentials::setAccount(Account *account)
{
    ENFORCE(!_account, "should only setAccount once");
    _account = account;
}

bool AbstractCredentials::retryIfNeeded(AbstractNetworkJob *)
{
    return false;
}

QString AbstractCredentials::keychainKey(const QString &url, const QString &user, const QString &accountId,
    const QString &appName)
{
    auto u = url;
    if (u.isEmpty()) {
        qCWarning(lcCredentials) << "Empty url in keyChain, error!";
        return {};
    }
    if (user.isEmpty()) {
        qCWarning(lcCredentials) << "Error: User is empty!";
        return {};
    }
    if (!u.endsWith(QLatin1Char('/'))) {
        u.append(QLatin1Char('/'));
    }

    auto key = user + QLatin1Char(':') + u;
    if (!accountId.isEmpty()) {
        key += QLatin1Char(':') + accountId;
    }
    const auto prefix = appName.isEmpty() ? QCoreApplication::applicationName() : appName;
    return prefix + QLatin1Char('_') + key;
}

}
