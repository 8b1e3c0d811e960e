#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

#include <ctime>
#include <vector>

struct statx;

namespace VRN::Platform {

// A move of one entry (a file, a symbolic link or a folder tree) into a
// folder on another file system, in two steps the caller takes in turn:
// copy() makes the copy, flushed to disk, and removeSource() then removes
// from the source only what the copy holds, unchanged. Nothing is followed:
// a link is copied as a link, and entries are opened relative to their
// folder's descriptor. Other kinds of entries (devices, sockets, pipes) are
// not copied; the move fails instead.
class TreeCopy
{
public:
    TreeCopy() = default;
    Q_DISABLE_COPY_MOVE(TreeCopy)

    // A folder (by device and inode) the copy must never enter, such as
    // the one it copies into.
    void setForbiddenFolder(dev_t device, ino_t inode);

    // The descriptors given to copy() must stay open until the last call.
    // Copies the entry `name` of the folder `sourceFd` to `targetName` in
    // `targetFd`: a file with its bytes, mode and modification time, a
    // folder with everything below it; each file and folder made is
    // flushed. On failure nothing of the copy is left; targetTaken() tells
    // whether that was because `targetName` exists.
    bool copy(int sourceFd, const QByteArray &name, int targetFd, const QByteArray &targetName);
    bool targetTaken() const { return _targetTaken; }

    // Removes the source of a finished copy, bottom up. An entry that
    // changed since it was copied, or appeared in a copied folder, stays
    // where it is, with the folders above it; then the result is false.
    // First the whole source is checked (unchanged, and removable here), so
    // that a failure found then leaves all of it in place (removedAny()
    // false); only a change in the moment between that check and a removal
    // leaves part of it.
    bool removeSource();
    bool removedAny() const { return _removedAny; }

    // Removes the copy again.
    void removeCopy();

    QString errorString() const { return _errorString; }
    // The errno value of the last failure.
    int error() const { return _error; }

private:
    struct Entry
    {
        QByteArray name;
        dev_t device = 0;
        ino_t inode = 0;
        mode_t mode = 0;
        off_t size = 0;
        timespec modified {};
        timespec changed {};
        std::vector<Entry> children;
    };

    bool copyEntry(int sourceFd, const QByteArray &name, int targetFd, const QByteArray &targetName, const QByteArray &shown, Entry *entry);
    bool copyFile(int sourceFd, const QByteArray &name, int targetFd, const QByteArray &targetName, const QByteArray &shown, Entry *entry);
    bool copyLink(int sourceFd, const QByteArray &name, int targetFd, const QByteArray &targetName, const QByteArray &shown, Entry *entry);
    bool copyFolder(int sourceFd, const QByteArray &name, int targetFd, const QByteArray &targetName, const QByteArray &shown, Entry *entry);
    enum class Look { Gone, AsCopied, Failed };
    // Looks at the source of `entry` again, into `st`: gone since (the copy
    // holds it), as copied, or changed or unreadable (a failure).
    Look lookAgain(int folderFd, const Entry &entry, const QByteArray &shown, struct statx *st);
    // Whether `st` shows the entry as it was copied.
    static bool isAsCopied(const struct statx &st, const Entry &entry);
    // Whether the source entry is still `entry` as copied, and can go.
    bool checkEntry(int folderFd, const Entry &entry, const QByteArray &shown);
    bool removeEntry(int folderFd, const Entry &entry, const QByteArray &shown);
    static void removeTree(int folderFd, const QByteArray &name);

    bool fail(int error, const QString &text);
    bool failErrno(const char *text, const QByteArray &shown);
    bool failChanged(const QByteArray &shown);

    int _sourceFd = -1;
    int _targetFd = -1;
    QByteArray _targetName;
    bool _targetMade = false;
    bool _targetTaken = false;
    bool _removedAny = false;
    dev_t _forbiddenDevice = 0;
    ino_t _forbiddenInode = 0;
    Entry _root;
    QString _errorString;
    int _error = 0;
};

} // namespace VRN::Platform
