#pragma once

class QBoxLayout;
class QFrame;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QVBoxLayout;
class QWidget;

namespace VRN {

class SettingsSwitch;

// Pieces of the settings pages' forms, named as the window's style sheet
// and the page styling address them.
namespace SettingsForm {

    // A group box without title holding a vertical layout.
    QGroupBox *addGroupBox(QBoxLayout *into, QWidget *parent, const char *name, QVBoxLayout **layout, const char *layoutName);

    // A row: label, stretch, switch; the label is the switch's buddy. The
    // new widgets go to `label` and `toggle`.
    QHBoxLayout *addSwitchRow(QBoxLayout *into, QWidget *parent, const char *rowName, QLabel **label, const char *labelName,
        SettingsSwitch **toggle, const char *switchName);
    // The same in an existing row layout.
    void fillSwitchRow(QHBoxLayout *row, QWidget *parent, QLabel **label, const char *labelName, SettingsSwitch **toggle,
        const char *switchName);

    // A plain horizontal line between rows.
    QFrame *addSeparator(QBoxLayout *into, QWidget *parent, const char *name);

    QLabel *newLabel(QWidget *parent, const char *name);
}

}
