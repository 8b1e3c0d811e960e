/*
 * Sorts certificate errors into known and open ones and shows the open ones in a dialog with a box
 * for trusting them. The caller runs examineErrors first: it collects the unapproved certificates
 * and, if any error is open, builds the HTML report. If it returns false, the caller shows the
 * dialog and then asks trustConnection for the decision. Text taken from certificates is escaped
 * before it enters the report.
 */
#include "sslerrordialog.h"

#include "account.h"
#include "theme.h"
#include "utility.h"

#include <QCheckBox>
#include <QCryptographicHash>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLoggingCategory>
#include <QPushButton>
#include <QTextBrowser>
#include <QTextDocument>

namespace VRN {

Q_LOGGING_CATEGORY(lcSslErrorDialog, "brightmere.gui.sslerrordialog", QtInfoMsg)

namespace {
    // Hashes the DER form, the certificate's binary encoding, so the value can be compared with
    // fingerprints shown by other tools.
    QString sslDialogFingerprint(const QSslCertificate &certificate, QCryptographicHash::Algorithm algorithm)
    {
        return Utility::formatFingerprint(QCryptographicHash::hash(certificate.toDer(), algorithm).toHex(), true);
    }
}

SslErrorDialog::SslErrorDialog(AccountPtr account, QWidget *parent)
    : QDialog(parent)
    , _account(std::move(account))
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    if (objectName().isEmpty()) {
        setObjectName(QStringLiteral("VRN__SslErrorDialog"));
    }
    resize(640, 560);
    auto layout = new QGridLayout(this);
    layout->setObjectName(QStringLiteral("gridLayout"));
    _tbErrors = new QTextBrowser(this);
    _tbErrors->setObjectName(QStringLiteral("_tbErrors"));
    _tbErrors->setOpenExternalLinks(true);
    layout->addWidget(_tbErrors, 0, 0);
    _cbTrustConnect = new QCheckBox(tr("Trust this certificate anyway"), this);
    _cbTrustConnect->setObjectName(QStringLiteral("_cbTrustConnect"));
    auto font = _cbTrustConnect->font();
    font.setPointSize(11);
    _cbTrustConnect->setFont(font);
    layout->addWidget(_cbTrustConnect, 1, 0);
    _dialogButtonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    _dialogButtonBox->setObjectName(QStringLiteral("_dialogButtonBox"));
    layout->addWidget(_dialogButtonBox, 2, 0);
    setWindowTitle(tr("Untrusted Certificate"));

