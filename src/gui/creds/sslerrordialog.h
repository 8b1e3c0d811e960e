#pragma once

#include "syncfwd.h"

#include <QDialog>
#include <QList>
#include <QSslCertificate>
#include <QSslError>

class QCheckBox;
class QDialogButtonBox;
class QTextBrowser;

namespace VRN {

// Describes the certificates of a connection that failed verification and
// lets the user trust them. GUI thread only.
class SslErrorDialog : public QDialog
{
    Q_OBJECT
public:
    explicit SslErrorDialog(AccountPtr account, QWidget *parent = nullptr);
    ~SslErrorDialog() override;

    // True when nothing needs the user (every failing certificate was
    // approved before); otherwise fills the report and returns false.
    bool examineErrors(const QList<QSslError> &errors);
    bool trustConnection();
    QList<QSslCertificate> unapprovedCertificates() const { return _unapprovedCertificates; }

    static QString styleSheet();
    static QString certificateHtml(const QSslCertificate &certificate);
    // The report shown, for tests.
    QString reportHtml() const { return _reportHtml; }

private:
    static QString escapeList(const QStringList &values);

    bool _allKnown = false;
    QList<QSslCertificate> _unapprovedCertificates;
    QTextBrowser *_tbErrors = nullptr;
    QCheckBox *_cbTrustConnect = nullptr;
    QDialogButtonBox *_dialogButtonBox = nullptr;
    AccountPtr _account;
    QString _reportHtml;
};

}
