#pragma once

#include "updateinfo.h"
#include "updater.h"

#include <QPointer>
#include <QTimer>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;

namespace VRN {

// The updater that asks the update server: runs a check, keeps the download
// state, announces an available update and starts a downloaded installer.
// What to do with an offered version is its subclasses' business.
class HFUpdater : public Updater
{
    Q_OBJECT
public:
    enum DownloadState {
        NotChecked = 0,
        Checking,
        NoUpdate,
        Downloading,
        Downloaded,
        DownloadError,
        CheckFailed,
        SystemUpdateOnly,
    };
    Q_ENUM(DownloadState)

    enum StatusTextFormat {
        PlainText,
        RichText,
    };

    explicit HFUpdater(const QUrl &updateUrl);

    void setUpdateUrl(const QUrl &url) { _updateUrl = url; }
    QUrl updateUrl() const { return _updateUrl; }
    int downloadState() const { return _state; }
    QString statusString(StatusTextFormat format = PlainText) const;
    UpdateInfo updateInfo() const { return _updateInfo; }
    // Tests shorten the 30 s watchdog of a check.
    void setCheckTimeout(int msec) { _checkTimeoutMsec = msec; }

    void checkForUpdate() override;

signals:
    void downloadStateChanged();
    void newUpdateAvailable(const QString &header, const QString &message, const QUrl &webUrl);
    void requestRestart();

public slots:
    void slotStartInstaller();
    void backgroundCheckForUpdate() override;
    void slotOpenUpdateUrl();

protected slots:
    void slotVersionInfoArrived();
    void slotTimedOut();

protected:
    virtual void versionInfoArrived(const UpdateInfo &info) = 0;
    void setDownloadState(DownloadState state);
    QNetworkAccessManager *qnam() const { return _accessManager; }

private:
    QUrl _updateUrl;
    DownloadState _state = NotChecked;
    QNetworkAccessManager *_accessManager;
    QTimer *_timeoutWatchdog;
    QPointer<QNetworkReply> _checkReply;
    UpdateInfo _updateInfo;
    int _checkTimeoutMsec = 30000;
};

// Only reports that a newer version exists.
class PassiveUpdateNotifier : public HFUpdater
{
    Q_OBJECT
public:
    using HFUpdater::HFUpdater;
    bool handleStartup() override { return false; }

protected:
    void versionInfoArrived(const UpdateInfo &info) override;
};

}
