/*
 * Asks the update server for version information, keeps the outcome as a state with a matching
 * status text, and starts an installer that was downloaded before. A check ends either in the
 * reply's handler or in the watchdog's; parsed information goes to versionInfoArrived, where a
 * subclass picks the next state. State changes pass through setDownloadState, which informs
 * listeners and announces updates. Starting the installer relies on the settings file rather than
 * on the result of the current check.
 */
#include "hfupdater.h"

#include "accessmanager.h"
#include "configfile.h"
#include "guiconstants.h"
#include "installerverifier.h"
#include "installerlauncher.h"
#include "replyerrors.h"
#include "replylimiter.h"
#include "theme.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QSettings>

namespace VRN {

Q_DECLARE_LOGGING_CATEGORY(lcUpdater)

HFUpdater::HFUpdater(const QUrl &updateUrl)
    : _updateUrl(updateUrl)
    , _accessManager(new AccessManager(this))
    , _timeoutWatchdog(new QTimer(this))
{
    // Connected once here, since each check restarts the same timer.
    connect(_timeoutWatchdog, &QTimer::timeout, this, &HFUpdater::slotTimedOut);
}

void HFUpdater::checkForUpdate()
{
    auto reply = _accessManager->get(QNetworkRequest(_updateUrl));
    ReplyLimiter::limit(reply, ReplyLimits::small());
    _checkReply = reply;
    _timeoutWatchdog->setSingleShot(true);
    _timeoutWatchdog->start(_checkTimeoutMsec);
    connect(reply, &QNetworkReply::finished, this, &HFUpdater::slotVersionInfoArrived);
    // While this state holds, background checks start no second request.
    setDownloadState(Checking);
}

void HFUpdater::slotVersionInfoArrived()
{
    qCDebug(lcUpdater) << "received a reply";
    // Stopped first, so that a late timeout cannot replace this result with a failure.
    _timeoutWatchdog->stop();
    // The reply is taken from the signal's sender, so this must run as a slot of the reply.
    // Deferred deletion keeps it readable until control returns to the event loop.
    auto reply = qobject_cast<QNetworkReply *>(sender());
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError) {
        qCWarning(lcUpdater) << "Failed to reach version check url: " << replyErrorText(*reply);
        setDownloadState(CheckFailed);
        return;
    }
    bool ok = false;
    // Assigned before the outcome is known, so a failed parse also replaces the information from
    // an earlier check.
    _updateInfo = UpdateInfo::parseString(QString::fromUtf8(reply->readAll()), &ok);
    if (ok) {
        versionInfoArrived(_updateInfo);
    } else {
        qCWarning(lcUpdater) << "Could not parse update information.";
        setDownloadState(CheckFailed);
    }
}

void HFUpdater::slotTimedOut()
{
    setDownloadState(CheckFailed);
    // A server that keeps the answer coming is not read any further.
    if (_checkReply) {
        // Aborting emits the finished signal at once. Without disconnecting first, the reply's
        // handler would run and report the failure a second time; as it no longer runs, the reply
        // is released here.
        _checkReply->disconnect(this);
        _checkReply->abort();
        _checkReply->deleteLater();
    }
}

void HFUpdater::setDownloadState(DownloadState state)
{
    const auto oldState = _state;
    // Set before the signals go out, because the status text, for listeners and for the
    // announcement below, is built from the new state.
    _state = state;
    emit downloadStateChanged();
    // Setting SystemUpdateOnly again announces nothing. A new check passes through Checking,
    // however, so its result is announced again. Downloaded is announced each time it is set.
    if (state == Downloaded || (state == SystemUpdateOnly && oldState != SystemUpdateOnly)) {
        emit newUpdateAvailable(tr("Update Check"), statusString(PlainText), QUrl(_updateInfo.web()));
    }
}

void HFUpdater::backgroundCheckForUpdate()
{
    // Failed checks and failed downloads are tried again, as is an earlier "no update". A check or
    // download under way is left alone, and an update already found needs no further check.
    switch (_state) {
    case NotChecked:
    case NoUpdate:
    case DownloadError:
    case CheckFailed:
        qCInfo(lcUpdater) << "Checking for available update";
        checkForUpdate();
        break;
    case Downloaded:
        qCInfo(lcUpdater) << "Update is downloaded, skip new check.";
        break;
    case SystemUpdateOnly:
        qCInfo(lcUpdater) << "Update is only available through system, skip check.";
        break;
    case Checking:
    case Downloading:
        break;
    }
}

