#pragma once

#include "httpcredentials.h"
#include "syncfwd.h"

#include <QPointer>

class QInputDialog;

namespace VRN {

class Account;

// Basic credentials (user name and password) that ask the user for a new
// password in a small dialog when the stored one is missing or rejected.
// The dialog points to the server page where an app password can be made
// and shows why reading the keychain failed. GUI thread only.
class HttpCredentialsGui : public HttpCredentials
{
    Q_OBJECT
public:
    using HttpCredentials::HttpCredentials;

    // Answers later through asked(); the password changes only when the
    // dialog is accepted.
    void askFromUser() override;

    // A link to the server page for app passwords; empty for servers
    // before version 11.
    static QString appPasswordHintText(Account *account);

    // The open dialog, for tests; null when none is open.
    QInputDialog *dialog() const;

    // How long askFromUser() waits before it asks the server; for tests.
    static void setAskDelayForTest(int msec);

public slots:
    void showDialog();
    void askFromUserAsync();

private:
    QPointer<QInputDialog> _dialog;
};

}
