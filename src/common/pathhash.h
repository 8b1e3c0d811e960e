#pragma once

#include <QByteArray>

namespace VRN {

// 64-bit hash of a folder-relative UTF-8 path as the journal stores it
// (Bob Jenkins' lookup8 "hash" with level 0, read as signed).
qint64 journalPathHash(const char *data, qsizetype length);

inline qint64 journalPathHash(const QByteArray &path)
{
    return journalPathHash(path.constData(), path.size());
}

}
