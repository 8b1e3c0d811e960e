/*
 * Sends one search provider's request as an OCS call that returns JSON. start() adds the format
 * and header, builds the address with searchUrl(), and then calls AbstractNetworkJob::start()
 * directly.
 */
#include "providersearchjob.h"

#include "account.h"

namespace VRN {

ProviderSearchJob::ProviderSearchJob(const AccountPtr &account, const QString &providerId, QObject *parent)
    : JsonApiJob(account, QStringLiteral("ocs/v2.php/search/providers/%1/search").arg(providerId), parent)
    , _providerId(providerId)
{
}

QUrl ProviderSearchJob::searchUrl(const QUrl &serverUrl, const QString &providerId)
{
    auto path = serverUrl.path(QUrl::FullyEncoded);
    if (!path.endsWith(QLatin1Char('/'))) {
        path += QLatin1Char('/');
    }
    // "." is unreserved and stays as it is, except in a segment of dots
    // alone, which a client or proxy would fold away.
    const bool onlyDots = !providerId.isEmpty() && providerId.count(QLatin1Char('.')) == providerId.size();
    // The last argument forces dots to be encoded: ".." gives "%2E%2E", while "v1.2" stays as it
    // is and "a/b" gives "a%2Fb".
    const auto segment = QString::fromLatin1(QUrl::toPercentEncoding(providerId, QByteArray(), onlyDots ? "." : ""));
    path += QStringLiteral("ocs/v2.php/search/providers/") + segment + QStringLiteral("/search");
    QUrl url = serverUrl;
    // The path is already percent-encoded. TolerantMode accepts it as such, where DecodedMode
    // would turn "%2F" into "%252F".
    url.setPath(path, QUrl::TolerantMode);
    return url;
}

void ProviderSearchJob::start()
{
    additionalParams().addQueryItem(QStringLiteral("format"), QStringLiteral("json"));
    addRawHeader("OCS-APIREQUEST", "true");
    auto url = searchUrl(account()->url(), _providerId);
    url.setQuery(additionalParams());
    sendRequest("GET", url, request());
    AbstractNetworkJob::start();
}

}
