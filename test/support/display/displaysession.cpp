/*
 * Starts a private X server with a window manager and a tray host as child processes, waits until
 * each is ready, and then offers input, window queries and screenshots on that display. start()
 * brings them up with the server first, because the other two are its clients, and stop() ends
 * them in reverse. Only a session that started completely is published through current(), which is
 * where clickAt() and typeText() find it. Screenshots are taken through Qt instead of xdotool, and
 * the overloads share one helper that writes the PNG.
 */
#include "displaysession.h"

#include "daemonprocess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPixmap>
#include <QProcess>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QScreen>
#include <QStandardPaths>
#include <QThread>
#include <QWidget>
#include <QWindow>

#include <unistd.h>

namespace VRN::Test {

namespace {
    DisplaySession *currentSession = nullptr;
    constexpr int startTimeoutMs = 20000;
}

DisplaySession::DisplaySession() = default;

DisplaySession::~DisplaySession()
{
    stop();
}

DisplaySession *DisplaySession::current()
{
    return currentSession;
}

bool DisplaySession::start(QString *error)
{
    // Looks for the tools before starting anything, so a missing one is reported by name and
    // leaves no process behind.
    for (const auto *tool : { "Xvfb", "openbox", "trayer", "xdotool" }) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            *error = QStringLiteral("%1 is not installed (scripts/install-deps installs it)").arg(QString::fromLatin1(tool));
            return false;
        }
    }
    if (!startServer(error)) {
        return false;
    }
    // Changes this process's own environment: openbox and trayer inherit it from here, and so does
    // a QApplication created later.
    qputenv("DISPLAY", _displayName.toLocal8Bit());

    // The || matters: waitFor() runs only when openbox could be started, so *error keeps the
    // message of the step that failed.
    if (!startHelper(_windowManager, QStringLiteral("openbox"), { QStringLiteral("--sm-disable") }, error)
        // openbox answers EWMH queries once it manages the screen
        || !waitFor({ QStringLiteral("get_num_desktops") }, error)) {
        // Ends the server too, so a failed start does not leave a half-built session running.
        stop();
        return false;
    }
    // xdotool's search fails while no window matches, so its first success means that trayer has
    // created its window.
    if (!startHelper(_trayHost, QStringLiteral("trayer"),
            { QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"), QStringLiteral("right"),
                QStringLiteral("--widthtype"), QStringLiteral("request"), QStringLiteral("--height"), QStringLiteral("24"),
                QStringLiteral("--SetDockType"), QStringLiteral("true"), QStringLiteral("--expand"), QStringLiteral("true") },
            error)
        || !waitFor({ QStringLiteral("search"), QStringLiteral("--class"), QStringLiteral("trayer") }, error)) {
        stop();
        return false;
    }
    currentSession = this;
    return true;
}

bool DisplaySession::startServer(QString *error)
{
    // Each test process tries its own range first, so parallel tests rarely meet.
    const int first = 90 + int(getpid() % 100);
    // Tries the 100 numbers from 90 to 189 once each, starting at one that depends on the process
    // id. With pid 12345, first is 135: i = 54 gives 189, and i = 55 wraps around to 90.
    for (int i = 0; i < 100; ++i) {
        const int number = 90 + (first - 90 + i) % 100;
        // A lock file or a socket marks the number as taken, so it is skipped without starting a
        // server.
        if (QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(number))
            || QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number))) {
            continue;
        }
        _displayName = QStringLiteral(":%1").arg(number);
        _server = std::make_unique<QProcess>();
        _server->setProcessChannelMode(QProcess::MergedChannels);
        endWithParent(_server.get());
        // With -noreset the server keeps its state when its last client disconnects, which matters
        // because each xdotool call is a short-lived client.
        _server->start(QStringLiteral("Xvfb"),
            { _displayName, QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1280x800x24"),
                QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-noreset") });
        // A program that cannot be run will not run under another display number either, so this
        // ends the search instead of trying the next.
        if (!_server->waitForStarted(5000)) {
            *error = QStringLiteral("cannot run Xvfb: %1").arg(_server->errorString());
            _server.reset();
            return false;
        }
        const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(number);
        const QDeadlineTimer deadline(startTimeoutMs);
        // The socket appears once the server accepts clients. An Xvfb that exits early, for
        // example because its number was taken, ends the wait at once instead of using up the 20
        // seconds.
        while (!deadline.hasExpired() && _server->state() == QProcess::Running && !QFileInfo::exists(socket)) {
            QThread::msleep(10);
        }
        // The loop can end for three reasons, so both conditions are tested again here.
        if (_server->state() == QProcess::Running && QFileInfo::exists(socket)) {
            return true;
        }
        // Another server took the number meanwhile: try the next one.
        stopDaemon(_server);
    }
    *error = QStringLiteral("no free X display number for Xvfb");
    return false;
}

// Fills the member passed as `process`, through which stop() later ends the helper. The member is
// null again when the program could not be run.
bool DisplaySession::startHelper(std::unique_ptr<QProcess> &process, const QString &program, const QStringList &arguments, QString *error)
{
    process = std::make_unique<QProcess>();
    // The helper's error messages go to the test's own error output. Its standard output is
    // discarded, so no unread pipe has to be drained.
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->setStandardOutputFile(QProcess::nullDevice());
    endWithParent(process.get());
    process->start(program, arguments);
    if (!process->waitForStarted(5000)) {
        *error = QStringLiteral("cannot run %1: %2").arg(program, process->errorString());
        process.reset();
        return false;
    }
    return true;
}

