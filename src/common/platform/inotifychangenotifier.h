#pragma once

#include "platform/directorychangenotifier.h"

#include <QHash>

namespace VRN::Platform {

// Directory change notifications through inotify, with one watch per folder
// of the tree; folders that appear later are watched as they come.
class InotifyChangeNotifier : public DirectoryChangeNotifier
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

private:
    bool addWatch(const QString &dirPath);
    // Watches a new folder and its subtree; reports what is already in it.
    void addTree(const QString &dirPath, QList<Change> *changes);
    void removeWatchesBelow(const QString &dirPath);

    int _inotifyFd = -1;
    int _wakeFd = -1;
    QString _rootPath;
    QHash<int, QString> _pathByWatch;
    QHash<QString, int> _watchByPath;
    QString _errorString;
};

} // namespace VRN::Platform
