#pragma once

#include "accountmanager.h"
#include "clientproxy.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <memory>
#include <optional>

namespace VRN {

class FolderMan;
class harrowfieldGui;
class ShellExtensionsServer;
class SingleInstance;
class Theme;

// The one application object. Its constructor is the start-up sequence:
// identity, command line, single instance, settings, logging, migration,
// accounts and folders, then the GUI controller with the program's timers
// and connections. The destructor tears folders and accounts down.
class Application : public QApplication
{
    Q_OBJECT
public:
    // The two messages a second start sends to the first.
    static const QByteArray showMainDialogMessage;
    static const QByteArray parseOptionsMessage;

    Application(int &argc, char **argv);
    ~Application() override;

    bool helpRequested() const { return _helpRequested; }
    bool versionRequested() const { return _versionRequested; }
    bool startsInBackground() const { return _startsInBackground; }
    bool isSecondaryInstance() const;
    // Why this start may not run at all; empty when it may.
    QString startupRefusal() const;
    void showHelp();
    void showVersion();
    void showMainDialog();
    // Delivers a message to the primary instance.
    bool sendMessage(const QByteArray &message);
    // The message that hands this start's arguments to the primary instance.
    static QByteArray forwardMessage(const QStringList &arguments);
    // Whether the arguments ask for a command-line account set-up.
    static bool hasAccountSetupArguments(const QStringList &arguments);
    // The arguments as they may be logged: app passwords and link tokens hidden.
    static QStringList redactedArguments(QStringList arguments);
    static QString redactedLink(QString argument);

    harrowfieldGui *gui() const;

signals:
    void isShowingSettingsDialog();
    void systemPaletteChanged();

public slots:
    void slotharrowfieldWizardDone(int result);
    void slotCrash();
    void openVirtualFile(const QString &filename);
    void tryTrayAgain();

protected slots:
    void slotParseMessage(const QByteArray &msg);
    void slotActivateRequestedMessage(const QStringList &arguments, const QString &workingDirectory);
    void slotCheckConnection();
    void slotCleanup();
    void slotAccountStateAdded(VRN::AccountState *accountState);
    void slotAccountStateRemoved(VRN::AccountState *accountState);
    void slotSystemOnlineConfigurationChanged();
    void slotGuiIsShowingSettings();

protected:
    bool event(QEvent *event) override;

private:
    // Where a parse comes from: a forwarded list may neither end this
    // process nor move its configuration.
    enum class OptionSource {
        CommandLine,
        Forwarded,
    };

    bool parseOptions(const QStringList &options, OptionSource source = OptionSource::CommandLine);
    void parseOptionsRemoteCommand(const QStringList &options);
    void showMainDialogRemoteCommand();
    void handleUriFromOptions();
    bool handleUriRequest(const QUrl &url);
    // Ends the process with exit code 1 for a start's own command line;
    // returns false for a forwarded one, whose parse then stops.
    bool rejectOption(OptionSource source, const QString &hint);
    [[noreturn]] void exitWithHint(const QString &hint);

    void setupConfigFile();
    void setupLogging();
    void setupTranslations();
    bool configVersionMigration();
    void moveOldConfigFolder();
    // Moves an older settings folder, or its files one by one, into the settings folder.
    void moveIntoConfigFolder(QString oldDir);

    void setupAccountsAndFolders();
    AccountManager::AccountsRestoreResult restoreLegacyAccount();

    QPointer<harrowfieldGui> _gui;
    std::unique_ptr<SingleInstance> _singleInstance;
    Theme *_theme;
    bool _helpRequested = false;
    bool _versionRequested = false;
    QElapsedTimer _startClock;
    bool _showLogWindow = false;
    bool _quitRequested = false;
    QString _logFile;
    // The log file the logger writes now; reopening it would empty it.
    std::optional<QString> _openedLogFile;
    QString _logDir;
    int _logExpire = 0;
    bool _logFlush = false;
    bool _logDebug = false;
    bool _startsInBackground = false;
    bool _suppressEmptyAccountCheck = false;
    QUrl _pendingUri;
    ClientProxy _proxy;
    QTimer _connectionCheckTimer;
    QString _overrideServerUrl;
    QString _overrideLocalDir;
    QString _languageToSave;
    QPointer<FolderMan> _folderManager;
    std::unique_ptr<ShellExtensionsServer> _shellExtensionsServer;
};

}
