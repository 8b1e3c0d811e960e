/*
 * Shows the state of an account's connection as a padlock button with an informational menu.
 * updateAccountState picks icon and tool tip and remembers the account state; slotUpdateMenu reads
 * that state when the menu is about to open and rebuilds the entries from scratch. For an https
 * account it lists the session's cipher and prepares the certificate chain, and buildCertMenu
 * turns each certificate into a submenu holding one rich-text sheet. The submenus and their widget
 * actions are children of the button's menu, which is how the next rebuild finds and deletes them.
 */
#include "sslbutton.h"

#include "account.h"
#include "app/accountstate.h"
#include "guiutility.h"
#include "utility.h"

#include <QLabel>
#include <QLoggingCategory>
#include <QMenu>
#include <QSslConfiguration>
#include <QWidgetAction>

namespace VRN {

Q_LOGGING_CATEGORY(lcSsl, "brightmere.gui.ssl", QtInfoMsg)

namespace {
    // Compares names only: common name and organizational unit must be the same for issuer and
    // subject, and a field absent on both sides counts as equal. No signature is checked; the
    // result only decides the wording of a menu caption.
    bool isSelfSigned(const QSslCertificate &certificate)
    {
        return certificate.issuerInfo(QSslCertificate::CommonName) == certificate.subjectInfo(QSslCertificate::CommonName)
            && certificate.issuerInfo(QSslCertificate::OrganizationalUnitName)
            == certificate.subjectInfo(QSslCertificate::OrganizationalUnitName);
    }

