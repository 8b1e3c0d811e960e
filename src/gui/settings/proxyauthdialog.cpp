/*
 * Builds in code a small dialog that shows a proxy address and takes a user name and password. The
 * constructor creates the fields, ties OK and Cancel to accept() and reject(), and arranges
 * everything in a grid. One dialog can serve many requests, since the address and the fields can
 * be replaced between showings. The getters return what the fields hold at that moment, whether or
 * not the dialog was accepted.
 */
#include "proxyauthdialog.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

namespace VRN {

namespace {
    // The parent owns the label, so a caller may drop the pointer once the label is in the layout.
    QLabel *proxyDialogLabel(QWidget *parent, const char *name, const QString &text)
    {
        auto label = new QLabel(text, parent);
        label->setObjectName(QString::fromLatin1(name));
        return label;
    }
}

ProxyAuthDialog::ProxyAuthDialog(QWidget *parent)
    : QDialog(parent)
    , _proxyAddress(proxyDialogLabel(this, "proxyAddress", QStringLiteral("TextLabel")))
    , _username(new QLineEdit(this))
    , _password(new QLineEdit(this))
{
    setObjectName(QStringLiteral("VRN__ProxyAuthDialog"));
    resize(351, 141);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setWindowTitle(tr("Proxy authentication required"));

    // The address comes from the settings or the network: never markup.
    _proxyAddress->setTextFormat(Qt::PlainText);
    _username->setObjectName(QStringLiteral("usernameEdit"));
    _password->setObjectName(QStringLiteral("passwordEdit"));
    _password->setEchoMode(QLineEdit::Password);

    auto buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("buttonBox"));
    buttons->setOrientation(Qt::Horizontal);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // Row 1 is left empty. The message and the buttons span both columns: the trailing 1, 2 means
    // one row high and two columns wide.
    auto grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->addWidget(proxyDialogLabel(this, "label", tr("The proxy server needs a username and password.")), 0, 0, 1, 2);
    grid->addWidget(proxyDialogLabel(this, "label_4", tr("Proxy:")), 2, 0);
    grid->addWidget(_proxyAddress, 2, 1);
    grid->addWidget(proxyDialogLabel(this, "label_2", tr("Username:")), 3, 0);
    grid->addWidget(_username, 3, 1);
    grid->addWidget(proxyDialogLabel(this, "label_3", tr("Password:")), 4, 0);
    grid->addWidget(_password, 4, 1);
    grid->addWidget(buttons, 5, 0, 1, 2);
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
    // The proxy address is kept, so a caller asking on behalf of another proxy has to set it as
    // well.
    _username->setFocus(Qt::OtherFocusReason);
    _username->clear();
    _password->clear();
}

void ProxyAuthDialog::setCredentials(const QString &user, const QString &password)
{
    _username->setText(user);
    _password->setText(password);
}

}
