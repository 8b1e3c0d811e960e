/*
 * Loads a PKCS#11 module on a pool thread, walks its tokens and collects the certificates that are
 * not self-signed and carry the e-mail protection usage. The search overloads all lead to
 * discoverCertificates(), which fills the list and hands over to processDiscoveredCertificates();
 * that stores the fingerprint of the first entry to pass verification. A non-empty fingerprint is
 * also what counts as being set up. List and fingerprint are written on the pool thread without a
 * lock, while the default module path has a mutex because all selectors share it.
 */
#include "clientsideencryptiontokenselector.h"

#include "account.h"
#include "bio.h"
#include "tokencertificatetrust.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QLoggingCategory>
#include <QMutex>
#include <QSslCertificate>
#include <QSslCertificateExtension>
#include <QVariantMap>
#include <QtConcurrent/QtConcurrentRun>

#include <libp11.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <algorithm>

#include "pkcs11context.h"

Q_LOGGING_CATEGORY(lcCseSelector, "brightmere.sync.clientsideencryption.selector", QtInfoMsg)

namespace VRN {

namespace {
    // A function-local static is built on first use, and thread-safely, so callers do not depend
    // on the construction order of globals.
    QMutex &modulePathMutex()
    {
        static QMutex mutex;
        return mutex;
    }

    QString &modulePathSetting()
    {
        static QString path = QStringLiteral("{}");
        return path;
    }

    QString reasonText()
    {
        // ERR_get_error() takes the oldest entry off the calling thread's queue, so this must run
        // on the thread whose call failed, and a second call reports the next error.
        return QString::fromLatin1(ERR_reason_error_string(ERR_get_error()));
    }

    // Releases a slot list when the search ends, on every path.
    class SlotList
    {
    public:
        explicit SlotList(PKCS11_CTX *ctx)
            : _ctx(ctx)
        {
        }
        ~SlotList()
        {
            if (_slots) {
                PKCS11_release_all_slots(_ctx, _slots, _count);
            }
        }
        // A copy would hold the same pointer and release the slots twice.
        SlotList(const SlotList &) = delete;
        SlotList &operator=(const SlotList &) = delete;

        // Public so that PKCS11_enumerate_slots() can write the pointer and the count straight
        // into the object that releases them.
        PKCS11_CTX *_ctx;
        PKCS11_SLOT *_slots = nullptr;
        unsigned int _count = 0;
    };

