/*
 * Fetches a newer installer and offers it at a program start. A server answer enters through
 * versionInfoArrived(), which finds nothing to do, offers the web page or calls startDownload().
 * The reply's signals then drive the redirects, the size cap, the writing to a temporary file and
 * finally slotDownloadFinished(), which copies the file to its fixed place, verifies it and
 * records path, version and checksum in the settings. handleStartup() works from those settings,
 * so a download can be offered in a later run without asking the server again.
 */
#include "nsisupdater.h"

#include "configfile.h"
#include "guiconstants.h"
#include "installerverifier.h"
#include "replyreadbuffer.h"
#include "theme.h"
#include "app/userprompt.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSettings>

namespace VRN {

Q_DECLARE_LOGGING_CATEGORY(lcUpdater)

namespace {
    const QString &updateAvailableC = updateAvailableKey;
    const QString &autoUpdateAttemptedC = autoUpdateAttemptedKey;
    const QString &updateTargetVersionC = updateTargetVersionKey;
    const QString &updateTargetVersionStringC = updateTargetVersionStringKey;
    // Stored with the installer's path so that offerInstallation() can check the file again when
    // no server answer is at hand.
    const QString updateChecksumC = QStringLiteral("Updater/updateChecksum");

    constexpr qint64 downloadReadBufferSize = 1024 * 1024;
    constexpr int maxDownloadRedirects = 10;

    // QSettings cannot be copied; returning it by value works because the object is constructed
    // directly in the caller.
    QSettings updaterSettings()
    {
        return QSettings(ConfigFile().configFile(), QSettings::IniFormat);
    }
}

NSISUpdater::NSISUpdater(const QUrl &updateUrl)
    : HFUpdater(updateUrl)
{
}

QString NSISUpdater::targetFileFor(const QUrl &downloadUrl)
{
    // Only the path is looked at, so a query does not hide the ending: "setup.MSI?x=1" still
    // counts as an msi.
    const bool msi = downloadUrl.path().endsWith(QLatin1String(".msi"), Qt::CaseInsensitive);
    return ConfigFile().configPath() + (msi ? QStringLiteral("quillmoor-update.msi") : QStringLiteral("quillmoor-update.exe"));
}

void NSISUpdater::versionInfoArrived(const UpdateInfo &info)
{
    const auto current = currentPackedVersion();
    const auto offered = versionStringToPacked(info.version());
    qCInfo(lcUpdater) << "Version info arrived:"
                      << "Your version:" << current << "Available version:" << offered << info.version()
                      << "Available version string:" << info.versionString() << "Web url:" << info.web()
                      << "Download url:" << info.downloadUrl();
    if (info.version().isEmpty()) {
        qCInfo(lcUpdater) << "No version information available at the moment";
        setDownloadState(NoUpdate);
        return;
    }
    // Text that does not start with a number packs to 0 and so ends here as no update.
    if (current >= offered) {
        qCInfo(lcUpdater) << "Client is on latest version!";
        setDownloadState(NoUpdate);
        return;
    }
    const QUrl downloadUrl(info.downloadUrl());
    if (info.downloadUrl().isEmpty() || info.checksum().isEmpty()) {
        // Without an installer that can be checked, the user gets the web page.
        showNewVersionDialog(info);
        return;
    }
    _targetFile = targetFileFor(downloadUrl);
    QString problem;
    // A file left by an earlier download is reused when it matches the announced checksum, which
    // spares fetching it again at each check.
    if (InstallerVerifier::verify(_targetFile, info.checksum(), &problem)) {
        setDownloadState(Downloaded);
        return;
    }
    // The flag has to be cleared for each download, or one that was stopped for its size would
    // make slotDownloadFinished() fail the next one too. Replacing _file also deletes the previous
    // temporary file.
    _downloadTooLarge = false;
    _file = std::make_unique<QTemporaryFile>();
    _file->setAutoRemove(true);
    if (!_file->open()) {
        qCWarning(lcUpdater) << "error while opening the temporary file";
    }
    startDownload(downloadUrl, maxDownloadRedirects);
    setDownloadState(Downloading);
}

void NSISUpdater::startDownload(const QUrl &url, int redirectsLeft)
{
    QNetworkRequest request(url);
    // Redirects are followed here: a request that Qt sends again by itself
    // is read by its network thread before any bound reaches it.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Qt reads no further ahead of the file, from the answer's first byte on.
    ReplyReadBuffer::setSizeFor(request, downloadReadBufferSize);
    auto reply = qnam()->get(request);
    ReplyReadBuffer::setSize(reply, downloadReadBufferSize);
    // The headers arrive before any body data, so a redirect or an announced excess size is
    // handled before anything is written. After followRedirect() returns true the reply is aborted
    // and due for deletion, so the size check must not touch it.
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply, redirectsLeft] {
        if (!followRedirect(reply, redirectsLeft)) {
            stopOversizedDownload(reply);
        }
    });
    connect(reply, &QIODevice::readyRead, this, &NSISUpdater::slotWriteFile);
    connect(reply, &QNetworkReply::finished, this, &NSISUpdater::slotDownloadFinished);
}

