/*
 * Computes a file's checksum as TYPE:hex text and compares it with the announced text. One lookup
 * decides which hash types count, so checksumOf() and verify() accept the same ones. verify() sets
 * a reason on each failing path and leaves it untouched on success.
 */
#include "installerverifier.h"

#include <QCryptographicHash>
#include <QFile>

#include <optional>

namespace VRN::InstallerVerifier {

namespace {
    std::optional<QCryptographicHash::Algorithm> algorithmFor(const QString &type)
    {
        const auto upper = type.toUpper();
        if (upper == QLatin1String("SHA256")) {
            return QCryptographicHash::Sha256;
        }
        if (upper == QLatin1String("SHA3-256")) {
            return QCryptographicHash::Sha3_256;
        }
        if (upper == QLatin1String("SHA512")) {
            return QCryptographicHash::Sha512;
        }
        return std::nullopt;
    }
}

QString checksumOf(const QString &path, const QString &type)
{
    const auto algorithm = algorithmFor(type);
    QFile file(path);
    if (!algorithm || !file.open(QIODevice::ReadOnly)) {
        return {};
    }
    // The device is read to its end; a read error gives an empty text instead of the hash of a
    // partial file.
    QCryptographicHash hash(*algorithm);
    if (!hash.addData(&file)) {
        return {};
    }
    return type.toUpper() + QLatin1Char(':') + QString::fromLatin1(hash.result().toHex());
}

bool verify(const QString &path, const QString &checksum, QString *problem)
{
    // The test for colon <= 0 catches a missing colon (-1) and a missing type (0). "SHA256:ab"
    // splits at 6 into "SHA256" and ":ab".
    const auto colon = checksum.indexOf(QLatin1Char(':'));
    if (checksum.isEmpty() || colon <= 0) {
        *problem = QStringLiteral("the update information gave no checksum of the installer");
        return false;
    }
    const auto type = checksum.left(colon);
    if (!algorithmFor(type)) {
        *problem = QStringLiteral("the checksum type %1 is not accepted for installers").arg(type);
        return false;
    }
    if (!QFile::exists(path)) {
        *problem = QStringLiteral("the installer %1 does not exist").arg(path);
        return false;
    }
    // An unreadable file gives an empty text, which cannot match because the expected one has at
    // least a type and a colon.
    const auto actual = checksumOf(path, type);
    if (actual.compare(type.toUpper() + checksum.mid(colon), Qt::CaseInsensitive) != 0) {
        *problem = QStringLiteral("the installer's checksum %1 differs from %2").arg(actual, checksum);
        return false;
    }
    return true;
}

}