    const auto extendedKeyUsageOid = QStringLiteral("2.5.29.37");
    // Compared as text with the entries of the extension's value, not by OID, so the spelling has
    // to match exactly.
    const auto emailProtectionUsage = QStringLiteral("E-mail Protection");
}

ClientSideEncryptionTokenSelector::ClientSideEncryptionTokenSelector(QObject *parent)
    : QObject(parent)
{
}

void ClientSideEncryptionTokenSelector::setDefaultModulePath(const QString &modulePath)
{
    QMutexLocker lock(&modulePathMutex());
    modulePathSetting() = modulePath;
}

QString ClientSideEncryptionTokenSelector::defaultModulePath()
{
    QMutexLocker lock(&modulePathMutex());
    return modulePathSetting();
}

bool ClientSideEncryptionTokenSelector::isSetup() const
{
    return !_sha256Fingerprint.isEmpty();
}

QByteArray ClientSideEncryptionTokenSelector::sha256Fingerprint() const
{
    return _sha256Fingerprint;
}

void ClientSideEncryptionTokenSelector::clear()
{
    _discoveredCertificates.clear();
    _sha256Fingerprint.clear();
}

QList<QVariant> ClientSideEncryptionTokenSelector::discoveredCertificates() const
{
    return _discoveredCertificates;
}

QFuture<void> ClientSideEncryptionTokenSelector::searchForCertificates(const QString &modulePath)
{
    // The path is copied into the task, but the selector is captured as a bare pointer and must
    // outlive the future. The search emits its signals on the pool thread, so automatic
    // connections to objects living in other threads are queued.
    return QtConcurrent::run([this, modulePath] { discoverCertificates(modulePath); });
}

QFuture<void> ClientSideEncryptionTokenSelector::searchForCertificates()
{
    return searchForCertificates(defaultModulePath());
}

QFuture<void> ClientSideEncryptionTokenSelector::searchForCertificates(const AccountPtr &account)
{
    // The account is asked here, on the caller's thread; the worker receives a plain string.
    return searchForCertificates(account ? account->encryptionHardwareTokenDriverPath() : defaultModulePath());
}

void ClientSideEncryptionTokenSelector::setSha256Fingerprint(const QByteArray &sha256Fingerprint)
{
    // Writing the value already held stays silent, so listeners hear of real changes only.
    if (_sha256Fingerprint == sha256Fingerprint) {
        return;
    }
    _sha256Fingerprint = sha256Fingerprint;
    emit sha256FingerprintChanged();
}

void ClientSideEncryptionTokenSelector::discoverCertificates(const QString &modulePath)
{
    Pkcs11Context ctx(Pkcs11Context::CreateContext);
    // Loading is tried only on a context that exists, and returns 0 on success. This exit lies
    // before the list is cleared, so earlier results remain.
    if (!ctx || PKCS11_CTX_load(ctx, modulePath.toLatin1().constData()) != 0) {
        qCWarning(lcCseSelector) << "loading pkcs11 engine failed:" << reasonText() << modulePath;
        emit failedToInitialize();
        return;
    }

    // Declared after the context and so destroyed before it: the slots must be released while
    // their context still exists.
    SlotList slotList(ctx);
    if (PKCS11_enumerate_slots(ctx, &slotList._slots, &slotList._count) < 0) {
        qCWarning(lcCseSelector) << "no slots available" << reasonText();
        emit failedToInitialize();
        return;
    }
    if (slotList._count == 0) {
        qCWarning(lcCseSelector) << "no tokens found";
        emit failedToInitialize();
        return;
    }

    _discoveredCertificates.clear();

    PKCS11_SLOT *currentSlot = nullptr;
    // The index merely bounds the number of rounds; currentSlot carries the position, and null
    // makes the library start at the first slot. With three slots and tokens in the first and
    // third, round one yields the first, round two the third, and round three null, which ends the
    // loop.
    for (unsigned int tokenIndex = 0; tokenIndex < slotList._count; ++tokenIndex) {
        currentSlot = PKCS11_find_next_token(ctx, slotList._slots, slotList._count, currentSlot);
        if (!currentSlot || !currentSlot->token) {
            break;
        }

        qCDebug(lcCseSelector) << "Slot manufacturer......:" << currentSlot->manufacturer;
        qCDebug(lcCseSelector) << "Slot description.......:" << currentSlot->description;
        qCDebug(lcCseSelector) << "Slot token label.......:" << currentSlot->token->label;
        qCDebug(lcCseSelector) << "Slot token manufacturer:" << currentSlot->token->manufacturer;
        qCDebug(lcCseSelector) << "Slot token model.......:" << currentSlot->token->model;
        qCDebug(lcCseSelector) << "Slot token serialnr....:" << currentSlot->token->serialnr;

        // An uninitialised token holds no objects, and listing them can
        // block inside the library.
        if (!currentSlot->token->initialized) {
            qCDebug(lcCseSelector) << "token is not initialized, skipping it";
            continue;
        }

        PKCS11_CERT *certificates = nullptr;
        unsigned int certificateCount = 0;
        // The array belongs to the token's data and goes away with the slot list, so it is not
        // freed here.
        if (PKCS11_enumerate_certs(currentSlot->token, &certificates, &certificateCount) != 0) {
            qCWarning(lcCseSelector) << "PKCS11_enumerate_certs failed" << reasonText();
            emit failedToInitialize();
            return;
        }

        for (unsigned int i = 0; i < certificateCount; ++i) {
            const auto &tokenCertificate = certificates[i];
            const auto label = QString::fromLatin1(tokenCertificate.label);
            qCInfo(lcCseSelector) << "certificate metadata:"
                                  << "label:" << label;
            // The ID is raw bytes that may contain zeros, hence the explicit length; Base64 makes
            // it printable in the log.
            const auto id = QByteArray(reinterpret_cast<const char *>(tokenCertificate.id),
                static_cast<qsizetype>(tokenCertificate.id_len));
            qCInfo(lcCseSelector) << "new certificate ID:" << id.toBase64();

            // PEM text carries the certificate from the library's X509 object into a
            // QSslCertificate that outlives the slot list. A new Bio in each round keeps the text
            // to one certificate.
            Bio pemBio;
            if (!PEM_write_bio_X509(pemBio, tokenCertificate.x509)) {
                qCWarning(lcCseSelector) << "PEM_write_bio_X509 failed" << reasonText();
                emit failedToInitialize();
                return;
            }
            const QSslCertificate certificate(bioToByteArray(pemBio), QSsl::Pem);
            // The 32 digest bytes become 44 Base64 characters. processDiscoveredCertificates()
            // encodes the same way, so an entry can be matched with the chosen fingerprint.
            const auto fingerprint = certificate.digest(QCryptographicHash::Sha256).toBase64();

            qCInfo(lcCseSelector) << "newly found certificate"
                                  << "subject:" << certificate.subjectDisplayName()
                                  << "issuer:" << certificate.issuerDisplayName()
                                  << "valid since:" << certificate.effectiveDate()
                                  << "valid until:" << certificate.expiryDate()
                                  << "serial number:" << certificate.serialNumber()
                                  << "SHA256 fingerprint:" << fingerprint;

            if (certificate.isSelfSigned()) {
                qCDebug(lcCseSelector) << "newly found certificate is self signed: goint to ignore it";
                continue;
            }

            // Stays false for a certificate without the extension, so its absence counts as unfit,
            // not as unrestricted use.
            bool hasEmailProtection = false;
            const auto extensions = certificate.extensions();
            for (const auto &extension : extensions) {
                qCDebug(lcCseSelector) << "extension:" << (extension.isCritical() ? "is critical" : "")
                                       << (extension.isSupported() ? "is supported" : "") << extension.name()
                                       << extension.value() << extension.oid();
                if (extension.oid() != extendedKeyUsageOid) {
                    continue;
                }
                const auto usages = extension.value().toList();
                for (const auto &usage : usages) {
                    qCDebug(lcCseSelector) << "EKU:" << usage;
                    if (usage.toString() == emailProtectionUsage) {
                        hasEmailProtection = true;
                        break;
                    }
                }
            }
            if (!hasEmailProtection) {
                qCDebug(lcCseSelector)
                    << "newly found certificate is missing the required EKU extension: Secure Email (1.3.6.1.5.5.7.3.4)";
                continue;
            }

            // Other code depends on these keys: the sort below reads validSince, and
            // processDiscoveredCertificates() reads certificate, subject, issuer and serialNumber.
            // A key renamed in one place yields an empty value there, without an error.
            _discoveredCertificates.append(QVariantMap{
                {QStringLiteral("label"), label},
                {QStringLiteral("subject"), certificate.subjectDisplayName()},
                {QStringLiteral("issuer"), certificate.issuerDisplayName()},
                {QStringLiteral("serialNumber"), certificate.serialNumber()},
                {QStringLiteral("validSince"), certificate.effectiveDate()},
                {QStringLiteral("validUntil"), certificate.expiryDate()},
                {QStringLiteral("sha256Fingerprint"), fingerprint},
                {QStringLiteral("certificate"), QVariant::fromValue(certificate)},
            });
            // Sorting after each insertion keeps the list in order even if a later certificate or
            // token ends the search early. Starts on days 10, 30 and 20 end up as 30, 20, 10; the
            // comparison must stay strict, as std::sort requires, and equal starts have no fixed
            // order.
            std::sort(_discoveredCertificates.begin(), _discoveredCertificates.end(),
                [](const QVariant &first, const QVariant &second) {
                    return first.toMap().value(QStringLiteral("validSince")).toDateTime()
                        > second.toMap().value(QStringLiteral("validSince")).toDateTime();
                });
        }
    }

    // Runs once the tokens have been read, so the choice is made across them and not per token.
    processDiscoveredCertificates();
}

void ClientSideEncryptionTokenSelector::processDiscoveredCertificates()
{
    // The list order decides: of the entries that verify, the one with the latest start is taken.
    // If none does, the loop ends without a signal and the fingerprint stays as it was.
    for (const auto &entry : std::as_const(_discoveredCertificates)) {
        const auto certificateData = entry.toMap();
        const auto certificate = certificateData.value(QStringLiteral("certificate")).value<QSslCertificate>();
        if (certificate.isNull()) {
            qCDebug(lcCseSelector) << "null certificate";
            continue;
        }
        const auto errors = TokenCertificateTrust::verify(certificate);
        if (!errors.isEmpty()) {
            for (const auto &error : errors) {
                qCInfo(lcCseSelector) << error;
            }
            continue;
        }
        const auto fingerprint = certificate.digest(QCryptographicHash::Sha256).toBase64();
        qCInfo(lcCseSelector) << "selected certificate" << certificateData.value(QStringLiteral("subject")) << "from"
                              << certificateData.value(QStringLiteral("issuer")) << "fingerprint" << fingerprint
                              << "serialNumber" << certificateData.value(QStringLiteral("serialNumber"));
        // The fingerprint is stored before isSetupChanged() is emitted, so a directly connected
        // slot that reads isSetup() sees true. That signal is sent even when the same certificate
        // is chosen again, whereas sha256FingerprintChanged() is not.
        setSha256Fingerprint(fingerprint);
        emit isSetupChanged();
        return;
    }
}

}
