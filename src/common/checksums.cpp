/*
 * Builds, splits and chooses among checksum headers of the form "TYPE:checksum", reads two
 * environment switches, and computes SHA-256 digests. The functions keep no state apart from the
 * switches, which are fixed at first use.
 */
#include "checksums.h"

#include <QLoggingCategory>

#include <openssl/evp.h>

Q_LOGGING_CATEGORY(lcChecksums, "brightmere.sync.checksums", QtInfoMsg)

namespace VRN {

// With either part empty the result is null, so no half header such as "SHA1:" is made.
QByteArray makeChecksumHeader(const QByteArray &checksumType, const QByteArray &checksum)
{
    if (checksumType.isEmpty() || checksum.isEmpty()) {
        return {};
    }
    return checksumType + ':' + checksum;
}

// Both output pointers must be valid. An empty header counts as success and clears them; one
// without a colon returns false and leaves them untouched.
bool parseChecksumHeader(const QByteArray &header, QByteArray *type, QByteArray *checksum)
{
    if (header.isEmpty()) {
        type->clear();
        checksum->clear();
        return true;
    }
    const qsizetype colon = header.indexOf(':');
    if (colon < 0) {
        return false;
    }
    *type = header.left(colon);
    *checksum = header.mid(colon + 1);
    return true;
}

QByteArray parseChecksumHeaderType(const QByteArray &header)
{
    const qsizetype colon = header.indexOf(':');
    if (colon < 0) {
        return {};
    }
    return header.left(colon);
}

QByteArray findBestChecksum(const QByteArray &checksums)
{
    if (checksums.isEmpty()) {
        return {};
    }
    // The order here decides, not the order in the input: "MD5:aa SHA1:bb" gives "SHA1:bb".
    static constexpr const char *preferred[] = { "SHA3-256:", "SHA256:", "SHA1:", "MD5:", "ADLER32:" };
    // Upper-casing keeps the length, so positions found in the copy fit the original, from which
    // the result is cut with its case kept.
    const QByteArray upper = checksums.toUpper();
    for (const char *search : preferred) {
        const qsizetype start = upper.indexOf(search);
        if (start < 0) {
            continue;
        }
        qsizetype end = checksums.indexOf(' ', start);
        if (end < 0) {
            // Without a following space the entry ends at a '<', as when XML markup follows, or
            // else at the end of the text.
            end = checksums.indexOf('<', start);
        }
        return end < 0 ? checksums.mid(start) : checksums.mid(start, end - start);
    }
    qCWarning(lcChecksums) << "Failed to parse" << checksums;
    return {};
}

bool uploadChecksumEnabled()
{
    // Read once per process; changing the variable later has no effect.
    static const bool enabled = qEnvironmentVariableIsEmpty("HARROWFIELD_DISABLE_CHECKSUM_UPLOAD");
    return enabled;
}

bool checksumComputationsDisabled()
{
    static const bool disabled = !qEnvironmentVariableIsEmpty("HARROWFIELD_DISABLE_CHECKSUM_COMPUTATIONS");
    return disabled;
}

QByteArray calcSha256(const QByteArray &data)
{
    // Empty data gives a null array, not the digest of zero bytes.
    if (data.isEmpty()) {
        return {};
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data.constData(), size_t(data.size()), digest, &length, EVP_sha256(), nullptr) != 1) {
        return {};
    }
    // The 32 digest bytes become 64 lower-case hexadecimal digits.
    return QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex();
}

} // namespace VRN
