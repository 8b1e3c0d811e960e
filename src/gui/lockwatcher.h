#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

namespace VRN {

// Watches files that another program holds locked and reports each one
// once it can be opened again. GUI thread only.
class LockWatcher : public QObject
{
    Q_OBJECT
public:
    explicit LockWatcher(QObject *parent = nullptr);
    Q_DISABLE_COPY_MOVE(LockWatcher)

    void addFile(const QString &path);
    bool contains(const QString &path) const { return _watchedPaths.contains(path); }
    void setCheckInterval(int msec) { _timer.setInterval(msec); }

signals:
    void fileUnlocked(const QString &path);

private slots:
    void checkFiles();

private:
    QSet<QString> _watchedPaths;
    QTimer _timer;
};

}
