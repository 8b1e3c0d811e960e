#pragma once

#include "quillmoorsynclib.h"
#include "syncfwd.h"

#include <QByteArray>
#include <QFuture>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>

namespace VRN {

// Finds the certificates fit for end-to-end encryption on the tokens of a
// PKCS#11 module and chooses one by its SHA-256 fingerprint. The search runs
// on the global thread pool; the selector must not be read or changed until
// the returned future has finished.
class QUILLMOORSYNC_EXPORT ClientSideEncryptionTokenSelector : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isSetup READ isSetup NOTIFY isSetupChanged)
    Q_PROPERTY(QByteArray sha256Fingerprint READ sha256Fingerprint WRITE setSha256Fingerprint NOTIFY sha256FingerprintChanged)

public:
    explicit ClientSideEncryptionTokenSelector(QObject *parent = nullptr);

    // File name of the PKCS#11 module searched when no other is given.
    static void setDefaultModulePath(const QString &modulePath);
    static QString defaultModulePath();

    bool isSetup() const;
    QByteArray sha256Fingerprint() const;

    // Forgets the found certificates and the choice; emits nothing.
    void clear();

    // Entries of the last search, most recently valid first.
    QList<QVariant> discoveredCertificates() const;

public slots:
    QFuture<void> searchForCertificates(const QString &modulePath);
    QFuture<void> searchForCertificates();
    // Searches the PKCS#11 module the account names.
    QFuture<void> searchForCertificates(const VRN::AccountPtr &account);

    void setSha256Fingerprint(const QByteArray &sha256Fingerprint);

signals:
    void isSetupChanged();
    void sha256FingerprintChanged();
    void failedToInitialize();

private:
    void discoverCertificates(const QString &modulePath);
    void processDiscoveredCertificates();

    QList<QVariant> _discoveredCertificates;
    QByteArray _sha256Fingerprint;
};

}
