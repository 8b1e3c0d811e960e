// The mnemonic and the protection of the account's private key on the
// server: protecting and uploading a new key, restoring it with the
// mnemonic the user types.

#include "clientsideencryption.h"

#include "abstractcredentials.h"
#include "account.h"
#include "bio.h"
#include "clientsideencryptioninternal.h"
#include "e2eebaseurl.h"
#include "storeprivatekeyapijob.h"
#include "utility.h"
#include "wordlist.h"

#include <QPointer>

#include <openssl/pem.h>

namespace VRN {

namespace {
    // The mnemonic with every space removed, in lower case.
    QString passphraseOf(const QString &mnemonic)
    {
        return mnemonic.split(QLatin1Char(' ')).join(QString()).toLower();
    }

    // The key as unencrypted PKCS#8 PEM; empty when it is no readable key.
    QByteArray toPkcs8Pem(const QByteArray &privateKeyPem)
    {
        Bio in;
        BIO_write(in, privateKeyPem.constData(), static_cast<int>(privateKeyPem.size()));
        const auto key = PKey::readPrivateKey(in);
        if (key.isNull()) {
            return {};
        }
        Bio out;
        if (PEM_write_bio_PKCS8PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr) <= 0) {
            return {};
        }
        return bioToByteArray(out);
    }
}

void ClientSideEncryption::generateMnemonic()
{
    setMnemonic(WordList::getRandomWords(12).join(QLatin1Char(' ')));
}

void ClientSideEncryption::encryptPrivateKey()
{
    const auto account = this->account();
    if (!account) {
        failedToInitialize();
        return;
    }
    if (_mnemonic.isEmpty()) {
        generateMnemonic();
    }
    const auto passphrase = passphraseOf(_mnemonic);
    qCDebug(lcCse) << "Passphrase Generated";

    const auto salt = EncryptionHelper::generateRandom(40);
    const auto secretKey = EncryptionHelper::generatePassword(passphrase, salt);
    const auto privateKey = toPkcs8Pem(_encryptionCertificate.getPrivateKeyData());
    const auto protectedKey = privateKey.isEmpty() || salt.isEmpty()
        ? QByteArray()
        : EncryptionHelper::encryptPrivateKey(secretKey, privateKey, salt);
    if (protectedKey.isEmpty()) {
        qCWarning(lcCse) << "Could not protect the private key";
        failedToInitialize();
        return;
    }

    const auto job = new StorePrivateKeyApiJob(account, e2eeBaseUrl(account) + QStringLiteral("private-key"));
    job->setPrivateKey(protectedKey);
    connect(job, &StorePrivateKeyApiJob::jsonReceived, this, [this](const QJsonDocument &, int statusCode) {
        if (statusCode != 200) {
            qCWarning(lcCse) << "Store private key failed, return code:" << statusCode;
            failedToInitialize();
            return;
        }
        writePrivateKey();
        writeCertificate();
        // The server now holds the key protected by this mnemonic: it must
        // reach the user even when the keychain does not take it.
        storeMnemonicInKeychain([this] { emit initializationFinished(true); },
            [this](const QString &) { emit initializationFinished(true); });
    });
    job->start();
}

void ClientSideEncryption::decryptPrivateKey(const QByteArray &key)
{
    const auto account = this->account();
    if (!account || !account->askUserForMnemonic()) {
        qCDebug(lcCse) << "Not allowed to ask user for mnemonic";
        failedToInitialize();
        return;
    }

    const auto user = account->credentials() ? account->credentials()->user() : QString();
    const auto label = tr("Please enter your end-to-end encryption passphrase:<br><br>Username: %2<br>Account: %3<br>")
                           .arg(Utility::escape(user), Utility::escape(account->displayName()));
    const auto title = tr("Enter E2E passphrase");
    const auto salt = EncryptionHelper::extractPrivateKeySalt(key);

    const QPointer<ClientSideEncryption> self = this;
    QString previousInput;
    for (;;) {
        const auto typed = _prompts.passphrase ? _prompts.passphrase(nullptr, title, label, previousInput)
                                               : std::optional<QString>();
        if (!self) {
            return;
        }
        if (!typed) {
            qCDebug(lcCse) << "Cancelled";
            failedToInitialize();
            return;
        }

        const auto passphrase = passphraseOf(*typed);
        auto privateKey = EncryptionHelper::decryptPrivateKey(EncryptionHelper::generatePassword(passphrase, salt), key);
        if (privateKey.isEmpty()) {
            privateKey = EncryptionHelper::decryptPrivateKey(
                EncryptionHelper::deprecatedSha1GeneratePassword(passphrase, salt), key);
        }
        if (privateKey.isEmpty()) {
            privateKey = EncryptionHelper::decryptPrivateKey(EncryptionHelper::deprecatedGeneratePassword(passphrase, salt), key);
        }

        // Nothing is taken over before the key works with the certificate.
        if (!privateKey.isEmpty()) {
            auto candidate = _encryptionCertificate;
            candidate.setPrivateKeyData(privateKey);
            if (checkEncryptionIsWorking(candidate)) {
                setPrivateKey(privateKey);
                setMnemonic(*typed);
                writePrivateKey();
                writeCertificate();
                // The key works; a failed write only means that the next
                // start asks for the mnemonic again.
                storeMnemonicInKeychain({}, {});
                emit initializationFinished(false);
                return;
            }
        }
        previousInput = *typed;
    }
}

}
