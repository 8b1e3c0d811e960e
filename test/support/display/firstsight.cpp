/*
 * Takes a picture of a window as soon as the X server reports it viewable. An application-wide
 * event filter notices the window's Show event and starts a thread that polls the server, while
 * picture() waits for the result and keeps the GUI's event loop going. The two threads share a
 * Watch, whose mutex guards the picture and the finished flag. One object serves one window: once
 * a Watch exists, later Show events are ignored.
 */
#include "firstsight.h"

#include "displaysession.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QWindow>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <xcb/xcb.h>

namespace VRN::Test {

struct FirstSight::Watch
{
    std::thread thread;
    std::atomic<bool> stop { false };
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    QImage picture;

    // Waits for the window to become viewable, then takes its contents.
    void run(const QByteArray &display, quint32 window)
    {
        int screen = 0;
        // xcb_connect() does not return null on failure. The loop condition finds the error, and
        // the connection must be disconnected even then.
        auto connection = xcb_connect(display.constData(), &screen);
        QImage result;
        const QDeadlineTimer deadline(20000);
        while (!xcb_connection_has_error(connection) && !stop && !deadline.hasExpired()) {
            // No reply means that the window no longer exists or the connection broke, so there is
            // nothing left to wait for.
            auto attributes = xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window), nullptr);
            const bool gone = !attributes;
            const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            free(attributes);
            if (gone) {
                break;
            }
            if (viewable) {
                result = contents(connection, window);
                break;
            }
            // A short pause keeps the gap between mapping and picture small, leaving the program
            // little time to draw.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        xcb_disconnect(connection);
        // Published even when the result is null, so picture() returns at once after a failure
        // instead of waiting out its timeout.
        std::lock_guard lock(mutex);
        picture = result;
        finished = true;
        done.notify_all();
    }

    static QImage contents(xcb_connection_t *connection, quint32 window)
    {
        auto geometry = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
        if (!geometry) {
            return {};
        }
        const int width = geometry->width;
        const int height = geometry->height;
        const bool truecolor = geometry->depth == 24 || geometry->depth == 32;
        free(geometry);
        if (!truecolor) {
            return {};
        }
        auto image = xcb_get_image_reply(connection,
            xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, quint16(width), quint16(height), ~0u), nullptr);
        if (!image) {
            return {};
        }
        QImage result;
        // 32 bits a pixel, rows without padding.
        if (xcb_get_image_data_length(image) == width * height * 4) {
            // The QImage only borrows xcb's buffer, so copy() must take the pixels before free()
            // below. A 640x480 window passes the length test with 1228800 bytes.
            result = QImage(xcb_get_image_data(image), width, height, width * 4, QImage::Format_RGB32).copy();
        }
        free(image);
        return result;
    }
};

FirstSight::FirstSight(const QString &objectName)
    : _objectName(objectName)
{
    QCoreApplication::instance()->installEventFilter(this);
}

FirstSight::~FirstSight()
{
    // The filter goes first, so no new watch can start. The thread then sees `stop` on its next
    // round, and join() waits for that.
    QCoreApplication::instance()->removeEventFilter(this);
    if (_watch) {
        _watch->stop = true;
        _watch->thread.join();
    }
}

bool FirstSight::eventFilter(QObject *watched, QEvent *event)
{
    // Shown, the native window exists; it is mapped only once the event
    // loop sends the request on.
    if (!_watch && event->type() == QEvent::Show && watched->isWindowType() && watched->objectName() == _objectName) {
        const auto window = static_cast<QWindow *>(watched);
        const auto display = DisplaySession::current() ? DisplaySession::current()->displayName().toLocal8Bit() : qgetenv("DISPLAY");
        _watch = std::make_shared<Watch>();
        // winId() is read here on the GUI thread, and the new thread gets only the number. Its
        // copy of the shared pointer keeps the Watch alive until run() returns.
        _watch->thread = std::thread([watch = _watch, display, id = quint32(window->winId())] { watch->run(display, id); });
    }
    return QObject::eventFilter(watched, event);
}

QImage FirstSight::picture(int timeoutMs)
{
    // One deadline covers both waits: for the window to be shown and for its picture.
    const QDeadlineTimer deadline(timeoutMs);
    // The window is shown by the GUI thread: it goes on while waiting.
    while (!_watch && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    if (!_watch) {
        return {};
    }
    while (!deadline.hasExpired()) {
        {
            std::lock_guard lock(_watch->mutex);
            if (_watch->finished) {
                return _watch->picture;
            }
        }
        // Runs with the mutex released, so the thread can publish its result meanwhile.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return {};
}

}
