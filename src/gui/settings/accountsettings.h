#pragma once

#include <QWidget>

namespace VRN {

class AccountState;

// The settings window's page of one account.
class AccountSettings : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(VRN::AccountState *accountState MEMBER _accountState)

public:
    AccountSettings(VRN::AccountState *accountState, QWidget *parent = nullptr);
    ~AccountSettings() override;

    VRN::AccountState *accountsState() const { return _accountState; }
    QSize sizeHint() const override;

signals:
    void folderChanged();
    void openFolderAlias(const QString &alias);
    void showIssuesList(VRN::AccountState *account);
    void showUserStatus(VRN::AccountState *account);
    void showAssistant(VRN::AccountState *account);
    void showSearch(VRN::AccountState *account);
    void requestMnemonic();
    void removeAccountFolders(VRN::AccountState *account);
    void styleChanged();

public slots:
    void slotStyleChanged();

private:
    VRN::AccountState *_accountState;
};

}
