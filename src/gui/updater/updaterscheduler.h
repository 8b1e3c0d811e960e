#pragma once

#include <QObject>
#include <QTimer>
#include <QUrl>

namespace VRN {

// Runs the periodic update check and passes the updater's announcements on.
class UpdaterScheduler : public QObject
{
    Q_OBJECT
public:
    explicit UpdaterScheduler(QObject *parent = nullptr);

signals:
    void updaterAnnouncement(const QString &title, const QString &msg, const QUrl &webUrl);
    void requestRestart();

private slots:
    void slotTimerFired();

private:
    QTimer _updateCheckTimer;
};

}
