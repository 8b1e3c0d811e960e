#pragma once

class QColor;
class QWindow;

namespace VRN::NativeWindowBackground {

// Until a Qt Quick window has drawn its first frame, its native window has
// no content of its own: the window manager's frame shows black there, for
// as long as the first frame takes. Gives the native window `color` as its
// background, so that it shows in that colour from the moment it appears.
// Creates the native window when there is none yet. Does nothing where the
// window system has no such background (only X11 is served).
void set(QWindow *window, const QColor &color);

}
