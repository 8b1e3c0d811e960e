/*
 * Drives real widgets in the running display session and checks what the window manager, the tray,
 * xdotool and the screenshot helper make of them. Results that arrive from other processes are
 * polled with the QTRY macros, which keep the event loop turning. The tests share the session but
 * no widgets, and the screenshot test unsets its environment variable again.
 */
#include "displaytestmain.h"

#include <QLineEdit>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>

using namespace VRN::Test;

// The shared display fixture: real frames, a docking tray icon, real input.
class TestDisplaySession : public QObject
{
    Q_OBJECT

private slots:
    void testWindowManagerFramesWindows()
    {
        QWidget window;
        window.setWindowTitle(QStringLiteral("framed"));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The window manager reparents the window into a frame with a title bar.
        QTRY_VERIFY(window.frameGeometry().height() > window.geometry().height());
    }

    void testTrayIconDocks()
    {
        QTRY_VERIFY(QSystemTrayIcon::isSystemTrayAvailable());
        QPixmap pixmap(16, 16);
        pixmap.fill(Qt::darkCyan);
        QSystemTrayIcon icon { QIcon(pixmap) };
        icon.show();
        QTRY_VERIFY(icon.geometry().isValid() && !icon.geometry().isEmpty());
    }

    void testTypedInputReachesTheFocusedWidget()
    {
        QLineEdit edit;
        edit.show();
        edit.activateWindow();
        // Keys go to whichever window is active, so typing before this wait could miss the edit.
        QVERIFY(QTest::qWaitForWindowActive(&edit));
        QVERIFY(DisplaySession::current()->xdotool({ QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("5"), QStringLiteral("typed") }));
        // Key events may still be queued when xdotool returns; polling lets Qt deliver them.
        QTRY_COMPARE(edit.text(), QStringLiteral("typed"));
    }

    void testScreenshotOnlyWhenAsked()
    {
        QTemporaryDir folder;
        QLineEdit edit(QStringLiteral("picture"));
        edit.show();
        QVERIFY(QTest::qWaitForWindowExposed(&edit));

        qunsetenv("QUILLMOOR_SCREENSHOT_DIR");
        // Without the variable the call still reports success, so callers can verify it
        // unconditionally.
        QVERIFY(saveScreenshot(QStringLiteral("unasked"), &edit));
        QVERIFY(QDir(folder.path()).isEmpty());

        qputenv("QUILLMOOR_SCREENSHOT_DIR", folder.path().toLocal8Bit());
        QVERIFY(saveScreenshot(QStringLiteral("asked"), &edit));
        qunsetenv("QUILLMOOR_SCREENSHOT_DIR");
        const QImage image(folder.filePath(QStringLiteral("asked.png")));
        // The picture is in device pixels: at a ratio of 2, a 100x30 edit gives 200x60.
        QCOMPARE(image.size(), edit.size() * edit.devicePixelRatio());
    }
};

QUILLMOOR_DISPLAY_TEST_MAIN(TestDisplaySession)
#include "tst_displaysession.moc"
