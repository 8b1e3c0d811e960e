#pragma once

#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>

#include <memory>

class QProcess;
class QWidget;
class QWindow;

namespace VRN::Test {

// An X display of the test's own: Xvfb with a window manager (openbox) and a
// system-tray host (trayer), so windows get frames and a tray icon docks.
// Start it before the QApplication: it points DISPLAY at the new server.
class DisplaySession
{
public:
    DisplaySession();
    ~DisplaySession();
    Q_DISABLE_COPY_MOVE(DisplaySession)

    bool start(QString *error);
    void stop();

    // ":N" of the running server.
    QString displayName() const { return _displayName; }

    // Runs xdotool on this display; *output gets its standard output.
    bool xdotool(const QStringList &arguments, QString *output = nullptr) const;

    // A window's frame-less geometry on the screen; null when xdotool cannot tell.
    QRect windowGeometry(const QString &id) const;

    // The session a display test's main() started, or nullptr.
    static DisplaySession *current();

private:
    bool startServer(QString *error);
    bool startHelper(std::unique_ptr<QProcess> &process, const QString &program, const QStringList &arguments, QString *error);
    bool waitFor(const QStringList &xdotoolArguments, QString *error) const;

    std::unique_ptr<QProcess> _server;
    std::unique_ptr<QProcess> _windowManager;
    std::unique_ptr<QProcess> _trayHost;
    QString _displayName;
};

// Saves a picture of the window (the whole screen when window is nullptr) as
// <name>.png into $QUILLMOOR_SCREENSHOT_DIR. Without that variable it does
// nothing and returns true, so tests only make pictures for scripts/screenshots.
bool saveScreenshot(const QString &name, QWindow *window = nullptr);
bool saveScreenshot(const QString &name, QWidget *widget);
// The screen's contents in `area` (global coordinates): a window with the
// windows in front of it.
bool saveScreenshot(const QString &name, const QRect &area);

// Real input through the display: a click of `button` at a global point,
// text typed into the window that has the focus.
bool clickAt(const QPoint &global, int button = 1);
bool typeText(const QString &text);

}
