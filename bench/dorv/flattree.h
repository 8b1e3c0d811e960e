#pragma once

// A tree of `dirCount` folders "dirN" of `filesPerDir` empty files
// "fileN.dat" below `root`, every tenth holding 10 bytes; false when a file
// could not be written.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <fcntl.h>
#include <unistd.h>

namespace VRN::Bench {

inline bool writeFlatTree(const QString &root, int dirCount, int filesPerDir)
{
    for (int d = 0; d < dirCount; ++d) {
        const QString dir = root + QStringLiteral("/dir%1").arg(d);
        QDir().mkpath(dir);
        const QByteArray encodedDir = QFile::encodeName(dir);
        for (int f = 0; f < filesPerDir; ++f) {
            const QByteArray name = encodedDir + "/file" + QByteArray::number(f) + ".dat";
            const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0) {
                return false;
            }
            if (f % 10 == 0) {
                (void)!::write(fd, "0123456789", 10);
            }
            ::close(fd);
        }
    }
    return true;
}

}
