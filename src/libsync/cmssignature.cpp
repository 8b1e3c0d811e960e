/*
 * Makes and checks detached CMS signatures with OpenSSL. Signing loads the certificate from its
 * PEM form, signs the data with the private key and returns the result as DER. Verifying parses
 * that DER, gathers the given certificates into a stack and has OpenSSL match the signers against
 * it. Failures come back as an empty array or false, and owning pointers free the OpenSSL objects
 * on early returns.
 */
#include "cmssignature.h"

#include "bio.h"
#include "certificateinformation.h"

#include <QLoggingCategory>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

Q_LOGGING_CATEGORY(lcCmsSignature, "brightmere.sync.clientsideencryption", QtInfoMsg)

namespace VRN::EncryptionHelper {

namespace {
    struct X509Deleter
    {
        void operator()(X509 *x) const { X509_free(x); }
    };
    struct CmsDeleter
    {
        void operator()(CMS_ContentInfo *c) const { CMS_ContentInfo_free(c); }
    };
    struct X509StackDeleter
    {
        // Frees the certificates together with the stack, so the stack must own a reference to
        // each one it holds.
        void operator()(STACK_OF(X509) *s) const { sk_X509_pop_free(s, X509_free); }
    };
    using X509Ptr = std::unique_ptr<X509, X509Deleter>;
    using CmsPtr = std::unique_ptr<CMS_ContentInfo, CmsDeleter>;

    X509Ptr readPemCertificate(const QByteArray &pem)
    {
        Bio bio;
        BIO_write(bio, pem.constData(), static_cast<int>(pem.size()));
        return X509Ptr(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
    }

    void writeToBio(Bio &bio, const QByteArray &data)
    {
        if (!data.isEmpty()) {
            BIO_write(bio, data.constData(), static_cast<int>(data.size()));
        }
    }
}

QByteArray generateSignatureCryptographicMessageSyntax(const CertificateInformation &certificate, const QByteArray &data)
{
    auto signerCertificate = readPemCertificate(certificate.getCertificate().toPem());
    if (!signerCertificate) {
        qCInfo(lcCmsSignature) << "Client certificate is invalid. Could not check it against the server public key";
        return {};
    }
    const auto privateKey = certificate.getEvpPrivateKey();
    if (privateKey.isNull()) {
        // OpenSSL keeps errors in a queue per thread; left there, they could be taken for the
        // failure of a later call.
        ERR_clear_error();
        return {};
    }

    Bio dataBio;
    writeToBio(dataBio, data);
    // CMS_DETACHED leaves the data out of the message, so whoever verifies it must supply the data
    // again.
    CmsPtr cms(CMS_sign(signerCertificate.get(), privateKey, nullptr, dataBio, CMS_DETACHED));
    if (!cms) {
        ERR_clear_error();
        return {};
    }
    Bio out;
    if (i2d_CMS_bio(out, cms.get()) != 1) {
        ERR_clear_error();
        return {};
    }
    return bioToByteArray(out);
}

bool verifySignatureCryptographicMessageSyntax(const QByteArray &signature, const QByteArray &data,
    const QList<QByteArray> &certificatePems)
{
    Bio signatureBio;
    writeToBio(signatureBio, signature);
    CmsPtr cms(d2i_CMS_bio(signatureBio, nullptr));
    if (!cms) {
        ERR_clear_error();
        return false;
    }
    // The list belongs to cms and must not be freed here.
    auto *signerInfos = CMS_get0_SignerInfos(cms.get());
    if (!signerInfos || sk_CMS_SignerInfo_num(signerInfos) <= 0) {
        return false;
    }

    std::unique_ptr<STACK_OF(X509), X509StackDeleter> candidates(sk_X509_new_null());
    if (!candidates) {
        return false;
    }
    for (const auto &pem : certificatePems) {
        if (auto candidate = readPemCertificate(pem)) {
            // Ownership passes to the stack only when the push succeeded, so release() comes after
            // it; otherwise candidate still frees the certificate.
            if (sk_X509_push(candidates.get(), candidate.get()) > 0) {
                candidate.release();
            }
        }
    }
    // PEMs that could not be read are skipped above but leave their errors queued.
    ERR_clear_error();
    if (sk_X509_num(candidates.get()) == 0) {
        return false;
    }

    // Every signer must be found among the candidates and its signature is
    // checked with that candidate's key; certificates inside the message are
    // ignored, so a copy of a candidate's issuer and serial number cannot
    // stand in for it. Chains are not verified.
    Bio dataBio;
    writeToBio(dataBio, data);
    // The store is null because no chain is built.
    const int result = CMS_verify(cms.get(), candidates.get(), nullptr, dataBio, nullptr,
        CMS_DETACHED | CMS_NO_SIGNER_CERT_VERIFY | CMS_NOINTERN);
    ERR_clear_error();
    return result == 1;
}

}
