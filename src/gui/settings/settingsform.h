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

    // A row: label, stretch, switch; the label is the switch's buddy.
    struct SwitchRow
    {
        QHBoxLayout *row = nullptr;
        QLabel *label = nullptr;
        SettingsSwitch *toggle = nullptr;
    };
    SwitchRow addSwitchRow(QBoxLayout *into, QWidget *parent, const char *rowName, const char *labelName, const char *switchName);
    // The same in an existing row layout.
    SwitchRow fillSwitchRow(QHBoxLayout *row, QWidget *parent, const char *labelName, const char *switchName);

    // A plain horizontal line between rows.
    QFrame *addSeparator(QBoxLayout *into, QWidget *parent, const char *name);

    QLabel *newLabel(QWidget *parent, const char *name);
}

}