bool NSISUpdater::followRedirect(QNetworkReply *reply, int redirectsLeft)
{
    const auto status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const auto target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    // A 3xx status without a target is no redirect to follow; such a reply goes on as an ordinary
    // answer.
    if (status < 300 || status > 399 || target.isEmpty()) {
        return false;
    }
    const auto from = reply->url();
    // The target may be relative, such as "/files/setup.exe", and is completed from the address
    // that sent it.
    const auto to = from.resolved(target);
    // abort() emits finished(). Without disconnecting first, slotDownloadFinished() would run for
    // this reply and report an error although the download goes on elsewhere.
    disconnect(reply, nullptr, this, nullptr);
    reply->abort();
    reply->deleteLater();
    const bool web = to.scheme() == QLatin1String("https") || to.scheme() == QLatin1String("http");
    const bool lessSafe = from.scheme() == QLatin1String("https") && to.scheme() != QLatin1String("https");
    // Starting with 10, ten redirects are followed and the eleventh meets redirectsLeft 0 and
    // fails. A change from http to https is allowed, the reverse is not.
    if (redirectsLeft <= 0 || !web || lessSafe) {
        qCWarning(lcUpdater) << "Not following the installer download's redirect from" << from << "to" << to;
        _file.reset();
        setDownloadState(DownloadError);
        return true;
    }
    startDownload(to, redirectsLeft - 1);
    return true;
}

bool NSISUpdater::stopOversizedDownload(QNetworkReply *reply)
{
    // A missing length header reads as 0, so the bytes already written plus those waiting in the
    // reply count as well. The larger value decides, which also catches a server that announces
    // less than it sends. A size exactly at the cap passes.
    const auto announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
    const auto written = _file && _file->isOpen() ? _file->size() : 0;
    if (qMax(announced, written + reply->bytesAvailable()) <= _maxInstallerSize) {
        return false;
    }
    qCWarning(lcUpdater) << "Stopping an installer download larger than" << _maxInstallerSize << "bytes";
    // The flag must be set before abort(), because that call emits finished() and
    // slotDownloadFinished() reads the flag to tell this stop from a network error.
    _downloadTooLarge = true;
    reply->abort();
    return true;
}

void NSISUpdater::slotWriteFile()
{
    auto reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply || stopOversizedDownload(reply)) {
        return;
    }
    if (_file && _file->isOpen()) {
        // Reading also empties the reply's bounded buffer, which makes room for more data from the
        // network.
        _file->write(reply->readAll());
    }
}

