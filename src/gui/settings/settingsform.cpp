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

SwitchRow fillSwitchRow(QHBoxLayout *row, QWidget *parent, const char *labelName, const char *switchName)
{
    SwitchRow result;
    result.row = row;
    result.label = newLabel(parent, labelName);
    result.toggle = new SettingsSwitch(parent);
    result.toggle->setObjectName(QString::fromLatin1(switchName));
    result.label->setBuddy(result.toggle);
    row->addWidget(result.label);
    row->addStretch();
    row->addWidget(result.toggle);
    return result;
}

SwitchRow addSwitchRow(QBoxLayout *into, QWidget *parent, const char *rowName, const char *labelName, const char *switchName)
{
    auto row = new QHBoxLayout;
    row->setObjectName(QString::fromLatin1(rowName));
    into->addLayout(row);
    return fillSwitchRow(row, parent, labelName, switchName);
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
