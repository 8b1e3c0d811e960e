#pragma once

#include "syncfwd.h"

#include <QWidget>

namespace VRN {

class NetworkSettingsForm;

// The proxy and the bandwidth limits of one account. Every change is
// written to the account and saved at once; a proxy change restarts the
// account's connection check, a limit change reaches its running syncs.
class NetworkSettings : public QWidget
{
    Q_OBJECT
public:
    explicit NetworkSettings(const AccountPtr &account = {}, QWidget *parent = nullptr);
    ~NetworkSettings() override;
    Q_DISABLE_COPY_MOVE(NetworkSettings)

    QSize sizeHint() const override;

protected:
    void showEvent(QShowEvent *event) override;

private slots:
    void saveProxySettings();
    void saveBWLimitSettings();
    void checkEmptyProxyHost();
    void checkAccountLocalhost();

private:
    void loadProxySettings();
    void loadBWLimitSettings();

    NetworkSettingsForm *_ui;
    AccountPtr _account;
};

}