void NSISUpdater::slotDownloadFinished()
{
    auto reply = qobject_cast<QNetworkReply *>(sender());
    reply->deleteLater();
    // Tested before error(), since the abort itself leaves an error on the reply. The partial file
    // is dropped here.
    if (_downloadTooLarge) {
        _file.reset();
        setDownloadState(DownloadError);
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        qCWarning(lcUpdater) << "The installer download failed:" << reply->errorString();
        setDownloadState(DownloadError);
        return;
    }
    // Reached when the temporary file could not be opened; slotWriteFile() has then written
    // nothing.
    if (!_file || !_file->isOpen()) {
        qCWarning(lcUpdater) << "The download had no file to go to";
        setDownloadState(DownloadError);
        return;
    }
    // Data may still wait in the reply after the last readyRead(). Closing flushes the file, so
    // that the copy below is complete.
    _file->write(reply->readAll());
    _file->close();

    auto settings = updaterSettings();
    const auto previous = settings.value(updateAvailableC).toString();
    // The recorded installer can have the other ending, .exe against .msi, and would stay behind
    // if only _targetFile were removed. Should a later step fail, the settings still name the
    // removed file, but handleStartup() ignores a path that does not exist.
    if (!previous.isEmpty() && QFile::exists(previous)) {
        QFile::remove(previous);
    }
    // QFile::copy() does not overwrite, so an old file in this place would make it fail.
    QFile::remove(_targetFile);
    const auto info = updateInfo();
    QString problem;
    if (!QFile::copy(_file->fileName(), _targetFile)) {
        qCWarning(lcUpdater) << "Could not copy the download to" << _targetFile;
        setDownloadState(DownloadError);
        return;
    }
    // The check reads the copy and not the temporary file, so damage done while copying is found
    // too.
    if (!InstallerVerifier::verify(_targetFile, info.checksum(), &problem)) {
        qCWarning(lcUpdater) << "Discarding the download:" << problem;
        QFile::remove(_targetFile);
        setDownloadState(DownloadError);
        return;
    }
    // Recorded only after the checksum matched; handleStartup() acts on these values, so an
    // earlier write could announce a file that was then discarded.
    settings.setValue(updateTargetVersionC, info.version());
    settings.setValue(updateTargetVersionStringC, info.versionString());
    settings.setValue(updateAvailableC, _targetFile);
    settings.setValue(updateChecksumC, info.checksum());
    settings.sync();
    qCInfo(lcUpdater) << "Downloaded" << reply->url().toString() << "to" << _targetFile;
    setDownloadState(Downloaded);
}

bool NSISUpdater::handleStartup()
{
    ConfigFile cfg;
    if (cfg.skipUpdateCheck() || !cfg.autoUpdateCheck()) {
        qCInfo(lcUpdater) << "Skipping installation of update due to config settings";
        return false;
    }
    auto settings = updaterSettings();
    const auto installer = settings.value(updateAvailableC).toString();
    if (installer.isEmpty() || !QFileInfo::exists(installer)) {
        return false;
    }
    qCInfo(lcUpdater) << "An updater file is available";
    // Four cases follow. Attempted and reached: the update worked, so its state is cleared.
    // Attempted but not reached: it failed, and the user is asked how to go on. Reached without an
    // attempt: the version came by another way, so the leftovers go. Neither: the installer is
    // offered. Startup continues in each case, as the result is false.
    const bool attempted = settings.value(autoUpdateAttemptedC, false).toBool();
    const bool reached = targetVersionReached();
    if (attempted && reached) {
        qCInfo(lcUpdater) << "The requested update attempt has succeeded" << currentPackedVersion();
        clearUpdaterState();
    } else if (attempted) {
        qCInfo(lcUpdater) << "The requested update attempt has failed" << settings.value(updateTargetVersionC).toString();
        showUpdateFailedDialog(settings.value(updateTargetVersionStringC).toString());
    } else if (reached) {
        qCInfo(lcUpdater) << "Detected externally installed update - cleaning leftover msi and log files.";
        clearUpdaterState();
    } else {
        qCInfo(lcUpdater) << "Triggering an update";
        offerInstallation();
    }
    return false;
}

