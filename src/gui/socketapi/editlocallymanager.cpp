/*
 * Handles links that ask to open a server file for local editing. A request runs from
 * handleRequest through parseEditLocallyUrl to verify, and only a successful verification job
 * leads on to editLocally. Both kinds of job are kept in maps keyed by the link's token, which own
 * them while they run; the jobs' signals remove the entries again. A failed verification ends in
 * showError.
 */
#include "editlocallymanager.h"

#include "app/accountmanager.h"
#include "integration/editlocallyjob.h"
#include "integration/editlocallyverificationjob.h"
#include "tray/systray.h"
#include "app/userprompt.h"

#include <QLoggingCategory>
#include <QUrlQuery>

namespace VRN {

Q_LOGGING_CATEGORY(lcEditLocallyManager, "brightmere.gui.editlocallymanager", QtInfoMsg)

EditLocallyManager *EditLocallyManager::instance()
{
    // Created on the first call and not deleted here, so the pointer stays valid until the process
    // ends.
    static auto manager = new EditLocallyManager;
    return manager;
}

EditLocallyManager::EditLocallyInputData EditLocallyManager::parseEditLocallyUrl(const QUrl &url)
{
    // The first path segment is the user, the rest the file: "/ann/Docs/a.txt" gives user "ann"
    // and path "Docs/a.txt". Empty segments are skipped, so doubled slashes do no harm, while
    // "/ann" alone has too few segments and yields empty data.
    const auto segments = url.path(QUrl::FullyDecoded).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (segments.size() < 2) {
        qCWarning(lcEditLocallyManager) << "Invalid URL for file local editing: " << segments.join(QLatin1Char('/'));
        return {};
    }
    EditLocallyInputData data { segments.first(), segments.mid(1).join(QLatin1Char('/')), QString() };
    const QUrlQuery query(url);
    if (query.hasQueryItem(QStringLiteral("token"))) {
        data.token = query.queryItemValue(QStringLiteral("token"));
    } else {
        // A missing token is only logged; user and path are still returned, with an empty token.
        qCWarning(lcEditLocallyManager) << "Invalid URL for file local editing: missing token";
    }
    return data;
}

void EditLocallyManager::handleRequest(const QUrl &url)
{
    // Logs the path alone, which leaves the query and its token out of the log.
    qCInfo(lcEditLocallyManager).noquote() << "Local editing requested for" << url.path();
    // Emitted before the URL is parsed, so listeners also hear of malformed links.
    emit requestReceived(url);
    const auto data = parseEditLocallyUrl(url);
    const auto accountState = AccountManager::instance()->accountFromUserId(data.userId);
    verify(accountState, data.relPath, data.token);
}

void EditLocallyManager::verify(const AccountStatePtr &accountState, const QString &relPath, const QString &token)
{
    // Shown until the link is checked; nothing happens while one is open.
    Systray::instance()->createEditFileLocallyLoadingDialog(QString());
    // Replacing an entry destroys the older job; its answer is ignored.
    QSharedPointer<EditLocallyVerificationJob> job(new EditLocallyVerificationJob(accountState, relPath, token), &QObject::deleteLater);
    // The map's reference keeps the job alive after this function returns.
    _verificationJobs.insert(token, job);
    const auto endVerification = [this, token, raw = job.data()] {
        Systray::instance()->destroyEditFileLocallyLoadingDialog();
        // A newer request with the same token may have replaced this job, and its entry must stay.
        // The raw pointer is only compared, never dereferenced.
        if (_verificationJobs.value(token).data() == raw) {
            _verificationJobs.remove(token);
        }
    };
    connect(job.data(), &EditLocallyVerificationJob::error, this, [endVerification] {
        endVerification();
        showError(tr("Could not validate the request to open a file from server."), tr("Please try again."));
    });
    connect(job.data(), &EditLocallyVerificationJob::finished, this, [this, endVerification, accountState, relPath, token] {
        endVerification();
        // Records the token's length instead of the token itself.
        qCDebug(lcEditLocallyManager) << "Starting to edit file locally" << relPath << "with a token of length" << token.size();
        editLocally(accountState, relPath, token);
    });
    // Started last, with the entry stored and the signals connected, so even an immediate answer
    // is handled.
    job->start();
}

void EditLocallyManager::editLocally(const AccountStatePtr &accountState, const QString &relPath, const QString &token)
{
    // While a file is being edited under this token, a repeated link with the same token does
    // nothing.
    if (_editLocallyJobs.contains(token)) {
        return;
    }
    QSharedPointer<EditLocallyJob> job(new EditLocallyJob(accountState, relPath), &QObject::deleteLater);
    _editLocallyJobs.insert(token, job);
    // Runs inside the job's own signal and may drop its last reference; the deleteLater deleter
    // postpones the destruction until the event loop runs again.
    const auto removeJob = [this, token] { _editLocallyJobs.remove(token); };
    connect(job.data(), &EditLocallyJob::error, this, removeJob);
    connect(job.data(), &EditLocallyJob::finished, this, removeJob);
    job->startSetup();
}

void EditLocallyManager::showError(const QString &message, const QString &informativeText)
{
    // The error is reported three ways: as a tray message, as a prompt and in the log.
    Systray::instance()->showMessage(message, informativeText, QSystemTrayIcon::Critical);
    UserPrompt::show({ .icon = UserPrompt::Warning,
        .title = message,
        .text = message + QStringLiteral("\n\n") + informativeText,
        .buttons = { tr("OK") },
        .plainText = true });
    qCWarning(lcEditLocallyManager) << message << informativeText;
}

}
