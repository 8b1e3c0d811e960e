#pragma once

class QFrame;
class QLayout;
class QObject;
class QWidget;

namespace VRN {

// The common geometry of the General, Advanced and Info pages: rows,
// separators, spin boxes and switches inside the page's group boxes get the
// same metrics whatever the form said. The colours come from the settings
// window's style sheet. Running it twice sets the same values.
void applySettingsPageLayout(QWidget *page);

// A horizontal row gets margins 12 and spacing 8, a vertical box none; other
// layouts are left alone.
void applyBoxLayoutSpacing(QLayout *layout);
// Objects named "...Separator" (case-sensitive) are the pages' separators.
bool isSettingsSeparator(const QObject *object);
void styleSettingsSeparator(QFrame *frame);
void styleSettingsSpinBox(QWidget *spinBox);

}
