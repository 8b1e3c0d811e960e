#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

class QProcess;

namespace VRN::Test::RandomSync {

// A program that opened a file and keeps it open, as an editor holding a
// document does, and reads it through that descriptor when asked.
class HeldOpenFile
{
public:
    HeldOpenFile();
    ~HeldOpenFile();
    Q_DISABLE_COPY_MOVE(HeldOpenFile)

    // Opens `path` (relative to `folder`); waits, events flowing, until it
    // is open. False with the reason when it cannot be opened.
    bool open(const QString &folder, const QString &path, QString *error);
    // After a failed open: the file was no longer there (a run removed or
    // moved it first).
    bool wasGone() const { return _gone; }
    // The size of what the descriptor opened, as it was at the open; -1
    // when not known.
    qint64 openedSize() const { return _openedSize; }
    // Everything the descriptor gives from its start; false with the
    // reason when reading fails.
    bool read(QByteArray *bytes, QString *error);

private:
    std::unique_ptr<QProcess> _process;
    bool _gone = false;
    qint64 _openedSize = -1;
};

}
