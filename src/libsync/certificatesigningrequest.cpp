/*
 * Builds the request with OpenSSL in a single pass: subject name, public key, signature, then PEM
 * text. The request and the name sit in unique_ptrs whose deleters call the matching OpenSSL free
 * function, so every early return releases them. A failing OpenSSL call is logged and ends in an
 * empty array.
 */
#include "certificatesigningrequest.h"

#include "bio.h"
#include "pkey.h"

#include <QLoggingCategory>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

Q_LOGGING_CATEGORY(lcCsr, "brightmere.sync.clientsideencryption", QtInfoMsg)

namespace VRN::EncryptionHelper {

namespace {
    struct RequestDeleter
    {
        void operator()(X509_REQ *request) const { X509_REQ_free(request); }
    };
    struct NameDeleter
    {
        void operator()(X509_NAME *name) const { X509_NAME_free(name); }
    };
}

QByteArray generateCertificateSigningRequest(const PKey &keyPair, const PKey &signingKey, const QByteArray &commonName)
{
    const std::pair<const char *, QByteArray> subject[] = {
        {"C", QByteArrayLiteral("DE")},
        {"ST", QByteArrayLiteral("Berlin")},
        {"L", QByteArrayLiteral("Berlin")},
        {"O", QByteArrayLiteral("Brightmere")},
        {"CN", commonName},
    };

    std::unique_ptr<X509_REQ, RequestDeleter> request(X509_REQ_new());
    // PKCS#10 stores the version as one less than its number, so 0 stands for v1.
    if (!request || X509_REQ_set_version(request.get(), 0) != 1) {
        qCWarning(lcCsr) << "Error setting the version on the certificate signing request" << opensslErrorText();
        return {};
    }

    std::unique_ptr<X509_NAME, NameDeleter> name(X509_NAME_new());
    for (const auto &[field, value] : subject) {
        // The -1 appends the entry at the end and the 0 opens a new set for it, which keeps the
        // order of the array. A failed allocation of the name is caught here in the first round.
        if (!name
            || X509_NAME_add_entry_by_txt(name.get(), field, MBSTRING_UTF8,
                   reinterpret_cast<const unsigned char *>(value.constData()), static_cast<int>(value.size()), -1, 0)
                != 1) {
            qCWarning(lcCsr) << "Error Generating the Certificate while adding" << field << value;
            return {};
        }
    }

    // OpenSSL copies the name into the request, so the unique_ptr still owns and frees its own.
    if (X509_REQ_set_subject_name(request.get(), name.get()) != 1) {
        qCWarning(lcCsr) << "Error setting the subject name on the certificate signing request";
        return {};
    }
    if (X509_REQ_set_pubkey(request.get(), keyPair) != 1) {
        qCWarning(lcCsr) << "Error setting the public key on the csr";
        return {};
    }
    // Signing comes last because the signature covers the version, subject and key set above.
    // Success is the signature's length rather than 1, hence the test for <= 0.
    if (X509_REQ_sign(request.get(), signingKey, EVP_sha256()) <= 0) {
        qCWarning(lcCsr) << "Error signing the csr with the private key";
        return {};
    }

    Bio out;
    if (PEM_write_bio_X509_REQ(out, request.get()) != 1) {
        qCWarning(lcCsr) << "Error exporting the csr to the BIO";
        return {};
    }
    qCDebug(lcCsr) << "CSR generated";
    return bioToByteArray(out);
}

}
