#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

namespace VRN::Platform {

// The user's home trash, held open for one move: the trash folder and its
// files/ and info/, each checked on its open descriptor to be a real folder
// of the effective user that nobody else may enter. Everything that goes in
// is named relative to these descriptors, so that a folder swapped in after
// the check cannot redirect it.
class TrashFolder
{
public:
    enum class Reservation { Reserved, Taken, Failed };

    TrashFolder() = default;
    ~TrashFolder();
    Q_DISABLE_COPY_MOVE(TrashFolder)

    // $XDG_DATA_HOME/Trash when that is an absolute path, else
    // $HOME/.local/share/Trash.
    static QString homeTrashPath();

    // Opens the home trash, making what is missing of it with mode 0700; a
    // folder of the user that others may enter is closed to 0700 first. A
    // symbolic link, a folder of another user, or a trash at or below the
    // folder `syncRoot` (when given; canonical paths) is refused.
    bool open(const QString &syncRoot);

    QString path() const { return _path; }
    int filesFd() const { return _files; }
    int infoFd() const { return _info; }
    dev_t device() const { return _device; }
    ino_t inode() const { return _inode; }

    // Takes the name `name` in the trash by making its info file (never
    // one that exists) with `info` in it, flushed to disk.
    Reservation reserve(const QByteArray &name, const QByteArray &info);
    // Gives a reserved name up again.
    void release(const QByteArray &name);
    // Flushes the entries of files/ and info/ to disk.
    bool flush();

    QString errorString() const { return _errorString; }
    // The errno value of the last failure.
    int error() const { return _error; }

private:
    bool fail(int error, const QString &text);
    // Fails with errno and `text`, where %1 is `path` and %2 errno's text.
    bool failErrno(const char *text, const QString &path);
    // Opens the folder `name` below `parentFd` (made when missing) once it
    // checked out as the user's own and private.
    int openPrivate(int parentFd, const QByteArray &name, const QString &shownPath);

    QString _path;
    int _trash = -1;
    int _files = -1;
    int _info = -1;
    dev_t _device = 0;
    ino_t _inode = 0;
    QString _errorString;
    int _error = 0;
};

} // namespace VRN::Platform
