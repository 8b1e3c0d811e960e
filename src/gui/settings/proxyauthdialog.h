#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;

namespace VRN {

// Asks for the user name and password that a proxy demands. The proxy
// authentication handler owns one for the whole run, resets it before each
// showing and reads the values back after it was accepted.
class ProxyAuthDialog : public QDialog
{
    Q_OBJECT
public:
    explicit ProxyAuthDialog(QWidget *parent = nullptr);

    void setProxyAddress(const QString &address);
    QString username() const;
    QString password() const;
    // Empties both fields and gives the user name the focus.
    void reset();

    // For tests that answer the dialog.
    void setCredentials(const QString &user, const QString &password);

private:
    QLabel *_proxyAddress;
    QLineEdit *_username;
    QLineEdit *_password;
};

}
