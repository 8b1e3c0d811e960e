#pragma once

#include <QStringList>
#include <QWidget>

namespace VRN {

namespace Ui {
    class InfoSettings;
}

// The settings window's "Info" page: the about text with the documentation
// and the legal notice, and the updater's state with the update channel,
// automatic checks, "Check Now" and "Restart & Update".
class InfoSettings : public QWidget
{
    Q_OBJECT
public:
    explicit InfoSettings(QWidget *parent = nullptr);
    ~InfoSettings() override;

    QSize sizeHint() const override;
    static QString aboutText();

public slots:
    void slotStyleChanged();
    void loadUpdateChannelsList();
    QString updateChannelToLocalized(const QString &channel) const;
    void setAndCheckNewUpdateChannel(const QString &newChannel);
    void restoreUpdateChannel();
    void slotShowLegalNotice();
    void slotUpdateInfo();
    void slotUpdateChannelChanged();
    void slotUpdateCheckNow();
    void slotToggleAutoUpdateCheck();
    void slotRestoreUpdateChannel();

private:
    void customizeStyle();

    Ui::InfoSettings *_ui;
    QStringList _updateChannelsList;
    bool _channelConnectionsMade = false;
    bool _linkConnectionMade = false;
};

}
