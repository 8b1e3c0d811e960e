#pragma once

#include "displaysession.h"

#include <QCoreApplication>
#include <QDebug>
#include <QLabel>
#include <QWidget>

namespace VRN::Test {

// Every visible label of the window shows its whole text: nothing is cut
// off by a window or layout too small for it.
inline bool labelsFit(QWidget *window)
{
    for (auto label : window->findChildren<QLabel *>()) {
        const bool clipped = label->wordWrap() ? label->height() < label->heightForWidth(label->width())
                                               : label->width() < label->minimumSizeHint().width();
        if (label->isVisible() && clipped) {
            qWarning() << "clipped label" << label->objectName() << label->text();
            return false;
        }
    }
    return true;
}

// The window's picture once it painted its latest state (see saveScreenshot).
inline bool shoot(const QString &name, QWidget *window)
{
    window->repaint();
    QCoreApplication::processEvents();
    return saveScreenshot(name, window);
}

}
