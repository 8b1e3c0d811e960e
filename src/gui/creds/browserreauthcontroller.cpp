/*
 * Drives a browser login for an account and mirrors its progress in properties that announce their
 * changes. startFlow() creates the Flow2Auth, whose signals arrive in slotStatusChanged and
 * slotAuthResult and set the flags and texts. A successful login or cancel() sets _finished, after
 * which the user actions do nothing, so another attempt needs a new controller. An error does not
 * finish the controller.
 */
#include "browserreauthcontroller.h"

#include "account.h"

#include <QCoreApplication>

namespace VRN {

BrowserReAuthController::BrowserReAuthController(Account *account, QObject *parent)
    : QObject(parent)
    , _account(account)
{
}

void BrowserReAuthController::startFlow()
{
    // A second call while a flow exists does nothing, so there are never two flows reporting to
    // the same slots.
    if (_finished || _flow2Auth || !_account) {
        return;
    }
    _flow2Auth = new Flow2Auth(_account, this);
    // Queued, so slotAuthResult runs from the event loop after the emitting code has returned.
    // statusChanged keeps the default connection.
    connect(_flow2Auth, &Flow2Auth::result, this, &BrowserReAuthController::slotAuthResult, Qt::QueuedConnection);
    connect(_flow2Auth, &Flow2Auth::statusChanged, this, &BrowserReAuthController::slotStatusChanged);
    _flow2Auth->start();
}

void BrowserReAuthController::openBrowserLogin()
{
    if (!_flow2Auth || _finished) {
        return;
    }
    // Clears the old message before the new attempt, which may report an error of its own.
    setErrorText(QString());
    _flow2Auth->openBrowser();
}

void BrowserReAuthController::copyLoginLink()
{
    if (!_flow2Auth || _finished) {
        return;
    }
    setErrorText(QString());
    _flow2Auth->copyLinkToClipboard();
}

void BrowserReAuthController::pollNow()
{
    if (!_flow2Auth || _finished) {
        return;
    }
    _flow2Auth->slotPollNow();
}

void BrowserReAuthController::cancel()
{
    if (_finished) {
        return;
    }
    // Ends the polling and drops the replies still out.
    delete _flow2Auth.data();
    setAuthPolling(false);
    setBusy(false);
    // Set before cancelled() is emitted, so a listener already sees the finished state and a
    // nested cancel() returns at once.
    setFinished(true);
    emit cancelled();
}

void BrowserReAuthController::slotStatusChanged(Flow2Auth::PollStatus status, int)
{
    if (_finished) {
        return;
    }
    // The link is read again on each status, and setLoginUrl drops repeats, so loginUrlChanged
    // fires only for a different link.
    if (_flow2Auth) {
        setLoginUrl(_flow2Auth->loginLink());
    }
    switch (status) {
    case Flow2Auth::CountingDown:
    case Flow2Auth::Polling:
    case Flow2Auth::LinkCopied:
        setAuthPolling(true);
        setBusy(false);
        break;
    case Flow2Auth::FetchingToken:
        setAuthPolling(false);
        setBusy(true);
        break;
    }
}

void BrowserReAuthController::slotAuthResult(Flow2Auth::Result result, const QString &errorString, const QString &user,
    const QString &appPassword)
{
    // The result is delivered queued, so cancel() can run between its emission and this call. The
    // test keeps credentialsReady from following cancelled().
    if (_finished) {
        return;
    }
    switch (result) {
    case Flow2Auth::NotSupported:
        // authPolling is left alone here, because the message asks the user to go on with the
        // copied link.
        setBusy(false);
        // The context name and the source text together form the key of the translation, so
        // changing either one loses the translated message.
        setErrorText(QCoreApplication::translate("AccountWizardController", "Unable to open the Browser, please copy the link to your Browser."));
        break;
    case Flow2Auth::LoggedIn:
        setAuthPolling(false);
        setBusy(false);
        setFinished(true);
        // Emitted last, when the flags are already final. The user and the password are only
        // passed on, not stored here.
        emit credentialsReady(user, appPassword);
        break;
    case Flow2Auth::Error:
        setAuthPolling(false);
        setBusy(false);
        // _finished stays false, so the browser, link and poll actions still work while the flow
        // object exists.
        setErrorText(errorString);
        break;
    }
}

// Stores the value before emitting, so a slot that reads the property gets the new one. The
// setters below work the same way and stay silent when nothing changes.
void BrowserReAuthController::setBusy(bool busy)
{
    if (_busy != busy) {
        _busy = busy;
        emit busyChanged();
    }
}

void BrowserReAuthController::setAuthPolling(bool polling)
{
    if (_authPolling != polling) {
        _authPolling = polling;
        emit authPollingChanged();
    }
}

void BrowserReAuthController::setFinished(bool finished)
{
    if (_finished != finished) {
        _finished = finished;
        emit finishedChanged();
    }
}

void BrowserReAuthController::setErrorText(const QString &text)
{
    if (_errorText != text) {
        _errorText = text;
        emit errorTextChanged();
    }
}

void BrowserReAuthController::setInfoText(const QString &text)
{
    if (_infoText != text) {
        _infoText = text;
        emit infoTextChanged();
    }
}

void BrowserReAuthController::setLoginUrl(const QUrl &url)
{
    if (_loginUrl != url) {
        _loginUrl = url;
        emit loginUrlChanged();
    }
}

}
