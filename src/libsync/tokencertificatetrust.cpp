/*
 * Checks a single certificate with OpenSSL and reports the problems as Qt SSL errors. The trust
 * anchors are OpenSSL's default locations plus the PEM certificates of a configurable folder,
 * which is read anew for each check. The folder's path is the only state kept between calls that
 * callers can change, and a mutex guards it. During a check a callback gathers the errors in a
 * list attached to the OpenSSL context, and the list is translated afterwards. Set the folder
 * before verifying if its certificates are to count.
 */
#include "tokencertificatetrust.h"

#include <QDir>
#include <QLoggingCategory>
#include <QMutex>

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <memory>

Q_LOGGING_CATEGORY(lcTokenTrust, "brightmere.sync.clientsideencryption", QtInfoMsg)

namespace VRN {

namespace {

    // Guards folderPath(), which is to be touched only while this is held. Both are function-local
    // statics, created on first use, so they do not depend on the order in which other globals are
    // set up.
    QMutex &folderMutex()
    {
        static QMutex mutex;
        return mutex;
    }

    QString &folderPath()
    {
        static QString path;
        return path;
    }

    struct X509Deleter
    {
        void operator()(X509 *x) const { X509_free(x); }
    };
    struct StoreDeleter
    {
        void operator()(X509_STORE *s) const { X509_STORE_free(s); }
    };
    struct StoreCtxDeleter
    {
        void operator()(X509_STORE_CTX *c) const { X509_STORE_CTX_free(c); }
    };
    using X509Ptr = std::unique_ptr<X509, X509Deleter>;

    // d2i_X509() advances the pointer it is given, hence the separate variable. Bytes that cannot
    // be parsed give a null pointer, which callers have to check.
    X509Ptr toX509(const QSslCertificate &certificate)
    {
        const QByteArray der = certificate.toDer();
        const auto *data = reinterpret_cast<const unsigned char *>(der.constData());
        return X509Ptr(d2i_X509(nullptr, &data, der.size()));
    }

    QSslError::SslError toSslError(int code)
    {
        switch (code) {
        case X509_V_OK:
            return QSslError::NoError;
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
            return QSslError::UnableToGetIssuerCertificate;
        case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
            return QSslError::UnableToDecryptCertificateSignature;
        case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
            return QSslError::UnableToDecodeIssuerPublicKey;
        case X509_V_ERR_CERT_SIGNATURE_FAILURE:
            return QSslError::CertificateSignatureFailed;
        case X509_V_ERR_CERT_NOT_YET_VALID:
            return QSslError::CertificateNotYetValid;
        case X509_V_ERR_CERT_HAS_EXPIRED:
            return QSslError::CertificateExpired;
        case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
            return QSslError::InvalidNotBeforeField;
        case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
            return QSslError::InvalidNotAfterField;
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
            return QSslError::SelfSignedCertificate;
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
            return QSslError::SelfSignedCertificateInChain;
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
            return QSslError::UnableToGetLocalIssuerCertificate;
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
            return QSslError::UnableToVerifyFirstCertificate;
        case X509_V_ERR_CERT_REVOKED:
            return QSslError::CertificateRevoked;
        case X509_V_ERR_INVALID_CA:
            return QSslError::InvalidCaCertificate;
        case X509_V_ERR_PATH_LENGTH_EXCEEDED:
            return QSslError::PathLengthExceeded;
        case X509_V_ERR_INVALID_PURPOSE:
            return QSslError::InvalidPurpose;
        case X509_V_ERR_CERT_UNTRUSTED:
            return QSslError::CertificateUntrusted;
        case X509_V_ERR_CERT_REJECTED:
            return QSslError::CertificateRejected;
        default:
            // A code missing from this table is still reported as an error, only without its exact
            // kind.
            return QSslError::UnspecifiedError;
        }
    }

    struct Collected
    {
        QList<QPair<int, int>> errors; // code, depth
    };

    // Slot under which a verification context carries its Collected. The static reserves it once
    // per process, so verify() and the callback use the same number.
    int collectIndex()
    {
        static const int index = X509_STORE_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
        return index;
    }

