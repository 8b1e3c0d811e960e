/*
 * Guards the opening of a server file for local editing: start() checks the request's token and
 * path locally, then asks the server to confirm the token for that path. The checks run from token
 * to path to account, and the first failure emits error() and sends nothing. Once the request is
 * out, responseReceived() turns the HTTP status into finished() or error(). Callers hook up both
 * signals before calling start(), since a refusal arrives before it returns.
 */
#include "editlocallyverificationjob.h"

#include "simpleapijob.h"

#include <QDir>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QUrlQuery>

namespace VRN {

Q_LOGGING_CATEGORY(lcEditLocallyVerificationJob, "brightmere.gui.editlocallyverificationjob", QtInfoMsg)

namespace {
    // Leaves an existing leading slash alone: "a/b" and "/a/b" both give "/a/b".
    QString slashPrefixed(const QString &path)
    {
        return path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path;
    }

    QString percentEncoded(const QString &text)
    {
        return QString::fromLatin1(QUrl::toPercentEncoding(text));
    }
}

EditLocallyVerificationJob::EditLocallyVerificationJob(const AccountStatePtr &accountState, const QString &relPath,
    const QString &token, QObject *parent)
    : QObject(parent)
    , _accountState(accountState)
    , _relPath(relPath)
    , _token(token)
{
}

bool EditLocallyVerificationJob::isTokenValid(const QString &token)
{
    if (token.isEmpty()) {
        return false;
    }
    // Static, so the pattern is built once and shared by later calls.
    static const QRegularExpression tokenRegex(QStringLiteral("^[a-zA-Z0-9]{128}$"));
    return tokenRegex.match(token).hasMatch();
}

bool EditLocallyVerificationJob::isRelPathValid(const QString &relPath)
{
    if (relPath.isEmpty()) {
        return false;
    }
    // A backslash counts as a separator here, so any path with one is not clean.
    const auto prefixed = slashPrefixed(relPath);
    // cleanPath() resolves dots and drops doubled or trailing slashes, so a path that it changes
    // was not canonical: "/docs/../a.txt" becomes "/a.txt" and is refused, while "docs/a.txt"
    // passes.
    return !relPath.contains(QLatin1Char('\\')) && prefixed == QDir::cleanPath(prefixed);
}

void EditLocallyVerificationJob::start()
{
    if (!isTokenValid(_token)) {
        // The token itself stays out of the log: its length is enough.
        qCWarning(lcEditLocallyVerificationJob) << "Edit locally request is missing a valid token, will not open file. "
                                                << "Token received had length:" << _token.size();
        emit error(tr("Invalid token received."), tr("Please try again."));
        return;
    }
    if (!isRelPathValid(_relPath)) {
        qCWarning(lcEditLocallyVerificationJob) << "Provided relPath was:" << _relPath << "which is not canonical.";
        emit error(tr("Invalid file path was provided."), tr("Please try again."));
        return;
    }
    // Has to come before the account is dereferenced for the job below.
    if (!_accountState) {
        qCWarning(lcEditLocallyVerificationJob) << "No account found to edit file " << _relPath << " locally.";
        emit error(tr("Could not find an account for local editing."), tr("Please try again."));
        return;
    }
    const auto encodedPath = slashPrefixed(percentEncoded(_relPath));
    auto job = new SimpleApiJob(_accountState->account(),
        QStringLiteral("/ocs/v2.php/apps/files/api/v1/openlocaleditor/%1").arg(percentEncoded(_token)));
    QUrlQuery params;
    // Already encoded: the value travels with exactly one level of escapes.
    params.setQuery(QStringLiteral("path=") + encodedPath);
    job->addQueryParams(params);
    job->setVerb(SimpleApiJob::Verb::Post);
    connect(job, &SimpleApiJob::resultReceived, this, &EditLocallyVerificationJob::responseReceived);
    job->start();
}

void EditLocallyVerificationJob::responseReceived(int statusCode)
{
    // Only 200 counts as confirmation; another status, 204 included, ends in error().
    if (statusCode == 200) {
        emit finished();
        return;
    }
    emit error(tr("Could not start editing locally."), tr("An error occurred trying to verify the request to edit locally."));
}

}
