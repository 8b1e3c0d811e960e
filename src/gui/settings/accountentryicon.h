#pragma once

#include <QColor>
#include <QIcon>
#include <QSize>

namespace VRN {

// The picture of an account's entry in the settings window's navigation
// (the user's avatar or the account icon), as it shows the account's
// connection: unchanged while connected; otherwise faded, with the offline
// mark in its lower corner ringed in `ring` (the window's colour).
QIcon accountEntryIcon(const QIcon &picture, bool connected, QSize size, const QColor &ring);

}