    // Records every error and lets the verification go on, so that all
    // problems of the chain are reported.
    int collectingCallback(int ok, X509_STORE_CTX *ctx)
    {
        if (!ok) {
            auto *collected = static_cast<Collected *>(X509_STORE_CTX_get_ex_data(ctx, collectIndex()));
            if (collected) {
                const QPair<int, int> entry(X509_STORE_CTX_get_error(ctx), X509_STORE_CTX_get_error_depth(ctx));
                // An error raised twice for the same certificate is kept once. The depth belongs
                // to the comparison, so an expired leaf and an expired issuer stay two entries.
                if (!collected->errors.contains(entry)) {
                    collected->errors.append(entry);
                }
            }
        }
        // Because 1 tells OpenSSL to go on, X509_verify_cert() can succeed despite recorded
        // errors. The verdict therefore lies in the list, not in that return value.
        return 1;
    }
}

void TokenCertificateTrust::setExtraCaFolder(const QString &folder)
{
    QMutexLocker lock(&folderMutex());
    folderPath() = folder;
}

// Returns a copy made under the lock, so the folder can be scanned without holding it.
QString TokenCertificateTrust::extraCaFolder()
{
    QMutexLocker lock(&folderMutex());
    return folderPath();
}

QList<QSslCertificate> TokenCertificateTrust::extraCaCertificates()
{
    const QString folder = extraCaFolder();
    QList<QSslCertificate> result;
    if (folder.isEmpty()) {
        return result;
    }
    const QDir dir(folder);
    const auto entries = dir.entryInfoList({QStringLiteral("*.pem"), QStringLiteral("*.crt"), QStringLiteral("*.cer")},
        QDir::Files | QDir::Readable, QDir::Name);
    for (const auto &entry : entries) {
        // FixedString keeps characters such as * in the path from being read as a pattern. Only
        // PEM is decoded, whatever the extension, and one file may yield several certificates.
        const auto certificates = QSslCertificate::fromPath(entry.absoluteFilePath(), QSsl::Pem, QSslCertificate::PatternSyntax::FixedString);
        for (const auto &certificate : certificates) {
            qCDebug(lcTokenTrust) << "found certificate" << certificate.subjectDisplayName() << certificate.issuerDisplayName()
                                  << "from store" << entry.fileName();
            result.append(certificate);
        }
    }
    return result;
}

// An empty result means that no problem was found. Failures to parse or to set up OpenSSL
// therefore add an UnspecifiedError instead of returning an empty list.
QList<QSslError> TokenCertificateTrust::verify(const QSslCertificate &certificate)
{
    QList<QSslError> result;
    auto leaf = toX509(certificate);
    if (!leaf) {
        result.append(QSslError(QSslError::UnspecifiedError, certificate));
        return result;
    }

    // ctx is declared after store and so destroyed first, which is needed because the context
    // refers to the store without owning it.
    std::unique_ptr<X509_STORE, StoreDeleter> store(X509_STORE_new());
    std::unique_ptr<X509_STORE_CTX, StoreCtxDeleter> ctx(X509_STORE_CTX_new());
    if (!store || !ctx) {
        result.append(QSslError(QSslError::UnspecifiedError, certificate));
        return result;
    }
    X509_STORE_set_default_paths(store.get());
    for (const auto &anchor : extraCaCertificates()) {
        if (auto x509 = toX509(anchor)) {
            // The store takes its own reference, so x509 can be freed at the end of the round.
            X509_STORE_add_cert(store.get(), x509.get());
        }
    }
    // Has to come before X509_STORE_CTX_init(), which takes the callback over from the store.
    X509_STORE_set_verify_cb(store.get(), collectingCallback);

    // The null last argument means that no intermediate certificates are supplied, so issuers can
    // only come from the store.
    if (X509_STORE_CTX_init(ctx.get(), store.get(), leaf.get(), nullptr) != 1) {
        result.append(QSslError(QSslError::UnspecifiedError, certificate));
        return result;
    }
    Collected collected;
    // Has to follow the init call, which sets up the context's extra data afresh. The context
    // keeps only a pointer, so collected must live until the verification is done.
    X509_STORE_CTX_set_ex_data(ctx.get(), collectIndex(), &collected);
    const int ok = X509_verify_cert(ctx.get());

    // The depth is dropped here: each error is tied to the checked certificate, even one found at
    // an issuer.
    for (const auto &[code, depth] : std::as_const(collected.errors)) {
        result.append(QSslError(toSslError(code), certificate));
    }
    // Covers a verification that failed without the callback recording anything, so that the
    // failure does not pass as an empty list.
    if (ok != 1 && result.isEmpty()) {
        result.append(QSslError(toSslError(X509_STORE_CTX_get_error(ctx.get())), certificate));
    }
    return result;
}

}
