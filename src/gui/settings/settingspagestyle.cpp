/*
 * Gives the group boxes of a settings page uniform metrics after the page has been built.
 * applySettingsPageLayout walks each group box and passes its layouts, separators and spin boxes
 * to the helpers above it, while switches are fixed at their size hint. Widgets outside a group
 * box are not touched.
 */
#include "settingspagestyle.h"

#include "settingsswitch.h"

#include <QBoxLayout>
#include <QFrame>
#include <QGroupBox>
#include <QSpinBox>

namespace VRN {

void applyBoxLayoutSpacing(QLayout *layout)
{
    // Grid and form layouts match neither cast and keep their metrics. A null layout, from a group
    // box without one, fails both casts too and is skipped.
    if (qobject_cast<QHBoxLayout *>(layout)) {
        layout->setContentsMargins(12, 12, 12, 12);
        layout->setSpacing(8);
    } else if (qobject_cast<QVBoxLayout *>(layout)) {
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
    }
}

bool isSettingsSeparator(const QObject *object)
{
    return object && object->objectName().endsWith(QLatin1String("Separator"), Qt::CaseSensitive);
}

void styleSettingsSeparator(QFrame *frame)
{
    // Without a frame shape the widget paints no line of its own; what remains is a strip one
    // pixel high, visible through its background.
    frame->setFrameShape(QFrame::NoFrame);
    frame->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    frame->setFixedHeight(1);
}

void styleSettingsSpinBox(QWidget *spinBox)
{
    spinBox->setMinimumHeight(20);
    spinBox->setMaximumHeight(20);
    spinBox->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

void applySettingsPageLayout(QWidget *page)
{
    if (!page) {
        return;
    }
    const auto groupBoxes = page->findChildren<QGroupBox *>();
    for (auto groupBox : groupBoxes) {
        applyBoxLayoutSpacing(groupBox->layout());
        // The search is recursive and also returns the box's own layout, which was handled just
        // above. In nested group boxes a layout is met more than once, which is harmless because
        // the values set are constants.
        for (auto layout : groupBox->findChildren<QLayout *>()) {
            if (layout != groupBox->layout()) {
                applyBoxLayoutSpacing(layout);
            }
        }
        for (auto frame : groupBox->findChildren<QFrame *>()) {
            // QLabel derives from QFrame, so labels turn up in this search as well; the name check
            // keeps them from being squeezed to one pixel.
            if (isSettingsSeparator(frame)) {
                styleSettingsSeparator(frame);
            }
        }
        for (auto spinBox : groupBox->findChildren<QSpinBox *>()) {
            styleSettingsSpinBox(spinBox);
        }
        for (auto settingsSwitch : groupBox->findChildren<SettingsSwitch *>()) {
            settingsSwitch->setFixedSize(settingsSwitch->sizeHint());
        }
    }
}

}
