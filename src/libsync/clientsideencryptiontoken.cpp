// The account's certificate and key on a PKCS#11 hardware token.

#include "clientsideencryption.h"

#include "account.h"
#include "bio.h"
#include "clientsideencryptioninternal.h"
#include "e2eebaseurl.h"
#include "storepublickeyapijob.h"
#include "tokencertificatetrust.h"

#include <QCryptographicHash>
#include <QPointer>
#include <QWidget>
#include <QScopeGuard>
#include <QTimer>

#include <libp11.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <chrono>

namespace VRN {

namespace {
    // Upper limit for how long a typed PIN stays in memory.
    constexpr auto tokenPinLifetime = std::chrono::hours(24);

    QString reasonText()
    {
        // Takes the oldest entry off OpenSSL's error queue, so a second call for the same failure
        // would report a different entry or nothing. Call it once per failure.
        return QString::fromLatin1(ERR_reason_error_string(ERR_get_error()));
    }
}

bool ClientSideEncryption::checkEncryptionErrorForHardwareTokenResetState(const QByteArray &errorString)
{
    return EncryptionHelper::isHardwareTokenResetError(errorString);
}

bool ClientSideEncryption::useTokenBasedEncryption() const
{
    // There is no separate mode flag: the current certificate decides, and clearing it also ends
    // token-based encryption.
    return _encryptionCertificate.getPkcs11PrivateKey() != nullptr;
}

bool ClientSideEncryption::userCertificateNeedsMigration() const
{
    return isInitialized() && useTokenBasedEncryption() && _encryptionCertificate.userCertificateNeedsMigration();
}

CertificateInformation ClientSideEncryption::getTokenCertificateByFingerprint(const QByteArray &fingerprint) const
{
    // The certificate in use is tried first, then the others found on the tokens. With no match
    // the caller gets a default-constructed object, not an error.
    if (_encryptionCertificate.sha256Fingerprint() == fingerprint) {
        return _encryptionCertificate;
    }
    for (const auto &certificate : _tokenCertificates) {
        if (certificate.sha256Fingerprint() == fingerprint) {
            return certificate;
        }
    }
    return {};
}

CertificateInformation ClientSideEncryption::getCertificateInformationByFingerprint(const QByteArray &fingerprint) const
{
    return getTokenCertificateByFingerprint(fingerprint);
}

QByteArray ClientSideEncryption::certificateSha256Fingerprint() const
{
    return _encryptionCertificate.sha256Fingerprint();
}

void ClientSideEncryption::migrateCertificate()
{
    // Drops only the recorded token information; the certificate loaded at this moment stays in
    // use.
    _usbTokenInformation.clear();
}

void ClientSideEncryption::setEncryptionCertificate(CertificateInformation certificateInfo)
{
    // Setting the same certificate again is silent, so listeners are not woken for nothing.
    if (certificateInfo == _encryptionCertificate) {
        return;
    }
    // Read before the assignment, since afterwards the old value is gone. The migration signal
    // goes out only when the answer differs, for instance from true to false, whereas the other
    // two are sent for each new certificate.
    const auto neededMigration = _encryptionCertificate.userCertificateNeedsMigration();
    _encryptionCertificate = std::move(certificateInfo);
    emit canEncryptChanged();
    emit canDecryptChanged();
    if (neededMigration != _encryptionCertificate.userCertificateNeedsMigration()) {
        emit userCertificateNeedsMigrationChanged();
    }
}

void ClientSideEncryption::cacheTokenPin(const QString &pin)
{
    _tokenPin = pin;
    // Every timer clears whatever PIN is cached when it fires.
    QTimer::singleShot(tokenPinLifetime, this, [this] { _tokenPin.clear(); });
}

void ClientSideEncryption::addExtraRootCertificates()
{
    // The extra trust anchors serve the verification of token certificates
    // only; the TLS configuration of the process is left as it is.
    const auto extraCertificates = TokenCertificateTrust::extraCaCertificates();
    qCDebug(lcCse) << "existing CA certificates";
    for (const auto &certificate : extraCertificates) {
        qCDebug(lcCse) << certificate.subjectDisplayName() << certificate.issuerDisplayName();
    }
}

void ClientSideEncryption::completeHardwareTokenInitialization(QWidget *settingsDialog)
{
    // With no token set up there is nothing to open, so the run ends without loading a driver or
    // asking for a PIN.
    if (_usbTokenInformation.isSetup()) {
        initializeHardwareTokenEncryption(settingsDialog);
        return;
    }
    emit initializationFinished(false);
}

void ClientSideEncryption::initializeHardwareTokenEncryption(QWidget *settingsDialog)
{
    const auto account = this->account();
    if (!account) {
        emit initializationFinished(false);
        return;
    }
    // The PIN prompts can run an event loop, in which this object or the settings dialog may be
    // destroyed. After each prompt self must be tested before a member is touched; a vanished
    // dialog merely becomes a null parent.
    const QPointer<ClientSideEncryption> self = this;
    const QPointer<QWidget> dialog = settingsDialog;

    Pkcs11Context context(Pkcs11Context::CreateContext);
    // The order matters: certificates point into the slot list, and the list is released through
    // its context, so each goes before what it depends on.
    _tokenCertificates.clear();
    _encryptionCertificate.clear();
    _tokenSlots.reset();
    _tokenContext.clear();

    const auto modulePath = account->encryptionHardwareTokenDriverPath();
    if (!context || PKCS11_CTX_load(context, modulePath.toLatin1().constData()) != 0) {
        qCWarning(lcCse) << "loading pkcs11 engine failed:" << reasonText();
        failedToInitialize();
        return;
    }

    PKCS11_SLOT *slotArray = nullptr;
    unsigned int slotCount = 0;
    if (PKCS11_enumerate_slots(context, &slotArray, &slotCount) < 0) {
        qCWarning(lcCse) << "no slots available" << reasonText();
        failedToInitialize();
        return;
    }
    // The deleter keeps the raw pointer because the context object itself is moved into a member
    // on success. The list is declared after the context and so is released first on the early
    // returns. libp11 needs the original array and count for the release.
    PKCS11_CTX *rawContext = context;
    TokenSlotList slotList(slotArray, [rawContext, slotCount](PKCS11_SLOT *list) {
        qCDebug(lcCse) << "destructor" << list << rawContext;
        if (list) {
            PKCS11_release_all_slots(rawContext, list, slotCount);
        }
    });

    // The found certificates point into the slot list; on every end but
    // success they go before the list does.
    bool tokenTakenOver = false;
    // Declared after the slot list, so it runs before the list is released. It checks self because
    // it also runs when the object was destroyed during a prompt.
    const auto dropCertificates = qScopeGuard([this, self, &tokenTakenOver] {
        if (self && !tokenTakenOver) {
            _tokenCertificates.clear();
            _encryptionCertificate.clear();
        }
    });

    PKCS11_SLOT *currentSlot = nullptr;
    for (unsigned int tokenIndex = 0; tokenIndex < slotCount; ++tokenIndex) {
        // The search resumes behind the slot passed in, and null starts it at the beginning. With
        // three slots and equally ready tokens in the last two, it yields the second, then the
        // third, then null, which ends the loop.
        currentSlot = PKCS11_find_next_token(context, slotArray, slotCount, currentSlot);
        if (!currentSlot || !currentSlot->token) {
            break;
        }

        qCDebug(lcCse) << "Slot manufacturer......:" << currentSlot->manufacturer;
        qCDebug(lcCse) << "Slot description.......:" << currentSlot->description;
        qCDebug(lcCse) << "Slot token label.......:" << currentSlot->token->label;
        qCDebug(lcCse) << "Slot token manufacturer:" << currentSlot->token->manufacturer;
        qCDebug(lcCse) << "Slot token model.......:" << currentSlot->token->model;
        qCDebug(lcCse) << "Slot token serialnr....:" << currentSlot->token->serialnr;

        // No user can log in to an uninitialised token.
        if (!currentSlot->token->initialized) {
            qCDebug(lcCse) << "token is not initialized, skipping it";
            continue;
        }

        // The 0 asks for a read-only session, which is enough for reading certificates and using
        // keys. In the login calls below, 0 stands for the ordinary user as opposed to the
        // security officer.
        if (PKCS11_open_session(currentSlot, 0) != 0) {
            qCWarning(lcCse) << "PKCS11_open_session failed" << reasonText();
            failedToInitialize();
            return;
        }

        int loggedIn = 0;
        if (PKCS11_is_logged_in(currentSlot, 0, &loggedIn) != 0) {
            qCWarning(lcCse) << "PKCS11_is_logged_in failed" << reasonText();
            failedToInitialize();
            return;
        }

        QString pin;
        bool pinTyped = false;
        // A token that is already logged in skips the loop and needs no PIN. Otherwise the cached
        // PIN is tried first and the user is asked only when there is none, so a PIN typed for one
        // token is also tried on the next.
        while (!loggedIn) {
            pin = _tokenPin;
            pinTyped = false;
            if (pin.isEmpty()) {
                const auto answer = _prompts.tokenPin
                    ? _prompts.tokenPin(dialog, tr("Input PIN code"), tr("Enter Certificate USB Token PIN:"), QString())
                    : std::optional<QString>();
                if (!self) {
                    return;
                }
                // An empty PIN counts as cancelling. The run ends without failedToInitialize(),
                // because the user's refusal is not a fault of the set-up.
                if (!answer || answer->isEmpty()) {
                    qCWarning(lcCse) << "an USER pin is required";
                    emit initializationFinished(false);
                    return;
                }
                pin = *answer;
                pinTyped = true;
            }
            if (PKCS11_login(currentSlot, 0, pin.toLatin1().constData()) == 0) {
                break;
            }
            // Removes the login error, so that a later reasonText() does not report the rejected
            // PIN as its cause.
            ERR_clear_error();
            if (_prompts.invalidTokenPin) {
                _prompts.invalidTokenPin(dialog, tr("Invalid PIN. Login failed"),
                    tr("Login to the token failed after providing the user PIN. It may be invalid or wrong. Please try again!"));
            }
            if (!self) {
                return;
            }
            // Without this, a rejected PIN from the cache would be tried again on each pass
            // without asking the user, and repeated wrong attempts can lock a token.
            _tokenPin.clear();
        }

        // The token is asked again instead of relying on the login call, and only a confirmed
        // login lets the PIN into the cache.
        if (PKCS11_is_logged_in(currentSlot, 0, &loggedIn) != 0) {
            qCWarning(lcCse) << "PKCS11_is_logged_in failed" << reasonText();
            _tokenPin.clear();
            failedToInitialize();
            return;
        }
        if (!loggedIn) {
            qCWarning(lcCse) << "PKCS11_is_logged_in says user is not logged in, expected to be logged in";
            _tokenPin.clear();
            failedToInitialize();
            return;
        }
        // A PIN that came from the cache is not stored again, so reusing it starts no further
        // timer.
        if (pinTyped) {
            cacheTokenPin(pin);
        }

        // libp11 owns this array and frees it together with the slots. It is not released here,
        // and pointers into it are valid only as long as the slot list lives.
        PKCS11_CERT *certificates = nullptr;
        unsigned int certificateCount = 0;
        if (PKCS11_enumerate_certs(currentSlot->token, &certificates, &certificateCount) != 0) {
            qCWarning(lcCse) << "PKCS11_enumerate_certs failed" << reasonText();
            failedToInitialize();
            return;
        }

        for (unsigned int i = 0; i < certificateCount; ++i) {
            auto *tokenCertificate = &certificates[i];
            Bio pemBio;
            if (!PEM_write_bio_X509(pemBio, tokenCertificate->x509)) {
                qCWarning(lcCse) << "PEM_write_bio_X509 failed" << reasonText();
                failedToInitialize();
                return;
            }
            QSslCertificate certificate(bioToByteArray(pemBio), QSsl::Pem);
            if (certificate.isSelfSigned()) {
                qCDebug(lcCse) << "newly found certificate is self signed: goint to ignore it";
                continue;
            }
            // Only certificates whose key the token holds can serve.
            const auto key = PKCS11_find_key(tokenCertificate);
            if (!key) {
                qCWarning(lcCse) << "PKCS11_find_key failed" << reasonText() << certificate.subjectDisplayName();
                continue;
            }
            qCDebug(lcCse) << "checking the type of the key associated to the certificate"
                           << certificate.digest(QCryptographicHash::Sha256).toBase64();
            qCDebug(lcCse) << "key type" << QString::number(PKCS11_get_key_type(key), 16) << key;

            CertificateInformation candidate(tokenCertificate, std::move(certificate));
            const auto errors = candidate.verify();
            for (const auto &error : errors) {
                qCInfo(lcCse) << "certificate validation error" << error;
            }
            _tokenCertificates.append(candidate);
        }
    }

    // Without a recorded fingerprint the first candidate found is taken; with one, only the
    // matching certificate is. In both cases the loop body returns for the first that fits, so
    // later candidates are not tried, even if the encryption test fails.
    const auto wantedFingerprint = _usbTokenInformation.sha256Fingerprint();
    for (const auto &candidate : std::as_const(_tokenCertificates)) {
        if (!wantedFingerprint.isEmpty() && wantedFingerprint != candidate.sha256Fingerprint()) {
            qCDebug(lcCse) << "skipping certificate from"
                           << "with fingerprint" << candidate.sha256Fingerprint() << "different from"
                           << wantedFingerprint;
            continue;
        }

        setEncryptionCertificate(candidate);
        if (_encryptionCertificate.canEncrypt() && !checkEncryptionIsWorking(_encryptionCertificate)) {
            qCWarning(lcCse) << "encryption is not properly setup";
            failedToInitialize();
            return;
        }

        // From here the members own the slots and the context, so the guard must leave the
        // certificates alone. All three are in place before sendPublicKey() reads the certificate
        // and starts its request.
        tokenTakenOver = true;
        _tokenSlots = std::move(slotList);
        _tokenContext = std::move(context);
        sendPublicKey();
        return;
    }

    // Reached when no token was found, none held a usable certificate, or none matched the
    // recorded fingerprint.
    failedToInitialize();
}

void ClientSideEncryption::sendPublicKey()
{
    const auto account = this->account();
    if (!account) {
        return;
    }
    const auto job = new StorePublicKeyApiJob(account, e2eeBaseUrl(account) + QStringLiteral("public-key"));
    job->setPublicKey(_encryptionCertificate.getCertificate().toPem());
    connect(job, &StorePublicKeyApiJob::jsonReceived, this, [this](const QJsonDocument &, int statusCode) {
        // A 409 Conflict is taken as success like 200, so repeating the set-up with a certificate
        // stored earlier does not fail. The fingerprint is saved only after the server has
        // answered this way.
        if (statusCode == 200 || statusCode == 409) {
            saveCertificateIdentification();
            emit initializationFinished(false);
            return;
        }
        qCWarning(lcCse) << "Store certificate failed, return code:" << statusCode;
        failedToInitialize();
    });
    job->start();
}

void ClientSideEncryption::saveCertificateIdentification() const
{
    if (const auto account = this->account()) {
        // The account gets the fingerprint from the token information, the same value that selects
        // the certificate during initialization.
        account->setEncryptionCertificateFingerprint(_usbTokenInformation.sha256Fingerprint());
    }
}

}
