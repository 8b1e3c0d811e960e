#pragma once

#include <QString>

namespace VRN::InstallerVerifier {

// Whether the file's content has the checksum the update information gave
// ("SHA256:<hex>", "SHA3-256:<hex>" or "SHA512:<hex>"); weaker or unknown
// types, an empty checksum and a missing file fail with the reason.
bool verify(const QString &path, const QString &checksum, QString *problem);

// The checksum text of a file for the given type; empty for an unknown
// type or an unreadable file.
QString checksumOf(const QString &path, const QString &type);

}
