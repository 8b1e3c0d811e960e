#include "proxyauthdialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace VRN {

ProxyAuthDialog::ProxyAuthDialog(QWidget *parent)
    : QDialog(parent)
    , _proxyAddress(new QLabel(this))
    , _username(new QLineEdit(this))
    , _password(new QLineEdit(this))
{
    setWindowTitle(tr("Proxy authentication required"));
    _password->setEchoMode(QLineEdit::Password);
    auto form = new QFormLayout;
    form->addRow(tr("Proxy:"), _proxyAddress);
    form->addRow(tr("Username:"), _username);
    form->addRow(tr("Password:"), _password);
    auto buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("The proxy server needs a username and password."), this));
    layout->addLayout(form);
    layout->addWidget(buttons);
}

void ProxyAuthDialog::setProxyAddress(const QString &address)
{
    _proxyAddress->setText(address);
}

QString ProxyAuthDialog::username() const
{
    return _username->text();
}

QString ProxyAuthDialog::password() const
{
    return _password->text();
}

void ProxyAuthDialog::reset()
{
    _username->setFocus();
    _username->clear();
    _password->clear();
}

void ProxyAuthDialog::setCredentials(const QString &user, const QString &password)
{
    _username->setText(user);
    _password->setText(password);
}

}
