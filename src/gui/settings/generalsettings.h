#pragma once

#include <QWidget>

namespace VRN {

namespace Ui {
    class GeneralSettings;
}

// The settings window's "General" page: launch with the desktop session,
// monochrome tray icons and the kinds of desktop notification. Every switch
// writes the settings file at once; there is no Apply step.
class GeneralSettings : public QWidget
{
    Q_OBJECT
public:
    explicit GeneralSettings(QWidget *parent = nullptr);
    ~GeneralSettings() override;

    QSize sizeHint() const override;

public slots:
    void slotStyleChanged();

private slots:
    void saveMiscSettings();
    void slotToggleLaunchOnStartup(bool enable);
    void slotToggleOptionalServerNotifications(bool enable);
    void slotToggleChatNotifications(bool enable);
    void slotToggleCallNotifications(bool enable);
    void slotToggleQuotaWarningNotifications(bool enable);
    void slotFileProviderSwitchClicked(bool checked);
    void loadMiscSettings();

private:
    void customizeStyle();

    Ui::GeneralSettings *_ui;
    // While the switches are filled from the file, their toggles are not written back.
    bool _loadingSettings = false;
};

}
