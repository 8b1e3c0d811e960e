/*
 * Runs the QML account wizard as an object that static entry points create on demand and that
 * deletes itself when done. run() connects the receiver, stops syncing and calls startQmlWizard(),
 * which builds the controller and the window. The controller's result, a hidden window and a
 * destroyed window all lead to finishWizard(), where the first call decides the result and later
 * ones are ignored. currentWizard is the shared state that keeps a second wizard from opening, so
 * it is cleared on each way out.
 */
#include "harrowfieldsetupwizard.h"

#include "accountwizardcontroller.h"
#include "folders/folderman.h"
#include "tray/systray.h"
#include "theme.h"

#include <QLoggingCategory>
#include <QQmlEngine>
#include <QQuickWindow>

namespace VRN {

Q_LOGGING_CATEGORY(lcWizard, "brightmere.gui.wizard", QtInfoMsg)

namespace {
    // A QPointer, so it falls back to null if the wizard is deleted without passing through
    // finishWizard().
    QPointer<HarrowfieldSetupWizard> currentWizard;
}

HarrowfieldSetupWizard::HarrowfieldSetupWizard(QObject *parent)
    : QObject(parent)
{
}

HarrowfieldSetupWizard::~HarrowfieldSetupWizard()
{
    if (_window) {
        _window->deleteLater();
    }
}

void HarrowfieldSetupWizard::runWizard(QObject *receiver, const char *member, QWidget *parent, bool restart)
{
    if (currentWizard) {
        if (!restart) {
            bringWizardToFrontIfVisible();
            return;
        }
        currentWizard->finishWizard(0);
    }
    // Still set when finishWizard() returned early because the wizard is already finishing, for
    // example when the receiver calls back in from harrowfieldWizardDone(). No second wizard is
    // started then.
    if (currentWizard) {
        bringWizardToFrontIfVisible();
        return;
    }
    run(receiver, member, parent, QUrl());
}

void HarrowfieldSetupWizard::runWizardForLoginFlow(QObject *receiver, const char *member, const QUrl &serverUrl, QWidget *parent)
{
    if (currentWizard) {
        qCInfo(lcWizard) << "Restarting existing setup wizard for URI login flow.";
        currentWizard->finishWizard(0);
    }
    if (currentWizard) {
        bringWizardToFrontIfVisible();
        return;
    }
    run(receiver, member, parent, serverUrl);
}

void HarrowfieldSetupWizard::run(QObject *receiver, const char *member, QWidget *, const QUrl &loginServerUrl)
{
    auto wizard = new HarrowfieldSetupWizard;
    currentWizard = wizard;
    // Connected before the start, so that the 0 emitted after a failed start reaches the receiver
    // too.
    connect(wizard, SIGNAL(harrowfieldWizardDone(int)), receiver, member);
    FolderMan::instance()->setSyncEnabled(false);
    if (!wizard->startQmlWizard(loginServerUrl)) {
        emit wizard->harrowfieldWizardDone(0);
        wizard->deleteLater();
        currentWizard.clear();
    }
}

bool HarrowfieldSetupWizard::startQmlWizard(const QUrl &loginServerUrl)
{
    auto engine = Systray::instance()->trayEngine();
    if (!engine) {
        qCWarning(lcWizard) << "Cannot start QML account wizard without a QML engine.";
        return false;
    }
    _controller = new AccountWizardController(this);
    // Before the window's own handler, which closes the window: closing
    // reports a cancel unless the result is known.
    connect(_controller, &AccountWizardController::finished, this, &HarrowfieldSetupWizard::finishWizard);
    if (!loginServerUrl.isEmpty()) {
        if (!_controller->setServerUrl(loginServerUrl)) {
            qCWarning(lcWizard) << "Cannot start QML account wizard for URI login flow with an unconfigured server URL.";
            _controller->deleteLater();
            _controller = nullptr;
            return false;
        }
        _controller->submitServerUrl();
    }
    QObject *object = Systray::instance()->createFromDocument(QStringLiteral("qrc:/qml/src/gui/wizard/qml/AccountWizardWindow.qml"),
        { { QStringLiteral("controller"), QVariant::fromValue<QObject *>(_controller) } }, true);
    // An object that is not a window is deleted and the start fails, which makes run() report 0.
    _window = qobject_cast<QQuickWindow *>(object);
    if (!_window) {
        if (object) {
            object->deleteLater();
        }
        _controller->deleteLater();
        _controller = nullptr;
        return false;
    }
    _window->setIcon(Theme::instance()->applicationIcon());
    connect(_window, &QWindow::visibleChanged, this, [this](bool visible) {
        if (!visible) {
            finishWizard(0);
        }
    });
    connect(_window, &QObject::destroyed, this, [this] { finishWizard(0); });
    _window->show();
    _window->raise();
    _window->requestActivate();
    return true;
}

void HarrowfieldSetupWizard::finishWizard(int result)
{
    if (_finished) {
        return;
    }
    // Set before the signal and the window's deletion, since both can lead back in here: a window
    // being hidden or destroyed calls finishWizard(0), and that must not follow a 1 with a cancel.
    _finished = true;
    Systray::instance()->setIsOpen(false);
    emit harrowfieldWizardDone(result);
    if (_window) {
        _window->deleteLater();
        _window.clear();
    }
    if (currentWizard == this) {
        currentWizard.clear();
    }
    deleteLater();
}

// Returns true only when a visible window was raised. A hidden one is finished as cancelled.
bool HarrowfieldSetupWizard::bringWizardToFrontIfVisible()
{
    if (!currentWizard || !currentWizard->_window || currentWizard->_finished) {
        return false;
    }
    if (!currentWizard->_window->isVisible()) {
        currentWizard->finishWizard(0);
        return false;
    }
    currentWizard->_window->show();
    currentWizard->_window->raise();
    currentWizard->_window->requestActivate();
    return true;
}

}
