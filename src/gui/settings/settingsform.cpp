/*
 * Builds the recurring pieces of the settings pages' forms. Each helper creates its widgets under
 * the given parent and gives them the object names passed in; group boxes, switch rows and
 * separators are also appended to the layout `into`. addSwitchRow makes the row layout and leaves
 * its content to fillSwitchRow, which in turn gets its label from newLabel.
 */
#include "settingsform.h"

#include "settingsswitch.h"

#include <QBoxLayout>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>

namespace VRN::SettingsForm {

QGroupBox *addGroupBox(QBoxLayout *into, QWidget *parent, const char *name, QVBoxLayout **layout, const char *layoutName)
{
    auto box = new QGroupBox(parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setTitle(QString());
    auto boxLayout = new QVBoxLayout(box);
    boxLayout->setObjectName(QString::fromLatin1(layoutName));
    boxLayout->setSpacing(0);
    into->addWidget(box);
    // A caller that needs no access to the inner layout may pass null; the layout still belongs to
    // the box.
    if (layout) {
        *layout = boxLayout;
    }
    return box;
}

QLabel *newLabel(QWidget *parent, const char *name)
{
    auto label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

// Both `label` and `toggle` are written unconditionally, so neither may be null.
void fillSwitchRow(QHBoxLayout *row, QWidget *parent, QLabel **label, const char *labelName, SettingsSwitch **toggle,
    const char *switchName)
{
    *label = newLabel(parent, labelName);
    *toggle = new SettingsSwitch(parent);
    (*toggle)->setObjectName(QString::fromLatin1(switchName));
    (*label)->setBuddy(*toggle);
    row->addWidget(*label);
    // The stretch takes up the spare width, which keeps label and switch at opposite ends of the
    // row.
    row->addStretch();
    row->addWidget(*toggle);
}

QHBoxLayout *addSwitchRow(QBoxLayout *into, QWidget *parent, const char *rowName, QLabel **label, const char *labelName,
    SettingsSwitch **toggle, const char *switchName)
{
    auto row = new QHBoxLayout;
    row->setObjectName(QString::fromLatin1(rowName));
    // The row is created without a parent; adding it to `into` hands over its ownership.
    into->addLayout(row);
    fillSwitchRow(row, parent, label, labelName, toggle, switchName);
    return row;
}

QFrame *addSeparator(QBoxLayout *into, QWidget *parent, const char *name)
{
    auto line = new QFrame(parent);
    line->setObjectName(QString::fromLatin1(name));
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    into->addWidget(line);
    return line;
}

}