QString HFUpdater::statusString(StatusTextFormat format) const
{
    // The server's texts join rich text escaped. Its web page becomes a link
    // only when it is an http or https address, quoted with double quotes,
    // which the escaping covers (a single quote it leaves as it is).
    const auto escaped = [format](const QString &text) { return format == RichText ? text.toHtmlEscaped() : text; };
    const auto version = escaped(_updateInfo.versionString());
    const auto webPage = [this, format, &escaped] {
        const auto web = escaped(_updateInfo.web());
        const QUrl url(_updateInfo.web());
        const auto scheme = url.scheme().toLower();
        // Other schemes and invalid addresses still appear, as escaped text without a link. Plain
        // text gets the bare address.
        if (format != RichText || !url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
            return web;
        }
        // A single argument fills both places, the link's target and its visible text.
        return QStringLiteral("<a href=\"%1\">%1</a>").arg(web);
    }();
    switch (_state) {
    case NotChecked:
        return tr("Update status is unknown: Did not check for new updates.");
    case Checking:
        return tr("Checking update server …");
    case Downloading:
        return tr("Downloading %1 …").arg(version);
    case Downloaded:
        return tr("%1 available. Restart application to start the update.").arg(version);
    case DownloadError:
        return tr("Could not download update. Please open %1 to download the update manually.").arg(webPage);
    case CheckFailed:
        return tr("Could not check for new updates.");
    case SystemUpdateOnly:
        // Both values go in with one call, which replaces in a single pass: a "%2" inside the
        // version text stays as it is instead of being filled with the web page.
        return tr("New %1 is available. Please open %2 to download the update.").arg(version, webPage);
    case NoUpdate:
        break;
    }
    // Reached for NoUpdate, as the other states have returned above.
    ConfigFile cfg;
    if (cfg.serverHasValidSubscription()) {
        return tr("You are using the %1 update channel. Your installation is the latest version.").arg(cfg.currentUpdateChannel());
    }
    return tr("No updates available. Your installation is the latest version.");
}

void HFUpdater::slotOpenUpdateUrl()
{
    QDesktopServices::openUrl(QUrl(_updateInfo.web()));
}

void HFUpdater::slotStartInstaller()
{
    ConfigFile cfg;
    QSettings settings(cfg.configFile(), QSettings::IniFormat);
    // Path and checksum come from the settings, so an installer recorded in an earlier run can be
    // started without a new check.
    const auto installerPath = settings.value(updateAvailableKey).toString();
    const auto checksum = settings.value(QStringLiteral("Updater/updateChecksum")).toString();
    qCInfo(lcUpdater) << "Running updater" << installerPath;

    // Only what was downloaded and checked against the update information runs.
    QString problem;
    // Comes before the attempt is recorded and before anything is launched, so a refused file
    // leaves the attempt flag untouched.
    if (!InstallerVerifier::verify(installerPath, checksum, &problem)) {
        qCWarning(lcUpdater) << "Not starting the installer:" << problem;
        setDownloadState(DownloadError);
        return;
    }
    InstallerLauncher::Launch launch;
    // The file's ending picks the way to launch it. The comparison is case-sensitive: "setup.EXE"
    // matches neither branch and ends as a download error.
    if (installerPath.endsWith(QLatin1String(".exe"))) {
        launch.program = installerPath;
        launch.arguments = { QStringLiteral("/S"), QStringLiteral("/launch") };
    } else if (installerPath.endsWith(QLatin1String(".msi"))) {
        // Our own paths only, quoted for PowerShell's single-quoted strings.
        const auto prepare = [](QString path) { return QDir::toNativeSeparators(path.replace(QLatin1Char('\''), QLatin1String("''"))); };
        launch.program = QStringLiteral("powershell.exe");
        // The pipe to Out-Null makes PowerShell wait for msiexec to end before it starts the
        // application again. Doubling keeps a quote inside its string: a folder "it's" is written
        // as "it''s". One call fills the three places, so a "%2" within a path is not replaced.
        launch.arguments = { QStringLiteral("-Command"),
            QStringLiteral("&{msiexec /i '%1' /L*V '%2'| Out-Null ; &'%3'}")
                .arg(prepare(installerPath), prepare(cfg.msiLogFilePath()), prepare(QCoreApplication::applicationFilePath())) };
    } else {
        qCWarning(lcUpdater) << "Not an installer:" << installerPath;
        setDownloadState(DownloadError);
        return;
    }
    settings.setValue(autoUpdateAttemptedKey, true);
    // Forced to disk before the launch, because the installer's command may start the application
    // anew while this process is still closing, and that run reads the file, not this object's
    // memory.
    settings.sync();
    if (!InstallerLauncher::startDetached(launch)) {
        qCWarning(lcUpdater) << "The installer could not be started";
        // Nothing was started, so the attempt is taken back and does not count.
        settings.setValue(autoUpdateAttemptedKey, false);
        settings.sync();
        setDownloadState(DownloadError);
        return;
    }
    // Windows keeps a running program's files locked, so the application has to end for the
    // installer to replace them.
    QCoreApplication::quit();
}

// This variant downloads nothing: a newer version leads to SystemUpdateOnly, whose status text
// sends the user to the web page.
void PassiveUpdateNotifier::versionInfoArrived(const UpdateInfo &info)
{
    // An empty version means there is nothing to offer and is tested before the conversion. An
    // equal or older version on the server also counts as up to date.
    if (info.version().isEmpty() || currentPackedVersion() >= versionStringToPacked(info.version())) {
        qCInfo(lcUpdater) << "Client is on latest version!";
        setDownloadState(NoUpdate);
    } else {
        qCInfo(lcUpdater) << "Client is on older version. We will update!";
        setDownloadState(SystemUpdateOnly);
    }
}

}
