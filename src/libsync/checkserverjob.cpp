/*
 * Requests status.php below the account URL, and once more under brightmere/ when the first answer
 * is "not found", then reports either the status object with the server URL or the failed reply.
 * While a request runs, slots adjust the state: permanent redirects move _serverUrl, and TLS
 * details are copied into the account. finished() weighs the reply and returns false if it has
 * started the second attempt, true once a result signal is out.
 */
#include "checkserverjob.h"
#include "account.h"
#include "utility.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QLoggingCategory>
#include <QSslConfiguration>

namespace VRN {

Q_LOGGING_CATEGORY(lcCheckServerJob, "brightmere.sync.networkjob.checkserver", QtInfoMsg)

namespace {
    const QString statusphpC = QStringLiteral("status.php");
    const QString brightmereDirC = QStringLiteral("brightmere/");
    // Upper bound for the part of the body that is parsed. A longer document is cut there, fails
    // to parse and ends as instanceNotFound.
    constexpr qint64 maxStatusBytes = 4 * 1024;
}

CheckServerJob::CheckServerJob(const AccountPtr &account, QObject *parent)
    : AbstractNetworkJob(account, statusphpC, parent)
{
    setIgnoreCredentialFailure(true);
    setReplyLimits(ReplyLimits::small());
    connect(this, &AbstractNetworkJob::redirected, this, &CheckServerJob::slotRedirected);
}

void CheckServerJob::start()
{
    // Also runs for the second attempt, when path() already names the sub-folder.
    _serverUrl = account()->url();
    const auto reply = sendRequest("GET", Utility::concatUrlPath(_serverUrl, path()));
    connect(reply, &QNetworkReply::metaDataChanged, this, &CheckServerJob::metaDataChangedSlot);
    connect(reply, &QNetworkReply::encrypted, this, &CheckServerJob::encryptedSlot);
    AbstractNetworkJob::start();
}

void CheckServerJob::onTimedOut()
{
    qCWarning(lcCheckServerJob) << "TIMEOUT";
    if (reply() && reply()->isRunning()) {
        emit timeout(reply()->url());
    } else if (!reply()) {
        qCWarning(lcCheckServerJob) << "Timeout even there was no reply?";
    }
    // The base implementation is not called, so the job ends itself here. The deletion waits for
    // the event loop, which lets the current call finish first.
    deleteLater();
}

QString CheckServerJob::version(const QJsonObject &info)
{
    // A missing or non-string entry gives an empty string.
    return info.value(QLatin1String("version")).toString();
}

QString CheckServerJob::versionString(const QJsonObject &info)
{
    return info.value(QLatin1String("versionstring")).toString();
}

bool CheckServerJob::installed(const QJsonObject &info)
{
    // A missing entry, or one that is not a JSON boolean, counts as false.
    return info.value(QLatin1String("installed")).toBool();
}

void CheckServerJob::mergeSslConfigurationForSslButton(const QSslConfiguration &config)
{
    // Runs at several moments of the connection, and a configuration may lack some of these
    // values. Each one is replaced only when the new one is filled, so an earlier chain, cipher or
    // ticket is not wiped.
    if (!config.peerCertificateChain().isEmpty()) {
        account()->_peerCertificateChain = config.peerCertificateChain();
    }
    if (!config.sessionCipher().isNull()) {
        account()->_sessionCipher = config.sessionCipher();
    }
    if (!config.sessionTicket().isEmpty()) {
        account()->_sessionTicket = config.sessionTicket();
    }
}

void CheckServerJob::encryptedSlot()
{
    mergeSslConfigurationForSslButton(reply()->sslConfiguration());
}

void CheckServerJob::slotRedirected(QNetworkReply *reply, const QUrl &targetUrl, int redirectCount)
{
    const auto httpCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    auto path = targetUrl.path(QUrl::FullyDecoded);
    const auto slashStatusPhp = QStringLiteral("/%1").arg(statusphpC);

    // Only an unbroken run of permanent redirects from the start counts, so redirectCount must
    // equal the number accepted so far. With 301, 302, 301 at counts 0, 1, 2, the first raises
    // _permanentRedirects to 1, the 302 is skipped, and the last fails because 2 is not 1.
    if ((httpCode == 301 || httpCode == 308) && redirectCount == _permanentRedirects && path.endsWith(slashStatusPhp)) {
        _serverUrl = targetUrl;
        // Cuts the 11 characters of "/status.php": "/cloud/status.php" becomes "/cloud". The path
        // was fetched fully decoded, so it is set in DecodedMode, where a literal percent sign is
        // not taken for an escape.
        path.chop(slashStatusPhp.size());
        _serverUrl.setPath(path, QUrl::DecodedMode);
        qCInfo(lcCheckServerJob) << "status.php was permanently redirected to" << targetUrl << "new server url is"
                                 << _serverUrl;
        ++_permanentRedirects;
    }
}

void CheckServerJob::metaDataChangedSlot()
{
    account()->setSslConfiguration(reply()->sslConfiguration());
    mergeSslConfigurationForSslButton(reply()->sslConfiguration());
}

bool CheckServerJob::finished()
{
    // Already reported as timed out and scheduled for deletion.
    if (timedOut()) {
        return false;
    }

    if (reply()->request().url().scheme() == QLatin1String("https") && reply()->sslConfiguration().sessionTicket().isEmpty()
        && reply()->error() == QNetworkReply::NoError) {
        qCWarning(lcCheckServerJob) << "No SSL session identifier / session ticket is used, this might impact sync performance negatively.";
    }

    mergeSslConfigurationForSslButton(reply()->sslConfiguration());

    // The server may be installed in a sub-folder.
    if (reply()->error() == QNetworkReply::ContentNotFoundError && !_subdirFallback) {
        // Set before the restart, so a second "not found" falls through to the checks below and is
        // reported.
        _subdirFallback = true;
        setPath(brightmereDirC + statusphpC);
        start();
        qCInfo(lcCheckServerJob) << "Retrying with" << reply()->url();
        return false;
    }

    // Peeking leaves the bytes in the reply, so a receiver of instanceNotFound can still read
    // them.
    const auto body = reply()->peek(maxStatusBytes);
    const auto httpStatus = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (body.isEmpty() || httpStatus != 200) {
        qCWarning(lcCheckServerJob) << "error: status.php replied " << httpStatus << body;
        emit instanceNotFound(reply());
    } else {
        QJsonParseError error {};
        const auto status = QJsonDocument::fromJson(body, &error);
        // Bad JSON is only logged here; the null document yields an empty object, which then fails
        // the "installed" test below.
        if (error.error != QJsonParseError::NoError || status.isNull()) {
            qCWarning(lcCheckServerJob) << "status.php from server is not valid JSON!" << body << reply()->request().url()
                                        << error.errorString();
        }

        qCInfo(lcCheckServerJob) << "status.php returns: " << status << " " << reply()->error() << " Reply: " << reply();
        // Only the presence of the key matters: {"installed": false} is still reported as found,
        // and installed() reads the value.
        if (status.object().contains(QLatin1String("installed"))) {
            emit instanceFound(_serverUrl, status.object());
        } else {
            qCWarning(lcCheckServerJob) << "No proper answer on " << reply()->url();
            emit instanceNotFound(reply());
        }
    }
    return true;
}

}