bool NSISUpdater::targetVersionReached() const
{
    auto settings = updaterSettings();
    // With no recorded version the text is empty and packs to 0, so the target counts as reached.
    return currentPackedVersion() >= versionStringToPacked(settings.value(updateTargetVersionC).toString());
}

void NSISUpdater::clearUpdaterState()
{
    ConfigFile().cleanUpdaterConfiguration();
    auto settings = updaterSettings();
    // The checksum key is defined in this file, so it is removed here next to the general cleanup.
    settings.remove(updateChecksumC);
}

bool NSISUpdater::offerInstallation()
{
    auto settings = updaterSettings();
    const auto installer = settings.value(updateAvailableC).toString();
    QString problem;
    // The file may have lain on disk since an earlier run, so its checksum is compared once more
    // with the recorded one.
    if (!InstallerVerifier::verify(installer, settings.value(updateChecksumC).toString(), &problem)) {
        // A file that does not match what the server announced is never offered.
        qCWarning(lcUpdater) << "Not offering the installer:" << problem;
        clearUpdaterState();
        return false;
    }
    if (targetVersionReached()) {
        return false;
    }
    const auto appName = Theme::instance()->appNameGUI();
    const auto answer = UserPrompt::ask({ UserPrompt::Information, tr("New %1 update ready").arg(appName),
        tr("A new update for %1 is about to be installed. The updater may ask for additional privileges during the "
           "process. Your computer may reboot to complete the installation.")
            .arg(appName),
        { tr("OK"), tr("Cancel") }, { UserPrompt::AcceptRole, UserPrompt::RejectRole }, 1 });
    // The answer is the index of the pressed button: 0 is OK. Any other value, including -1 for no
    // button, starts nothing.
    if (answer == 0) {
        slotStartInstaller();
    }
    return false;
}

void NSISUpdater::showNewVersionDialog(const UpdateInfo &info)
{
    // The text is HTML and the version string comes from the server, hence the escaping. Passing
    // the values in one arg() call keeps a "%3" inside one of them from being replaced.
    const auto text = tr("<p>A new version of the %1 Client is available.</p><p><b>%2</b> is available for download. "
                         "The installed version is %3.</p>")
                          .arg(Theme::instance()->appNameGUI().toHtmlEscaped(), info.versionString().toHtmlEscaped(),
                              currentVersionString());
    const auto answer = UserPrompt::ask({ UserPrompt::Information, tr("New Version Available"), text,
        { tr("Skip this time"), tr("Get update") }, { UserPrompt::AcceptRole, UserPrompt::AcceptRole }, 0 });
    if (answer == 1) {
        slotOpenUpdateUrl();
    }
}

void NSISUpdater::showUpdateFailedDialog(const QString &targetVersion)
{
    const auto text = tr("<p>A new version of the %1 Client is available but the updating process failed.</p>"
                         "<p><b>%2</b> has been downloaded. The installed version is %3. If you confirm restart and "
                         "update, your computer may reboot to complete the installation.</p>")
                          .arg(Theme::instance()->appNameGUI().toHtmlEscaped(), targetVersion.toHtmlEscaped(),
                              currentVersionString());
    const auto answer = UserPrompt::ask({ UserPrompt::Information, tr("Update Failed"), text,
        { tr("Ask again later"), tr("Restart and update"), tr("Update manually") },
        { UserPrompt::ResetRole, UserPrompt::AcceptRole, UserPrompt::AcceptRole }, 0 });
    // Index 0, "Ask again later", and -1 do nothing and leave the settings as they are, so the
    // next start can ask again.
    if (answer == 1) {
        slotStartInstaller();
    } else if (answer == 2) {
        slotOpenUpdateUrl();
    }
}

}
