/*
 * Supplies the navigation entries of the settings window as actions that create their own tool bar
 * button. The action holds text, icon and checked state, and the button made in createWidget
 * mirrors them as its default action. The button class changes only how the caption is painted.
 */
#include "toolbuttonaction.h"

#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <QToolBar>
#include <QToolButton>

namespace VRN {

namespace {
    class SettingsNavigationButton : public QToolButton
    {
    public:
        using QToolButton::QToolButton;

    protected:
        void paintEvent(QPaintEvent *) override
        {
            QStyleOptionToolButton option;
            initStyleOption(&option);
            QPainter painter(this);
            // Draws from the option filled by the override below, so the indented caption is what
            // appears.
            style()->drawComplexControl(QStyle::CC_ToolButton, &option, &painter, this);
        }

        void initStyleOption(QStyleOptionToolButton *option) const override
        {
            // Only the copy in the style option is altered; the action's text stays free of
            // padding. A caption "Ann\nhost" is painted as "  Ann\n  host", and an empty one is
            // left empty.
            QToolButton::initStyleOption(option);
            if (option->text.isEmpty()) {
                return;
            }
            // Every line of the caption starts two spaces in.
            option->text = QStringLiteral("  ") + option->text.replace(QLatin1Char('\n'), QStringLiteral("\n  "));
        }
    };
}

ToolButtonAction::ToolButtonAction(const QIcon &icon, const QString &text, QObject *parent)
    : QWidgetAction(parent)
{
    setText(text);
    setIcon(icon);
}

QWidget *ToolButtonAction::createWidget(QWidget *parent)
{
    if (!qobject_cast<QToolBar *>(parent)) {
        return nullptr;
    }
    auto button = new SettingsNavigationButton(parent);
    // The name is taken from the caption at creation; a later setText() changes the button's text
    // but not its object name.
    button->setObjectName(QStringLiteral("settingsdialog_toolbutton_") + text());
    // Keeps the button in step with the action's text, icon, enabled and checked state, and makes
    // a click trigger the action.
    button->setDefaultAction(this);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);
    return button;
}

QAction *createActionWithIcon(QObject *parent, const QIcon &icon, const QString &text, const QString &iconPath)
{
    auto action = new ToolButtonAction(icon, text, parent);
    action->setCheckable(true);
    // Without a path the property stays unset, so reading it gives an invalid variant.
    if (!iconPath.isEmpty()) {
        action->setProperty("iconPath", iconPath);
    }
    return action;
}

}
