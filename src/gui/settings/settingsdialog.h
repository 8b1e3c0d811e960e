#pragma once

#include <QDialog>
#include <QHash>
#include <QPointer>

class QAction;
class QActionGroup;
class QStackedWidget;
class QToolBar;

namespace VRN {

class Account;
class AccountState;
class harrowfieldGui;

// The settings window and the program's main window: a navigation bar with
// one entry per account, "Add account" and the fixed pages "General",
// "Advanced" and "Info", beside the stack of pages. It follows the account
// manager while open, re-themes itself and its pages when the palette or
// style changes, and remembers its geometry. The GUI controller owns the
// only instance; it deletes itself on close. GUI thread only.
class SettingsDialog : public QDialog
{
    Q_OBJECT
    Q_PROPERTY(QWidget *currentPage READ currentPage NOTIFY currentPageChanged)

public:
    SettingsDialog(VRN::harrowfieldGui *gui, QWidget *parent = nullptr);
    ~SettingsDialog() override;

    QWidget *currentPage() const;

signals:
    void styleChanged();
    void onActivate();
    void currentPageChanged();

public slots:
    void showFirstPage();
    void showAccount(VRN::AccountState *account);
    void setInitialAccount(VRN::AccountState *account);
    void showIssuesList(VRN::AccountState *account);
    void showUserStatus(VRN::AccountState *account);
    void showAssistant(VRN::AccountState *account);
    void showSearch(VRN::AccountState *account);
    void slotSwitchPage(QAction *action);
    void slotAccountAvatarChanged();
    void slotAccountDisplayNameChanged();

protected:
    bool event(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    void accept() override;
    void reject() override;

private slots:
    void accountAdded(VRN::AccountState *state);
    void accountRemoved(VRN::AccountState *state);

private:
    void setupLayout();
    void customizeStyle();
    void addSettingsPage(const QString &iconPath, const QString &title, QWidget *page, bool connectAccountManager = false);
    QAction *createColorAwareAction(const QString &iconPath, const QString &text);
    void updateAccountAvatar(const VRN::Account *account);
    // Shows the account's picture on its entry as the connection is.
    void updateAccountEntryIcon(QAction *action);
    void updateAddAccountActionVisibility();
    int accountCaptionWidth() const;
    static int userIndexForAccount(VRN::AccountState *account);

    QActionGroup *_actionGroup = nullptr;
    QHash<QAction *, QWidget *> _actionGroupWidgets;
    QHash<const VRN::Account *, QAction *> _actionForAccount;
    QToolBar *_toolBar = nullptr;
    QStackedWidget *_stack = nullptr;
    QAction *_addAccountAction = nullptr;
    QAction *_actionBefore = nullptr;
    harrowfieldGui *_gui = nullptr;
    bool _updatingStyle = false;
    QPointer<AccountState> _initialAccount;
};

// The two-line caption of an account entry: the user's display name above
// the host (with a port other than 80 and 443), each elided to `width`
// pixels when `width` is positive.
QString shortDisplayNameForSettings(const VRN::Account *account, int width);

}
