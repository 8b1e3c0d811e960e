#pragma once

#include <QWidgetAction>

namespace VRN {

// A page entry of the settings window's navigation bar: on a tool bar it
// shows as a text-beside-icon button whose caption lines are indented;
// elsewhere it has no widget.
class ToolButtonAction : public QWidgetAction
{
public:
    ToolButtonAction(const QIcon &icon, const QString &text, QObject *parent);

protected:
    QWidget *createWidget(QWidget *parent) override;
};

// A checkable ToolButtonAction that remembers the resource path of its icon
// in the property "iconPath", so the icon can be rebuilt for a new palette.
QAction *createActionWithIcon(QObject *parent, const QIcon &icon, const QString &text, const QString &iconPath = QString());

}
