#pragma once

#include "dorvlib.h"

#include <QByteArray>

namespace VRN {

// Checksum type names, as they appear in checksum headers ("SHA1:<hex>").
inline constexpr char checkSumMD5C[] = "MD5";
inline constexpr char checkSumSHA1C[] = "SHA1";
inline constexpr char checkSumSHA2C[] = "SHA256";
inline constexpr char checkSumSHA3C[] = "SHA3-256";
inline constexpr char checkSumAdlerC[] = "Adler32";

// "<type>:<checksum>"; empty when either part is empty.
DORV_EXPORT QByteArray makeChecksumHeader(const QByteArray &checksumType, const QByteArray &checksum);

// Splits a header at its first colon. An empty header gives two empty parts;
// a header without a colon is refused and leaves the outputs unchanged.
DORV_EXPORT bool parseChecksumHeader(const QByteArray &header, QByteArray *type, QByteArray *checksum);

// The type part of a header; empty when it has no colon.
DORV_EXPORT QByteArray parseChecksumHeaderType(const QByteArray &header);

// The most preferred entry of a server's space-separated checksum list
// (SHA3-256, SHA256, SHA1, MD5, Adler32; type names in any letter case),
// as the server wrote it; empty when none is there.
DORV_EXPORT QByteArray findBestChecksum(const QByteArray &checksums);

// False when "HARROWFIELD_DISABLE_CHECKSUM_UPLOAD" was set (read once).
DORV_EXPORT bool uploadChecksumEnabled();

// True when "HARROWFIELD_DISABLE_CHECKSUM_COMPUTATIONS" was set (read once).
DORV_EXPORT bool checksumComputationsDisabled();

// SHA-256 of the bytes as lower-case hexadecimal; empty for empty input.
DORV_EXPORT QByteArray calcSha256(const QByteArray &data);

} // namespace VRN
