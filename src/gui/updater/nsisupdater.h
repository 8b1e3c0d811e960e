#pragma once

#include "hfupdater.h"

#include <QTemporaryFile>

#include <memory>

namespace VRN {

// Downloads a newer installer into the settings folder, checks it against
// the checksum of the update information, offers it at the next start and
// reports a failed installation.
class NSISUpdater : public HFUpdater
{
    Q_OBJECT
public:
    explicit NSISUpdater(const QUrl &updateUrl);

    bool handleStartup() override;
    // Where a download of the given URL is kept: a fixed name in the
    // settings folder, whatever the URL calls the file.
    static QString targetFileFor(const QUrl &downloadUrl);
    // An installer larger than this is not downloaded further.
    static constexpr qint64 defaultMaxInstallerSize = qint64(1) << 30;
    void setMaxInstallerSizeForTest(qint64 bytes) { _maxInstallerSize = bytes; }

private slots:
    void slotDownloadFinished();
    void slotWriteFile();

protected:
    void versionInfoArrived(const UpdateInfo &info) override;

private:
    bool offerInstallation();
    void showNewVersionDialog(const UpdateInfo &info);
    void showUpdateFailedDialog(const QString &targetVersion);
    bool targetVersionReached() const;
    void clearUpdaterState();

    // Stops a download beyond the size cap; true when it did.
    bool stopOversizedDownload(QNetworkReply *reply);
    void startDownload(const QUrl &url, int redirectsLeft);
    // Follows the redirect `reply` announces, or fails the download when it
    // may not be followed; false when `reply` is no redirect.
    bool followRedirect(QNetworkReply *reply, int redirectsLeft);

    std::unique_ptr<QTemporaryFile> _file;
    QString _targetFile;
    qint64 _maxInstallerSize = defaultMaxInstallerSize;
    bool _downloadTooLarge = false;
};

}
