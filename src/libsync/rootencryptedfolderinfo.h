#pragma once

#include "quillmoorsynclib.h"

#include <QByteArray>
#include <QSet>
#include <QString>

namespace VRN {

// The top-level encrypted folder of a tree as its nested folders need it:
// its path relative to the sync folder's remote root ("/" for the folder
// itself), its metadata keys, key checksums and counter.
class QUILLMOORSYNC_EXPORT RootEncryptedFolderInfo
{
public:
    RootEncryptedFolderInfo();
    RootEncryptedFolderInfo(const QString &path, const QByteArray &keyForEncryption = {},
        const QByteArray &keyForDecryption = {}, const QSet<QByteArray> &keyChecksums = {}, quint64 counter = 0);

    static RootEncryptedFolderInfo makeDefault();
    // "/" when both name the same folder, else the top-level path unchanged.
    static QString createRootPath(const QString &currentPath, const QString &topLevelPath);

    bool keysSet() const;

    QString path;
    QByteArray keyForEncryption;
    QByteArray keyForDecryption;
    QSet<QByteArray> keyChecksums;
    quint64 counter = 0;
};

}
