/*
 * Brings the desktop client up and down: one constructor takes the process from environment
 * variables and options through configuration, accounts and folders to the tray GUI. The order
 * matters, because each stage relies on what the earlier ones set up, and several conditions end
 * the start early. A process that is not the primary instance stops before the configuration is
 * read and can pass its arguments on as a single message. The destructor unloads the folders
 * before it shuts down the accounts. The rest moves an older configuration folder into the current
 * place.
 */
#include "application.h"

#include "abstractnetworkjob.h"
#include "account.h"
#include "accountsetupcommandlinemanager.h"
#include "configfile.h"
#include "folders/folderman.h"
#include "harrowfieldgui.h"
#include "singleinstance.h"
#include "socketapi/shellextensionsserver.h"
#include "theme.h"
#include "updater/updaterscheduler.h"
#include "vfspluginloader.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QNetworkInformation>
#include <QStandardPaths>

#include <cstdlib>

namespace VRN {

Q_LOGGING_CATEGORY(lcApplication, "brightmere.gui.application", QtInfoMsg)

const QByteArray Application::showMainDialogMessage = QByteArrayLiteral("MSG_SHOWMAINDIALOG");
// Only a prefix, unlike the message above, which is complete in itself: the argument list follows
// directly after the colon.
const QByteArray Application::parseOptionsMessage = QByteArrayLiteral("MSG_PARSEOPTIONS:");

namespace {
    QString singleInstanceName()
    {
        return Theme::instance()->appName().toLower();
    }
}

// Can return early at several points, and the object is then only partly set up: gui() gives null
// and no connection timer runs. Code that uses the object must check for these cases first.
Application::Application(int &argc, char **argv)
    : QApplication(argc, argv)
    , _singleInstance(std::make_unique<SingleInstance>(singleInstanceName()))
    , _theme(Theme::instance())
{
    _startClock.start();

    // The TLS library reads its configuration from beside the program, and
    // only when one is delivered there.
    const auto opensslConf = QCoreApplication::applicationDirPath() + QStringLiteral("/openssl.cnf");
    // Has to happen before the first TLS use, as the library reads the variable when it
    // initialises.
    if (QFile::exists(opensslConf)) {
        qputenv("OPENSSL_CONF", QFile::encodeName(opensslConf));
    }
    if (qEnvironmentVariableIsSet("VMWARE") || qEnvironmentVariable("SESSIONNAME").startsWith(QLatin1String("RDP-"))) {
        qputenv("SVGA_ALLOW_LLVMPIPE", QByteArray());
        qCInfo(lcApplication) << "Disabling graphics acceleration, application might be running in a virtual or in a remote desktop.";
    }

    // Qt builds its per-application standard paths from such names, so they are set before the
    // first ConfigFile is made.
    setOrganizationDomain(QStringLiteral("edu.tarvel.quillandmoor"));
    setDesktopFileName(QStringLiteral("edu.tarvel.quillandmoor.quillmoor"));
    setApplicationName(_theme->appName());
    setWindowIcon(_theme->applicationIcon());

    parseOptions(arguments());
    if (_helpRequested || _versionRequested) {
        return;
    }
    if (_singleInstance->isUnusable()) {
        // Two instances would sync the same folders: refuse before anything is read or written.
        return;
    }
    if (_quitRequested) {
        // quit() has no effect while no event loop runs, so the call is queued to be the loop's
        // first work.
        QTimer::singleShot(0, this, &QCoreApplication::quit);
        return;
    }
    if (isSecondaryInstance()) {
        return;
    }

    // With no configuration in the current place, an older folder may still be moved there. This
    // has to precede the steps below, which open ConfigFile and could otherwise start from
    // defaults.
    if (ConfigFile().exists()) {
        setupConfigFile();
    } else {
        moveOldConfigFolder();
    }
    setupLogging();
    setupTranslations();

    auto setupManager = AccountSetupCommandLineManager::instance();
    // The left side short-circuits: when account options were given, the version migration is not
    // even tried.
    if (!setupManager->hasAccountSetupOptions() && !configVersionMigration()) {
        qCWarning(lcApplication) << "Config version migration was not possible.";
    }

    {
        ConfigFile cfg;
        bool saved = false;
        if (!_overrideServerUrl.isEmpty()) {
            cfg.setOverrideServerUrl(_overrideServerUrl);
            saved = true;
        }
        if (!_overrideLocalDir.isEmpty()) {
            cfg.setOverrideLocalDir(_overrideLocalDir);
            saved = true;
        }
        // Tests for null, not for empty, so an empty but non-null language is still stored,
        // whereas an empty URL or folder above is skipped.
        if (!_languageToSave.isNull()) {
            cfg.setLanguage(_languageToSave);
            saved = true;
        }
        if (setupManager->hasAccountSetupOptions()) {
            cfg.setVfsEnabled(setupManager->isVfsEnabled());
        }
        // Storing an override or a language is a run of its own, which ends with code 0 before any
        // account is set up. The virtual files setting does not count as saved, because account
        // setup must still go on below.
        if (saved) {
            std::exit(0);
        }
        // Zero means that no timeout has been set yet; a value set earlier wins over the
        // configuration.
        if (AbstractNetworkJob::httpTimeout == 0) {
            AbstractNetworkJob::httpTimeout = cfg.timeout();
        }
    }

    if (_theme->showVirtualFilesOption() && bestAvailableVfsMode() == Vfs::Off) {
        qCWarning(lcApplication) << "Theme wants to show vfs mode, but no vfs plugins are available";
    }
    if (isVfsPluginAvailable(Vfs::WindowsCfApi)) {
        qCInfo(lcApplication) << "VFS windows plugin is available";
    }
    if (isVfsPluginAvailable(Vfs::WithSuffix)) {
        qCInfo(lcApplication) << "VFS suffix plugin is available";
    }

    _theme->setSystrayUseMonoIcons(ConfigFile().monoIcons());
    connect(this, &Application::systemPaletteChanged, _theme, &Theme::systemPaletteHasChanged);

    _shellExtensionsServer = std::make_unique<ShellExtensionsServer>();
    connect(_singleInstance.get(), &SingleInstance::messageReceived, this, &Application::slotParseMessage);

    setupAccountsAndFolders();

    if (setupManager->hasAccountSetupOptions()) {
        if (!setupManager->setupAccountFromCommandLine()) {
            qCWarning(lcApplication) << "setup of the account had some issues and could not be completed";
        }
        _quitRequested = true;
    }
    // The setupManager pointer taken above must not be used after this call.
    AccountSetupCommandLineManager::destroy();
    if (_quitRequested) {
        return;
    }

    // The program lives on in the tray, so closing its last window must not end it.
    setQuitOnLastWindowClosed(false);
    _gui = new harrowfieldGui(this);
    connect(_theme, &Theme::systrayUseMonoIconsChanged, _gui.data(), &harrowfieldGui::slotComputeOverallSyncStatus);
    if (_showLogWindow) {
        _gui->slotToggleLogBrowser();
    }
    _proxy.setupQtProxyFromConfig();

    auto accountManager = AccountManager::instance();
    connect(accountManager, &AccountManager::accountAdded, this, &Application::slotAccountStateAdded);
    connect(accountManager, &AccountManager::accountRemoved, this, &Application::slotAccountStateRemoved);
    // Accounts already present were added before the connection above existed, so they go through
    // the same slot by hand.
    for (const auto &state : accountManager->accounts()) {
        slotAccountStateAdded(state.data());
    }

    _gui->connectFileManager(FolderMan::instance()->socketApi());

    connect(&_connectionCheckTimer, &QTimer::timeout, this, &Application::slotCheckConnection);
    _connectionCheckTimer.setInterval(62000);
    _connectionCheckTimer.start();
    // Without this the first check would come only after a full interval of 62 seconds; now it
    // runs as soon as the event loop starts.
    QTimer::singleShot(0, this, &Application::slotCheckConnection);

    // The instance is null when no network information backend has been loaded; the periodic check
    // then works alone.
    if (auto networkInformation = QNetworkInformation::instance()) {
        connect(networkInformation, &QNetworkInformation::reachabilityChanged, this,
            &Application::slotSystemOnlineConfigurationChanged);
    }

    auto updaterScheduler = new UpdaterScheduler(this);
    connect(updaterScheduler, &UpdaterScheduler::updaterAnnouncement, _gui.data(), &harrowfieldGui::slotShowTrayUpdateMessage);
    connect(updaterScheduler, &UpdaterScheduler::requestRestart, _folderManager.data(), &FolderMan::slotScheduleAppRestart);

    connect(this, &QCoreApplication::aboutToQuit, this, &Application::slotCleanup);
    connect(_gui.data(), &harrowfieldGui::isShowingSettingsDialog, this, &Application::slotGuiIsShowingSettings);
    _gui->createTray();
    handleUriFromOptions();
}

Application::~Application()
{
    if (_folderManager) {
        _folderManager->unloadAndDeleteAllFolders();
    }
    // Cut before the shutdown, so that a removal signalled during it cannot reach an object that
    // is being destroyed.
    disconnect(AccountManager::instance(), &AccountManager::accountRemoved, this, &Application::slotAccountStateRemoved);
    AccountManager::instance()->shutdown();
    _shellExtensionsServer.reset();
}

harrowfieldGui *Application::gui() const
{
    return _gui;
}

QString Application::startupRefusal() const
{
    // An empty result means that nothing stands in the way of starting.
    if (!_singleInstance->isUnusable()) {
        return {};
    }
    return tr("%1 cannot start: %2. Set XDG_RUNTIME_DIR to a short path of a folder that belongs to this user and that "
              "nobody else may enter, or remove the folder named.")
        .arg(_theme->appNameGUI(), _singleInstance->errorString());
}

bool Application::isSecondaryInstance() const
{
    return !_singleInstance->isPrimaryInstance();
}

bool Application::sendMessage(const QByteArray &message)
{
    return _singleInstance->sendMessage(message);
}

// Turns a command line into one message for the primary instance. The program name at index 0 is
// kept: "app" and "--x" become "MSG_PARSEOPTIONS:app", a NUL and "--x". A bare program name just
// asks for the main dialog.
QByteArray Application::forwardMessage(const QStringList &arguments)
{
    if (arguments.size() <= 1) {
        return showMainDialogMessage;
    }
    // UTF-8 elements separated by NUL, which no argument can contain.
    QByteArray message = parseOptionsMessage;
    // The separator goes between elements only, so an empty argument survives as two adjacent
    // NULs.
    for (int i = 0; i < arguments.size(); ++i) {
        if (i > 0) {
            message += '\0';
        }
        message += arguments.at(i).toUtf8();
    }
    return message;
}

void Application::moveOldConfigFolder()
{
#ifdef Q_OS_WIN
    moveIntoConfigFolder(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/quillmoor"));
#endif
    // The older Windows folder has no counterpart elsewhere: the same path
    // holds the registry stand-in, and the settings library takes the
    // earlier Linux folder over itself.
}

void Application::moveIntoConfigFolder(QString oldDir)
{
    if (oldDir.endsWith(QLatin1Char('/'))) {
        oldDir.chop(1);
    }
    if (!QFileInfo(oldDir).isDir()) {
        return;
    }
    auto newDir = ConfigFile().configPath();
    if (newDir.endsWith(QLatin1Char('/'))) {
        newDir.chop(1);
    }
    qCDebug(lcApplication) << "Migrating old config from" << oldDir << "to" << newDir;
    // Renaming the whole folder keeps its subfolders too, but fails if the target already exists;
    // then the files are moved singly.
    if (QFile::rename(oldDir, newDir)) {
        return;
    }
    qCDebug(lcApplication) << "Failed to move the old config directory to its new location (" << oldDir << "to" << newDir << ")";
    if (!QFileInfo(newDir).isDir() && !QDir().mkdir(newDir)) {
        return;
    }
    // Lists plain files only, so subfolders stay behind in the old folder.
    const auto files = QDir(oldDir).entryList(QDir::Files);
    qCDebug(lcApplication) << "Will move the individual files" << files;
    for (const auto &name : files) {
        // An existing file of the same name is not overwritten. A failure leaves that file where
        // it was, and the loop goes on with the next.
        if (!QFile::rename(oldDir + QLatin1Char('/') + name, newDir + QLatin1Char('/') + name)) {
            qCDebug(lcApplication) << "Fallback move of " << name << "also failed";
        }
    }
}

}