    // A certificate may carry the same field several times, so Qt returns lists; two units "A" and
    // "B" are shown as "A;B".
    QString joined(const QStringList &values)
    {
        return values.join(QLatin1Char(';'));
    }
}

SslButton::SslButton(QWidget *parent)
    : QToolButton(parent)
    , _menu(new QMenu(this))
{
    setPopupMode(QToolButton::InstantPopup);
    setAutoRaise(true);
    // aboutToShow comes before the menu is displayed, so the entries built in the slot are already
    // there on this opening.
    connect(_menu, &QMenu::aboutToShow, this, &SslButton::slotUpdateMenu);
    setMenu(_menu);
}

// Makes one table row, or nothing for an empty value, so absent certificate fields leave no blank
// line. `value` goes into the markup as it is: callers must escape it first, which also lets them
// pass intended tags such as a line break.
QString SslButton::addCertDetailsField(const QString &key, const QString &value)
{
    if (value.isEmpty()) {
        return {};
    }
    return QLatin1String("<tr><td style=\"vertical-align: top;\"><b>") + key + QLatin1String("</b></td><td style=\"vertical-align: bottom;\">")
        + value + QLatin1String("</td></tr>");
}

QMenu *SslButton::buildCertMenu(QMenu *parent, const QSslCertificate &cert, const QList<QSslCertificate> &userApproved, int pos,
    const QList<QSslCertificate> &systemCaCertificates)
{
    const auto cn = joined(cert.subjectInfo(QSslCertificate::CommonName));
    const auto ou = joined(cert.subjectInfo(QSslCertificate::OrganizationalUnitName));
    const auto org = joined(cert.subjectInfo(QSslCertificate::Organization));
    const auto country = joined(cert.subjectInfo(QSslCertificate::CountryName));
    const auto state = joined(cert.subjectInfo(QSslCertificate::StateOrProvinceName));
    auto issuer = joined(cert.issuerInfo(QSslCertificate::CommonName));
    // An issuer without a common name is shown by its organizational unit instead.
    if (issuer.isEmpty()) {
        issuer = joined(cert.issuerInfo(QSslCertificate::OrganizationalUnitName));
    }
    const auto sha1 = Utility::formatFingerprint(cert.digest(QCryptographicHash::Sha1).toHex(), false);
    const auto sha256 = cert.digest(QCryptographicHash::Sha256).toHex();
    // A SHA-256 digest is 64 hex digits; it is split into two halves of 32 to keep the sheet
    // narrow. Each half is escaped before the line break is put between them, as escaping the
    // joined text would show the tag literally.
    const auto sha256escaped = Utility::escape(Utility::formatFingerprint(sha256.left(sha256.size() / 2), false)) + QLatin1String("<br/>")
        + Utility::escape(Utility::formatFingerprint(sha256.mid(sha256.size() / 2), false));
    const auto serial = QString::fromUtf8(cert.serialNumber());
    const auto effectiveDate = cert.effectiveDate().date().toString(Qt::TextDate);
    const auto expiryDate = cert.expiryDate().date().toString(Qt::TextDate);
    const auto sna = QStringList(cert.subjectAlternativeNames().values()).join(QLatin1Char(' '));

    QString details;
    details += QLatin1String("<html><body>");
    details += tr("<h3>Certificate Details</h3>");
    details += QLatin1String("<table>");
    details += addCertDetailsField(tr("Common Name (CN):"), Utility::escape(cn));
    // The names were joined with spaces above; each space now becomes a line break, one name per
    // line. This must follow the escaping, or the inserted tags would be escaped too.
    details += addCertDetailsField(tr("Subject Alternative Names:"), Utility::escape(sna).replace(QLatin1Char(' '), QLatin1String("<br/>")));
    details += addCertDetailsField(tr("Organization (O):"), Utility::escape(org));
    details += addCertDetailsField(tr("Organizational Unit (OU):"), Utility::escape(ou));
    details += addCertDetailsField(tr("State/Province:"), Utility::escape(state));
    details += addCertDetailsField(tr("Country:"), Utility::escape(country));
    details += addCertDetailsField(tr("Serial:"), Utility::escape(serial));
    details += QLatin1String("</table>");
    details += tr("<h3>Issuer</h3>");
    details += QLatin1String("<table>");
    details += addCertDetailsField(tr("Issuer:"), Utility::escape(issuer));
    details += addCertDetailsField(tr("Issued on:"), Utility::escape(effectiveDate));
    details += addCertDetailsField(tr("Expires on:"), Utility::escape(expiryDate));
    details += QLatin1String("</table>");
    details += tr("<h3>Fingerprints</h3>");
    details += QLatin1String("<table>");
    details += addCertDetailsField(tr("SHA-256:"), sha256escaped);
    details += addCertDetailsField(tr("SHA-1:"), Utility::escape(sha1));
    details += QLatin1String("</table>");
    // `userApproved` is the account's list of approved certificates; membership means an exact
    // match of the whole certificate, not of its name.
    if (userApproved.contains(cert)) {
        details += tr("<p><b>Note:</b> This certificate was manually approved</p>");
    }
    details += QLatin1String("</body></html>");

    // Indents the caption by two spaces per level, so position 2 gives four spaces and the list of
    // submenus reads as a tree.
    auto txt = QString(2 * pos, QLatin1Char(' '));
    const auto certId = cn.isEmpty() ? ou : cn;
    // The self-signed remark is kept for certificates outside the system's list. Root certificates
    // the system knows are normally self-signed as well, and appear by name alone.
    if (!systemCaCertificates.contains(cert)) {
        txt += isSelfSigned(cert) ? tr("%1 (self-signed)").arg(certId) : tr("%1").arg(certId);
    } else {
        txt += certId;
    }

    auto label = new QLabel(parent);
    label->setStyleSheet(QStringLiteral("QLabel { padding: 8px; }"));
    label->setTextFormat(Qt::RichText);
    label->setText(details);

    auto action = new QWidgetAction(parent);
    // The action takes ownership of the label, so deleting the action deletes the sheet.
    action->setDefaultWidget(label);

    // Menu and action both get `parent` as their parent, not each other; slotUpdateMenu relies on
    // this when it looks for direct children only.
    auto menu = new QMenu(parent);
    menu->menuAction()->setText(Utility::plainMenuText(txt));
    menu->addAction(action);
    return menu;
}

void SslButton::updateAccountState(AccountState *accountState)
{
    // The button is shown only while connected; on this path the remembered account state is left
    // as it was.
    if (!accountState || !accountState->isConnected()) {
        setVisible(false);
        return;
    }
    setVisible(true);
    // Kept for slotUpdateMenu, which runs later. The member is a QPointer and turns null by itself
    // when the account state is destroyed.
    _accountState = accountState;

    const auto account = _accountState->account();
    if (account->url().scheme() == QLatin1String("https")) {
        setIcon(QIcon(QStringLiteral(":/client/theme/lock-https.svg")));
        const auto cipher = account->_sessionCipher;
        // Each arg() replaces the lowest-numbered marker left, so the bit count has to come first:
        // 256 and a cipher name give "using 256 bit <name>".
        setToolTip(tr("This connection is encrypted using %1 bit %2.\n").arg(cipher.usedBits()).arg(cipher.name()));
    } else {
        setIcon(QIcon(QStringLiteral(":/client/theme/lock-broken.svg")));
        setToolTip(tr("This connection is NOT secure as it is not encrypted.\n"));
    }
}

void SslButton::slotUpdateMenu()
{
    // clear() deletes the plain text entries, which the menu owns. The submenus are separate child
    // objects that it only detaches, hence the explicit deletions below.
    _menu->clear();
    // The submenus of the last opening go with it: first the menus, which
    // hand their sheets back to the widget actions, then the actions, which
    // delete the sheets.
    qDeleteAll(_menu->findChildren<QMenu *>(Qt::FindDirectChildrenOnly));
    qDeleteAll(_menu->findChildren<QWidgetAction *>(Qt::FindDirectChildrenOnly));
    qDeleteAll(_menu->findChildren<QLabel *>(Qt::FindDirectChildrenOnly));

    // Null before the first connected account was set, or after its state was destroyed; the menu
    // then stays empty.
    if (!_accountState) {
        return;
    }
    const auto account = _accountState->account();

    // The information lines are disabled actions: readable, but not selectable.
    _menu->addAction(Utility::plainMenuText(tr("Server version: %1").arg(account->serverVersion())))->setEnabled(false);
    if (account->isHttp2Supported()) {
        _menu->addAction(QStringLiteral("HTTP/2"))->setEnabled(false);
    }

    // Without TLS there is no cipher or certificate to list, so the menu ends with this line.
    if (account->url().scheme() != QLatin1String("https")) {
        _menu->addAction(tr("The connection is not secure"))->setEnabled(false);
        return;
    }

    const auto cipher = account->_sessionCipher;
    _menu->addAction(QStringList({ cipher.protocolString(), cipher.authenticationMethod(), cipher.keyExchangeMethod(), cipher.encryptionMethod() })
                         .join(QStringLiteral(", ")))
        ->setEnabled(false);

    if (account->_sessionTicket.isEmpty()) {
        _menu->addAction(tr("No support for SSL session tickets/identifiers"))->setEnabled(false);
    }

    auto chain = account->_peerCertificateChain;
    // Besides having nothing to show, an empty chain must not get further: chain.last() below
    // needs at least one element.
    if (chain.isEmpty()) {
        qCWarning(lcSsl) << "Empty certificate chain";
        return;
    }

    _menu->addAction(tr("Certificate information:"))->setEnabled(false);

    const auto systemCerts = QSslConfiguration::systemCaCertificates();
    QList<QSslCertificate> tmpChain;
    // Copies the chain up to and including the first certificate in the system's list. If the
    // second of three sent certificates is a system one, the third is dropped.
    for (const auto &cert : std::as_const(chain)) {
        tmpChain << cert;
        if (systemCerts.contains(cert)) {
            break;
        }
    }
    chain = tmpChain;

    // For display only: the root the chain ends at, when the system knows it.
    for (const auto &rootCA : systemCerts) {
        if (rootCA.issuerInfo(QSslCertificate::CommonName) == chain.last().issuerInfo(QSslCertificate::CommonName)
            && rootCA.issuerInfo(QSslCertificate::Organization) == chain.last().issuerInfo(QSslCertificate::Organization)) {
            // One match is enough, so at most one certificate is appended.
            chain.append(rootCA);
            break;
        }
    }

    int i = 0;
    // The chain starts with the server's own certificate; walking it backwards puts the issuing
    // end at the top without indentation and the server's certificate last. Three certificates get
    // positions 0, 1 and 2, that is 0, 2 and 4 leading spaces.
    for (auto it = chain.crbegin(); it != chain.crend(); ++it) {
        _menu->addMenu(buildCertMenu(_menu, *it, account->approvedCerts(), i, systemCerts));
        ++i;
    }
}

}
