#pragma once

#include "pinstate.h"

#include <QString>
#include <QUrl>

#include <functional>

class QWidget;

namespace VRN::Utility {

// Opens an http or https link in the user's browser; other schemes are
// refused. On failure a box on `errorWidgetParent` (when given) says so.
bool openBrowser(const QUrl &url, QWidget *errorWidgetParent = nullptr);

// Starts a new mail with subject and body in the user's mail program.
bool openEmailComposer(const QString &subject, const QString &body, QWidget *errorWidgetParent = nullptr);

// A tool tip (QWidget, QAction, tray icon) that shows `text` exactly as it
// is: tool tips take text that looks like markup for rich text, which would
// show a server's markup and load the images it names.
QString plainTextToolTip(const QString &text);

// A menu entry's or button's text that shows `text` literally: "&" marks no
// accelerator, and a tab starts no shortcut column.
QString plainMenuText(const QString &text);

// User texts of virtual-file availability and its two actions.
QString vfsCurrentAvailabilityText(VfsItemAvailability availability);
QString vfsPinActionText();
QString vfsFreeSpaceActionText();

// Asks before a folder switches to virtual files where the mode is still
// experimental; the answer (true: enable) reaches `callback`, possibly after
// this returns. Not called when `parent` goes first.
void confirmExperimentalVirtualFiles(QWidget *parent, const std::function<void(bool enable)> &callback);

}
