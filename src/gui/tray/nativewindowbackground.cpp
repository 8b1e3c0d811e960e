#include "nativewindowbackground.h"

#include <QColor>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QWindow>

#if QT_CONFIG(xcb)
#include <xcb/xcb.h>
#endif

namespace VRN::NativeWindowBackground {

Q_LOGGING_CATEGORY(lcNativeWindowBackground, "brightmere.gui.nativewindowbackground", QtInfoMsg)

void set(QWindow *window, const QColor &color)
{
    // A see-through window would lose its transparency until it is drawn.
    if (!window || !color.isValid() || color.alpha() < 255) {
        return;
    }
#if QT_CONFIG(xcb)
    const auto x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection()) {
        return;
    }
    // With the alpha byte: opaque in a window with an alpha channel too; a
    // window without one ignores it.
    const quint32 pixel = color.rgb();
    xcb_change_window_attributes(x11->connection(), xcb_window_t(window->winId()), XCB_CW_BACK_PIXEL, &pixel);
    qCDebug(lcNativeWindowBackground) << "Background" << color.name() << "for" << window;
#endif
}

}
