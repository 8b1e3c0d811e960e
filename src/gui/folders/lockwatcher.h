#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

namespace VRN {

// Watches files that another program holds locked and reports each one
// once it can be opened for reading again (or is gone). Polls every 20 s
// from construction on, whether or not a file is watched. GUI thread only.
class LockWatcher : public QObject
{
    Q_OBJECT
public:
    explicit LockWatcher(QObject *parent = nullptr);
    Q_DISABLE_COPY_MOVE(LockWatcher)

    void addFile(const QString &path);
    bool isWatching(const QString &path) const { return _watchedPaths.contains(path); }
    // Restarts the poll timer with this interval.
    void setPollInterval(int msec);
    int pollInterval() const { return _timer.interval(); }

signals:
    void fileUnlocked(const QString &path);

public slots:
    // One poll over every watched file.
    void checkFiles();

private:
    QSet<QString> _watchedPaths;
    QTimer _timer;
};

}
