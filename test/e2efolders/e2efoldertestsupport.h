#pragma once

// Accounts with ready end-to-end keys and helpers for the encrypted-folder
// tests.

#include "account.h"
#include "certificatefactory.h"
#include "clientsideencryption.h"
#include "encryptionhelper.h"
#include "foldermetadata.h"
#include "testcredentials.h"

#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

namespace VRN::Test {

// One certificate per user name and test process (key generation is slow).
inline const TestCertificate &userCertificate(const QString &user)
{
    static QHash<QString, TestCertificate> certificates;
    if (!certificates.contains(user)) {
        CertificateOptions options;
        options.commonName = user;
        certificates.insert(user, makeCertificate(options));
    }
    return certificates[user];
}

// An account of `user` whose keys are in place, as after a finished set-up.
inline AccountPtr e2eAccount(const QUrl &url, const QString &user, const QString &apiVersion = QStringLiteral("2.0"))
{
    auto account = Account::create();
    account->setUrl(url);
    account->setCredentials(new TestCredentials(user, user + QStringLiteral("-password")));
    account->setDavUser(user);
    account->setCapabilities({{QStringLiteral("end-to-end-encryption"),
        QVariantMap{{QStringLiteral("enabled"), true}, {QStringLiteral("api-version"), apiVersion}}}});
    const auto &certificate = userCertificate(user);
    account->e2e()->setCertificate(certificate.certificate());
    account->e2e()->setPrivateKey(certificate.privateKeyPem);
    QMetaObject::invokeMethod(account->e2e(), "setMnemonic", Qt::DirectConnection,
        Q_ARG(QString, QStringLiteral("quiet ocean lantern amber")));
    return account;
}

// The fetch reply that carries a document.
inline QByteArray envelope(const QByteArray &document)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("ocs"),
                             QJsonObject{{QStringLiteral("data"),
                                 QJsonObject{{QStringLiteral("meta-data"), QString::fromUtf8(document)}}}}}})
        .toJson(QJsonDocument::Compact);
}

// Waits for the end of the set-up; the metadata is then valid or not.
inline bool waitForSetup(FolderMetadata *metadata)
{
    QSignalSpy spy(metadata, &FolderMetadata::setupComplete);
    return spy.wait(20000);
}

}
