#pragma once

#include <QPointer>
#include <QSslCertificate>
#include <QToolButton>

class QMenu;

namespace VRN {

class AccountState;

// The padlock of an account page: its icon and tool tip tell whether the
// connection is encrypted; its menu, rebuilt whenever it opens, shows the
// server version, the TLS session and one sheet per certificate of the
// server's chain. It only shows; it trusts and changes nothing.
class SslButton : public QToolButton
{
    Q_OBJECT
public:
    explicit SslButton(QWidget *parent = nullptr);

    void updateAccountState(VRN::AccountState *accountState);

private slots:
    void slotUpdateMenu();

private:
    QMenu *buildCertMenu(QMenu *parent, const QSslCertificate &cert, const QList<QSslCertificate> &userApproved, int pos,
        const QList<QSslCertificate> &systemCaCertificates);
    static QString addCertDetailsField(const QString &key, const QString &value);

    QPointer<AccountState> _accountState;
    QMenu *_menu;
};

}
