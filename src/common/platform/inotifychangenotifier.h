#pragma once

#include "platform/directorychangenotifier.h"

#include <QByteArray>
#include <QHash>

namespace VRN::Platform {

// Directory change notifications through inotify, with one watch per folder
// of the tree; folders that appear later are watched as they come, and
// their content is reported with them.
class DORV_EXPORT InotifyChangeNotifier : public DirectoryChangeNotifier
{
public:
    InotifyChangeNotifier();
    ~InotifyChangeNotifier() override;

    bool open(const QString &rootPath) override;
    void close() override;
    bool isOpen() const override;
    WaitResult waitForChanges(QList<Change> *changes, int timeoutMs = -1) override;
    void wake() override;
    QString errorString() const override;
    int unwatchedFolderCount() const override { return _unwatchedFolders; }
    QString exhaustedLimit() const override { return _exhaustedLimit; }

protected:
    // The two system calls that hit the per-user limits; tests replace them.
    // Both return -1 and set errno on failure.
    virtual int createInstance();
    virtual int addSystemWatch(int instance, const QByteArray &path, uint32_t mask);

private:
    bool addWatch(const QString &dirPath);
    // Watches a new folder and its subtree; reports what is already in it.
    void addTree(const QString &dirPath, QList<Change> *changes);
    void removeWatchesBelow(const QString &dirPath);
    // Whether wake() was called and not yet answered by a wait.
    bool wakePending() const;

    // Whether the root path still names the folder that open() watched: a
    // folder deleted while a program holds a file of it open sends no event
    // of its own, and a new folder made in its place is another one.
    bool rootStillThere() const;

    int _inotifyFd = -1;
    int _rootWatch = -1;
    quint64 _rootDevice = 0;
    quint64 _rootInode = 0;
    int _wakeFd = -1;
    QString _rootPath;
    QHash<int, QString> _pathByWatch;
    QHash<QString, int> _watchByPath;
    QString _errorString;
    int _unwatchedFolders = 0;
    QString _exhaustedLimit;
};

} // namespace VRN::Platform