    auto okButton = _dialogButtonBox->button(QDialogButtonBox::Ok);
    // OK starts disabled and follows the trust box, because clicked() passes the box's new state
    // to setEnabled.
    okButton->setEnabled(false);
    // If the theme forbids bad certificates, the box cannot be ticked. OK then stays disabled and
    // the user can only cancel.
    _cbTrustConnect->setEnabled(!Theme::instance()->forbidBadSSL());
    connect(_cbTrustConnect, &QAbstractButton::clicked, okButton, &QWidget::setEnabled);
    okButton->setDefault(true);
    connect(_dialogButtonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(_dialogButtonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

SslErrorDialog::~SslErrorDialog() = default;

// The rules for the ids used in the report. examineErrors registers them under the name
// "format.css", which the HTML links to.
QString SslErrorDialog::styleSheet()
{
    return QStringLiteral("#cert {margin-left: 5px;} #ca_error { color:#a00011; margin-left:5px; margin-right:5px; }"
                          "#ca_error p { margin-top: 2px; margin-bottom:2px; }#ccert { margin-left: 5px; }"
                          "#issuer { margin-left: 5px; }tt { font-size: small; }");
}

// Returns true if there is nothing to ask: each error belongs to an approved certificate, or there
// are no errors. Otherwise it fills the report and returns false.
bool SslErrorDialog::examineErrors(const QList<QSslError> &errors)
{
    _unapprovedCertificates.clear();
    const auto approved = _account ? _account->approvedCerts() : QList<QSslCertificate>();
    QStringList additionalErrors;
    int openErrors = 0;
    for (const auto &error : errors) {
        const auto certificate = error.certificate();
        // Skips approved certificates and those already listed. With two errors for an unapproved
        // A, one for an approved B and one without a certificate, the list holds A alone,
        // additionalErrors has one entry and openErrors is 2.
        if (approved.contains(certificate) || (!certificate.isNull() && _unapprovedCertificates.contains(certificate))) {
            continue;
        }
        ++openErrors;
        // An error without a certificate offers nothing to approve, but it still counts as open
        // and is shown in a section of its own.
        if (certificate.isNull()) {
            additionalErrors.append(error.errorString());
        } else {
            _unapprovedCertificates.append(certificate);
        }
    }
    if (openErrors == 0) {
        _allKnown = true;
        return true;
    }

    QString html;
    html += QStringLiteral("<html><head><link rel='stylesheet' type='text/css' href='format.css'></head><body>");
    const auto host = _account ? _account->url().host(QUrl::FullyDecoded) : QString();
    html += QStringLiteral("<h3>") + tr("Cannot connect securely to <i>%1</i>:").arg(Utility::escape(host)) + QStringLiteral("</h3>");
    html += QStringLiteral("<div id=\"ca_errors\">");
    for (const auto &certificate : std::as_const(_unapprovedCertificates)) {
        html += QStringLiteral("<div id=\"ca_error\">");
        // Goes through the full error list again, so a certificate with several errors shows them
        // all, including those skipped as repeats above.
        for (const auto &error : errors) {
            if (error.certificate() == certificate) {
                html += QStringLiteral("<p>") + error.errorString() + QStringLiteral("</p>");
            }
        }
        html += QStringLiteral("</div>");
        html += certificateHtml(certificate);
        if (_unapprovedCertificates.size() > 1) {
            html += QStringLiteral("<hr/>");
        }
    }
    if (!additionalErrors.isEmpty()) {
        html += QStringLiteral("<h4>") + tr("Additional errors:") + QStringLiteral("</h4>");
        for (const auto &error : std::as_const(additionalErrors)) {
            html += QStringLiteral("<div id=\"ca_error\"><p>") + error + QStringLiteral("</p></div>");
        }
    }
    html += QStringLiteral("</div></body></html>");
    _reportHtml = html;

    // Owned by the dialog and freed with it.
    auto document = new QTextDocument(this);
    // The style sheet must be registered before setHtml, which looks up "format.css" while it
    // reads the HTML.
    document->addResource(QTextDocument::StyleSheetResource, QUrl(QStringLiteral("format.css")), styleSheet());
    document->setHtml(html);
    _tbErrors->setDocument(document);
    _tbErrors->show();
    return false;
}

// A certificate field can hold several values. They are joined first and escaped together, so
// "A&B" and "C" become "A&amp;B;C".
QString SslErrorDialog::escapeList(const QStringList &values)
{
    return Utility::escape(values.join(QLatin1Char(';')));
}

// Builds the report section for one certificate: subject, fingerprints, validity dates and issuer.
// Missing subject details are marked as not specified, while missing issuer details stay blank.
QString SslErrorDialog::certificateHtml(const QSslCertificate &certificate)
{
    // The placeholder is already escaped, so this is applied after escapeList. The other way
    // round, the user would see the entity codes instead of angle brackets.
    const auto notSpecified = [](const QString &value) { return value.isEmpty() ? QStringLiteral("&lt;not specified&gt;") : value; };
    QString html;
    html += QStringLiteral("<div id=\"cert\">");
    html += QStringLiteral("<h3>") + tr("with Certificate %1").arg(escapeList(certificate.subjectInfo(QSslCertificate::CommonName)))
        + QStringLiteral("</h3>");
    html += QStringLiteral("<div id=\"ccert\">");
    html += QStringLiteral("<p>")
        + QStringList {
              tr("Organization: %1").arg(notSpecified(escapeList(certificate.subjectInfo(QSslCertificate::Organization)))),
              tr("Unit: %1").arg(notSpecified(escapeList(certificate.subjectInfo(QSslCertificate::OrganizationalUnitName)))),
              tr("Country: %1").arg(notSpecified(escapeList(certificate.subjectInfo(QSslCertificate::CountryName)))),
          }.join(QStringLiteral("<br/>"))
        + QStringLiteral("</p>");
    html += QStringLiteral("<p>");
    // The SHA1 line appears only for certificates valid from before 2016 in UTC: one from 31
    // December 2015 gets three fingerprints, one from 1 January 2016 gets two.
    if (certificate.effectiveDate() < QDateTime(QDate(2016, 1, 1), QTime(0, 0), Qt::UTC)) {
        html += tr("Fingerprint (SHA1): <tt>%1</tt>").arg(sslDialogFingerprint(certificate, QCryptographicHash::Sha1)) + QStringLiteral("<br/>");
    }
    html += tr("Fingerprint (SHA-256): <tt>%1</tt>").arg(sslDialogFingerprint(certificate, QCryptographicHash::Sha256)) + QStringLiteral("<br/>");
    html += tr("Fingerprint (SHA-512): <tt>%1</tt>").arg(sslDialogFingerprint(certificate, QCryptographicHash::Sha512)) + QStringLiteral("<br/>");
    html += QStringLiteral("<br/>");
    html += tr("Effective Date: %1").arg(certificate.effectiveDate().toString(Qt::TextDate)) + QStringLiteral("<br/>");
    html += tr("Expiration Date: %1").arg(certificate.expiryDate().toString(Qt::TextDate)) + QStringLiteral("</p>");
    html += QStringLiteral("</div>");
    html += QStringLiteral("<h3>") + tr("Issuer: %1").arg(escapeList(certificate.issuerInfo(QSslCertificate::CommonName)))
        + QStringLiteral("</h3>");
    html += QStringLiteral("<div id=\"issuer\"><p>")
        + QStringList {
              tr("Organization: %1").arg(escapeList(certificate.issuerInfo(QSslCertificate::Organization))),
              tr("Unit: %1").arg(escapeList(certificate.issuerInfo(QSslCertificate::OrganizationalUnitName))),
              tr("Country: %1").arg(escapeList(certificate.issuerInfo(QSslCertificate::CountryName))),
          }.join(QStringLiteral("<br/>"))
        + QStringLiteral("</p></div>");
    html += QStringLiteral("</div>");
    return html;
}

// Gives the decision once examineErrors has run. If that found no open error, the answer is true
// whatever the box shows. Otherwise the box decides, and since it can be ticked even when the
// dialog is cancelled, the caller must check the result of exec() too.
bool SslErrorDialog::trustConnection()
{
    if (_allKnown) {
        return true;
    }
    const bool trusted = _cbTrustConnect->isChecked();
    qCInfo(lcSslErrorDialog) << "SSL-Connection is trusted: " << trusted;
    return trusted;
}

}