// Repeats the whole xdotool command until it exits with success. The deadline is checked only
// between attempts, and one attempt may take up to 10 seconds, so the wait can last longer than
// startTimeoutMs.
bool DisplaySession::waitFor(const QStringList &xdotoolArguments, QString *error) const
{
    const QDeadlineTimer deadline(startTimeoutMs);
    while (!deadline.hasExpired()) {
        if (xdotool(xdotoolArguments)) {
            return true;
        }
        QThread::msleep(20);
    }
    *error = QStringLiteral("display %1 not ready: xdotool %2 kept failing").arg(_displayName, xdotoolArguments.join(QLatin1Char(' ')));
    return false;
}

void DisplaySession::stop()
{
    // Another session that is the published one stays published when this one stops.
    if (currentSession == this) {
        currentSession = nullptr;
    }
    // Clients go before the server, so they do not lose their display while still running.
    stopDaemon(_trayHost);
    stopDaemon(_windowManager);
    stopDaemon(_server);
}

bool DisplaySession::xdotool(const QStringList &arguments, QString *output) const
{
    QProcess process;
    auto environment = QProcessEnvironment::systemEnvironment();
    // Names the display explicitly, so the command reaches this session whatever DISPLAY holds in
    // the test process by now.
    environment.insert(QStringLiteral("DISPLAY"), _displayName);
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral("xdotool"), arguments);
    // False on a timeout and also when xdotool could not be started. In both cases *output is left
    // untouched.
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(1000);
        return false;
    }
    // Filled even when the command then turns out to have failed, so callers must check the result
    // before using the text.
    if (output) {
        *output = QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Reads the position and size from xdotool's text: "Position: 120,45" and "Geometry: 640x480" give
// QRect(120, 45, 640, 480). The position may be negative, for a window partly off the screen. If
// either part is absent, the result is a null rectangle.
QRect DisplaySession::windowGeometry(const QString &id) const
{
    static const QRegularExpression position(QStringLiteral("Position: (-?\\d+),(-?\\d+)"));
    static const QRegularExpression size(QStringLiteral("Geometry: (\\d+)x(\\d+)"));
    QString text;
    if (!xdotool({ QStringLiteral("getwindowgeometry"), id.trimmed() }, &text)) {
        return {};
    }
    const auto p = position.match(text);
    const auto s = size.match(text);
    if (!p.hasMatch() || !s.hasMatch()) {
        return {};
    }
    return QRect(p.captured(1).toInt(), p.captured(2).toInt(), s.captured(1).toInt(), s.captured(2).toInt());
}

namespace {
    bool writeScreenshot(const QString &name, const QPixmap &picture)
    {
        const QString folder = qEnvironmentVariable("QUILLMOOR_SCREENSHOT_DIR");
        // Tested before the picture, so a null picture counts as a failure only when pictures are
        // wanted.
        if (folder.isEmpty()) {
            return true;
        }
        if (picture.isNull() || !QDir().mkpath(folder)) {
            return false;
        }
        return picture.save(QDir(folder).filePath(name + QStringLiteral(".png")), "PNG");
    }
}

bool saveScreenshot(const QString &name, QWindow *window)
{
    // A Qt Quick window renders its current scene: the screen may still show
    // an older frame.
    if (auto quick = qobject_cast<QQuickWindow *>(window)) {
        return writeScreenshot(name, QPixmap::fromImage(quick->grabWindow()));
    }
    QScreen *screen = window ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen) {
        return false;
    }
    // Window id 0 makes grabWindow() take the whole screen.
    return writeScreenshot(name, screen->grabWindow(window ? window->winId() : 0));
}

bool saveScreenshot(const QString &name, QWidget *widget)
{
    // A widget without a native window of its own, such as an ordinary child widget, has no window
    // handle and is painted by grab() instead. A null widget ends up as a null pixmap.
    if (widget && widget->windowHandle()) {
        return saveScreenshot(name, widget->windowHandle());
    }
    return writeScreenshot(name, widget ? widget->grab() : QPixmap());
}

bool saveScreenshot(const QString &name, const QRect &area)
{
    const auto screen = QGuiApplication::screenAt(area.center());
    if (!screen || area.isEmpty()) {
        return false;
    }
    // grabWindow() counts from the screen's own corner. On a screen that begins at x = 1280, a
    // global x of 1300 becomes 20.
    const auto local = area.translated(-screen->geometry().topLeft());
    return writeScreenshot(name, screen->grabWindow(0, local.x(), local.y(), local.width(), local.height()));
}

// Moves and clicks in one xdotool call, so the pointer is in place when the button goes down.
// Buttons have X numbers: 1 is left, 2 middle, 3 right. False when no session is current.
bool clickAt(const QPoint &global, int button)
{
    const auto session = DisplaySession::current();
    return session
        && session->xdotool({ QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y()), QStringLiteral("click"),
            QString::number(button) });
}

bool typeText(const QString &text)
{
    const auto session = DisplaySession::current();
    // xdotool() gives up after 10 seconds, so at 5 ms a character about 2000 characters are the
    // limit for one call.
    return session && session->xdotool({ QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("5"), text });
}

}
