#pragma once

#include "pinstate.h"

#include <QString>
#include <QUrl>

class QWidget;

namespace VRN::Utility {

// Opens an http or https link in the user's browser; other schemes are
// refused. On failure a box on `errorWidgetParent` (when given) says so.
bool openBrowser(const QUrl &url, QWidget *errorWidgetParent = nullptr);

// Starts a new mail with subject and body in the user's mail program.
bool openEmailComposer(const QString &subject, const QString &body, QWidget *errorWidgetParent = nullptr);

// User texts of virtual-file availability and its two actions.
QString vfsCurrentAvailabilityText(VfsItemAvailability availability);
QString vfsPinActionText();
QString vfsFreeSpaceActionText();

}
