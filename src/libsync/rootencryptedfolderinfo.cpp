/*
 * Carries what a nested encrypted folder needs of its top-level folder, and works out the path by
 * which it refers to that folder.
 */
#include "rootencryptedfolderinfo.h"

namespace VRN {

namespace {
    QString withoutLeadingSlash(const QString &path)
    {
        return path.startsWith(QLatin1Char('/')) ? path.mid(1) : path;
    }
}

RootEncryptedFolderInfo::RootEncryptedFolderInfo()
    : path(QStringLiteral("/"))
{
}

RootEncryptedFolderInfo::RootEncryptedFolderInfo(const QString &path, const QByteArray &keyForEncryption,
    const QByteArray &keyForDecryption, const QSet<QByteArray> &keyChecksums, quint64 counter)
    : path(path)
    , keyForEncryption(keyForEncryption)
    , keyForDecryption(keyForDecryption)
    , keyChecksums(keyChecksums)
    , counter(counter)
{
}

RootEncryptedFolderInfo RootEncryptedFolderInfo::makeDefault()
{
    return RootEncryptedFolderInfo(QStringLiteral("/"));
}

QString RootEncryptedFolderInfo::createRootPath(const QString &currentPath, const QString &topLevelPath)
{
    // One leading slash on either side makes no difference: "a" and "/a" give "/". For "a/b" below
    // "/a" the result is "/a", its slash kept.
    if (withoutLeadingSlash(currentPath) == withoutLeadingSlash(topLevelPath)) {
        return QStringLiteral("/");
    }
    return topLevelPath;
}

bool RootEncryptedFolderInfo::keysSet() const
{
    // One empty part is enough for false, as in a default object; path and counter play no role.
    return !keyForEncryption.isEmpty() && !keyForDecryption.isEmpty() && !keyChecksums.isEmpty();
}

}
