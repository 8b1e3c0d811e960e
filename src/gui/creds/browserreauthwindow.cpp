/*
 * Wraps a BrowserReAuthController in a QML window and passes the controller's outcome on through
 * signals of its own. The owner connects to credentialsReady and cancelled first and then calls
 * show(), which also starts the login flow. Either signal leads through a queued closeAndDelete to
 * the end of the window and of this object. If the QML window could not be created, show() ends in
 * cancelled instead.
 */
#include "browserreauthwindow.h"

#include "app/application.h"
#include "browserreauthcontroller.h"
#include "tray/systray.h"
#include "theme.h"

#include <QLoggingCategory>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTimer>

namespace VRN {

Q_LOGGING_CATEGORY(lcBrowserReAuthWindow, "brightmere.gui.browserreauthwindow", QtInfoMsg)

BrowserReAuthWindow::BrowserReAuthWindow(Account *account, QObject *parent)
    : QObject(parent)
    , _controller(new BrowserReAuthController(account, this))
{
    connect(_controller, &BrowserReAuthController::credentialsReady, this, &BrowserReAuthWindow::credentialsReady);
    connect(_controller, &BrowserReAuthController::cancelled, this, &BrowserReAuthWindow::cancelled);
    // Queued: the owner's slots see the signal before the window goes.
    connect(this, &BrowserReAuthWindow::credentialsReady, this, &BrowserReAuthWindow::closeAndDelete, Qt::QueuedConnection);
    connect(this, &BrowserReAuthWindow::cancelled, this, &BrowserReAuthWindow::closeAndDelete, Qt::QueuedConnection);

    QObject *object = Systray::instance()->createFromDocument(QStringLiteral("qrc:/qml/src/gui/creds/BrowserReAuthWindow.qml"),
        { { QStringLiteral("controller"), QVariant::fromValue<QObject *>(_controller) } }, true);
    _window = qobject_cast<QQuickWindow *>(object);
    // A null object means the document did not load. An object of another type is of no use here
    // either and is deleted, so that it does not linger.
    if (!_window) {
        if (object) {
            object->deleteLater();
        }
        _loadFailed = true;
        return;
    }
    // QWindow has its own setParent for window parents, which hides the one of QObject. The cast
    // selects QObject ownership.
    static_cast<QObject *>(_window.data())->setParent(this);
    _window->setIcon(Theme::instance()->applicationIcon());
    connect(_window, &QWindow::activeChanged, this, [this] {
        // Coming back from the browser polls at once.
        if (_window && _window->isActive()) {
            _controller->pollNow();
        }
    });
    if (auto app = qobject_cast<Application *>(QCoreApplication::instance())) {
        connect(app, &Application::isShowingSettingsDialog, this, &BrowserReAuthWindow::slotShowSettingsDialog);
    }
}

BrowserReAuthWindow::~BrowserReAuthWindow()
{
    // The QPointer is null if the window has already gone, and deleting null does nothing.
    delete _window.data();
}

QQuickWindow *BrowserReAuthWindow::window() const
{
    return _window;
}

void BrowserReAuthWindow::setInfoText(const QString &text)
{
    _controller->setInfoText(text);
}

void BrowserReAuthWindow::show()
{
    if (!_window) {
        // Queued, so that show() has returned before the owner's slot for cancelled runs.
        QMetaObject::invokeMethod(this, &BrowserReAuthWindow::cancelled, Qt::QueuedConnection);
        return;
    }
    _window->show();
    _window->raise();
    _window->requestActivate();
    _controller->startFlow();
}

void BrowserReAuthWindow::slotShowSettingsDialog()
{
    // With this object as context, the timer is dropped if the object is deleted within the 100
    // ms.
    QTimer::singleShot(100, this, [this] {
        if (_window) {
            _window->show();
            _window->raise();
            _window->requestActivate();
        }
    });
}

void BrowserReAuthWindow::closeAndDelete()
{
    if (_window) {
        _window->close();
    }
    deleteLater();
}

}
