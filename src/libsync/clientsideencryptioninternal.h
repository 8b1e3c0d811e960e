#pragma once

// Shared by the source files of ClientSideEncryption only.

#include <QLoggingCategory>
#include <QString>

namespace VRN {

// Category of the account's end-to-end encryption state
// ("brightmere.sync.clientsideencryption").
Q_DECLARE_LOGGING_CATEGORY(lcCse)

namespace E2eKeychain {
    // Names of the keychain entries: the user name followed by the suffix;
    // a sharee's certificate is the sharee's user id followed by the
    // certificate suffix and the sharing suffix.
    inline const QString certificateSuffix = QStringLiteral("_e2e-certificate");
    inline const QString publicKeySuffix = QStringLiteral("_e2e-public");
    inline const QString privateKeySuffix = QStringLiteral("_e2e-private");
    inline const QString mnemonicSuffix = QStringLiteral("_e2e-mnemonic");
    inline const QString sharingSuffix = QStringLiteral("_sharing");
    // Dynamic property of the read jobs that carries the account.
    inline constexpr char accountProperty[] = "account";
}

}
