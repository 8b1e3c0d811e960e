// Settings folder, settings migration after a version change, logging and
// translations.

#include "application.h"

#include "configfile.h"
#include "englishplurals.h"
#include "folders/folderman.h"
#include "harrowfieldgui.h"
#include "logger.h"
#include "theme.h"
#include "userprompt.h"
#include "utility.h"
#include "guiconstants.h"

#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTranslator>

namespace VRN {

// Prepares the settings folder, carries settings over a version change, and sets up logging and
// translations. setupConfigFile fixes the application name, on which the standard folders depend.
// configVersionMigration backs the settings up before it deletes keys, and returns false when the
// user prefers to quit. setupLogging merges command-line values with the stored settings and can
// run again for each forwarded option list. It writes the arguments through redactedArguments, so
// passwords and link tokens stay out of the log.
Q_DECLARE_LOGGING_CATEGORY(lcApplication)

QString Application::redactedLink(QString argument)
{
    // A link's token logs in like a password: keep its name, drop its value.
    static const QRegularExpression token(QStringLiteral("([?&;]token=)[^&;#]*"), QRegularExpression::CaseInsensitiveOption);
    // Only arguments that look like links are searched; plain options and file paths come back
    // unchanged.
    if (argument.contains(QLatin1String("://"))) {
        // The name and its separator are kept through \1, and the value ends at the next "&", ";"
        // or "#": "?token=abc&user=x" becomes "?token=[redacted]&user=x".
        argument.replace(token, QStringLiteral("\\1[redacted]"));
    }
    return argument;
}

QStringList Application::redactedArguments(QStringList arguments)
{
    // The logged argument list shows no secret, should one be given in place
    // of the file that holds it.
    for (int i = 0; i < arguments.size(); ++i) {
        if (arguments.at(i) == QLatin1String("--apppassword") && i + 1 < arguments.size()) {
            // The increment moves on to the value, hides it and lets the loop skip it. An
            // --apppassword at the very end has no value and passes through unchanged.
            arguments[++i] = QStringLiteral("[redacted]");
        } else if (arguments.at(i).startsWith(QLatin1String("--apppassword="))) {
            arguments[i] = QStringLiteral("--apppassword=[redacted]");
        } else {
            arguments[i] = redactedLink(arguments.at(i));
        }
    }
    return arguments;
}

void Application::setupConfigFile()
{
    // Must come first: the application-data path asked for below contains the application name.
    setApplicationName(_theme->appName());
#ifdef Q_OS_WIN
    moveIntoConfigFolder(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
#endif
    // Elsewhere the application-data folder keeps data of its own (logs,
    // caches) and the settings library takes the settings over from it.
}

// Returns true when start-up may go on, and false after the user chose to quit. In that case no
// key has been deleted and the stored client version is still the old one.
bool Application::configVersionMigration()
{
    QStringList deleteKeys;
    QStringList ignoreKeys;
    ConfigFile cfg;
    if (!cfg.shouldTryToMigrate()) {
        qCInfo(lcApplication) << "This is not an upgrade/downgrade/migration. Proceed to read current application config file.";
        cfg.setMigrationPhase(ConfigFile::MigrationPhaseDone);
        return true;
    }
    cfg.setMigrationPhase(ConfigFile::MigrationPhaseConfig);
    // Both calls add to the same two lists: keys this version has to delete and keys it merely
    // ignores. Only the first list leads to changes in the settings below.
    AccountManager::backwardMigrationSettingsKeys(&deleteKeys, &ignoreKeys);
    FolderMan::backwardMigrationSettingsKeys(&deleteKeys, &ignoreKeys);

    cfg.setClientPreviousVersionString(cfg.clientVersionString());
    qCDebug(lcApplication) << "Migration is in progress:" << cfg.isMigrationInProgress();

    qCInfo(lcApplication) << "Version changed. Removing updater settings from config.";
    cfg.cleanUpdaterConfiguration();

    cfg.setLaunchOnSystemStartup(cfg.launchOnSystemStartup());
    Utility::setLaunchOnStartup(_theme->appName(), _theme->appNameGUI(), cfg.launchOnSystemStartup());

    // The user's answer to "ask before deleting all files" stays as it was:
    // a new version is no reason to stop asking.

    QStringList backupFiles;
    const auto configDir = QDir(cfg.configPath());
    const auto cfgFiles = configDir.entryList({ QStringLiteral("*.cfg") }, QDir::Files);
    for (const auto &name : cfgFiles) {
        // The backup is made before the rename, while the file still has its old name.
        backupFiles.append(cfg.backup(name));
        const auto path = configDir.filePath(name);
        // The current settings file is recognised by its cleaned path and left alone.
        // QFile::rename does not overwrite, so once a file with the target name exists, another
        // .cfg file stays where it is and only a warning is logged.
        if (QDir::cleanPath(path) != QDir::cleanPath(cfg.configFile()) && !QFile::rename(path, cfg.configFile())) {
            qCWarning(lcApplication) << "Failed to rename configuration file from" << path << "to" << cfg.configFile();
        }
    }

    if (cfg.showConfigBackupWarning() && !backupFiles.isEmpty()) {
        const auto versionText = cfg.isDowngrade() ? tr("newer", "newer software version") : tr("older", "older software version");
        // An empty delete list means that the unknown settings remain in the file, so the text
        // says "ignoring" rather than "deleting".
        const auto actionText = deleteKeys.isEmpty() ? tr("ignoring") : tr("deleting");
        const auto text = tr("Some settings were configured in %1 versions of this client and use features that are not "
                             "available in this version.<br><br>Continuing will mean <b>%2 these settings</b>.<br><br>The "
                             "current configuration file was already backed up to <i>%3</i>.")
                              .arg(versionText, actionText, backupFiles.join(QStringLiteral("<br>")));
        // Closing the box quits: only "Continue" may delete the settings.
        const auto answer = UserPrompt::ask({ UserPrompt::Warning, QStringLiteral("Quillmoor"), text,
            { tr("Quit"), tr("Continue") }, { UserPrompt::AcceptRole, UserPrompt::DestructiveRole }, 0 });
        if (answer != 1) {
            // Queued because quit has no effect before the event loop runs; the false result stops
            // the caller meanwhile.
            QTimer::singleShot(0, this, &QCoreApplication::quit);
            return false;
        }
    }

    if (!deleteKeys.isEmpty()) {
        auto settings = ConfigFile::settingsWithGroup(accountsSettingsGroup);
        // Leaves the accounts group again, because remove() resolves keys against the current
        // group and these keys are given from the root of the settings.
        settings->endGroup();
        for (const auto &key : std::as_const(deleteKeys)) {
            settings->remove(key);
            qCInfo(lcApplication) << "Migration: removed" << key << "key from settings.";
        }
    }

    // The old version has to be copied before the next line overwrites it. With 1.0 stored and 1.1
    // running, the settings then hold 1.0 as previous and 1.1 as current.
    cfg.setClientPreviousVersionString(cfg.clientVersionString());
    cfg.setClientVersionString(_theme->version());
    return true;
}

void Application::setupLogging()
{
    auto logger = Logger::instance();
    // Each forwarded option list sets logging up again: the file that is
    // open stays open instead of starting empty.
    if (_openedLogFile != _logFile) {
        logger->setLogFile(_logFile);
        _openedLogFile = _logFile;
    }
    ConfigFile cfg;
    if (_logFile.isEmpty()) {
        logger->setLogDir(_logDir.isEmpty() ? cfg.logDir() : _logDir);
    }
    // Zero, a negative number or text that was no number falls back to the stored expiry. The two
    // switches below can only be turned on from the command line, not off.
    logger->setLogExpire(_logExpire > 0 ? _logExpire : cfg.logExpire());
    logger->setLogFlush(_logFlush || cfg.logFlush());
    logger->setLogDebug(_logDebug || cfg.logDebug());
    // The temporary folder is the last resort, tried only when neither a file nor a folder has led
    // to logging.
    if (!logger->isLoggingToFile() && cfg.automaticLogDir()) {
        logger->setupTemporaryFolderLogDir();
    }
    logger->enterNextLogFile(QStringLiteral("brightmere.log"), Logger::LogType::Log);
    logger->enterNextLogFile(QStringLiteral("permanent_delete.log"), Logger::LogType::DeleteLog);

    qCInfo(lcApplication) << "##################" << _theme->appName() << "locale:" << QLocale::system().name()
                          << "ui_lang:" << property("ui_lang") << "version:" << _theme->version()
                          << "os:" << Utility::platformName() << "platform:" << QGuiApplication::platformName();
    qCInfo(lcApplication) << "Arguments:" << redactedArguments(arguments());
}

void Application::setupTranslations()
{
    // Installed first, so asked last: the language's own catalogues come
    // before the English plurals.
    installTranslator(new EnglishPlurals(this));
    const auto appTranslator = new QTranslator(this);
    const auto qtTranslator = new QTranslator(this);
    const auto keychainTranslator = new QTranslator(this);

    auto translationsFolder = applicationDirPath() + QStringLiteral("/../src/gui/");
    if (QFileInfo(translationsFolder).isDir()) {
        qCWarning(lcApplication) << "Running from build location! Translations may be incomplete!";
    } else {
        translationsFolder = applicationDirPath() + QStringLiteral("/i18n/");
    }
    const auto finish = [&] {
        for (auto translator : { appTranslator, qtTranslator, keychainTranslator }) {
            // Deletes the translators that loaded nothing. Those with a catalogue may be installed
            // by then and must live on; their parent, the application, owns them.
            if (translator->isEmpty()) {
                delete translator;
            }
        }
    };
    if (!QFileInfo(translationsFolder).isDir()) {
        qCWarning(lcApplication) << translationsFolder << "folder containing translations is missing. Impossible to load translations";
        finish();
        return;
    }
    const auto uiLanguages = QLocale::system().uiLanguages();
    qCInfo(lcApplication) << "System UI languages are:" << uiLanguages;

    // The language from the settings wins over the theme's enforced one; only when both are empty
    // does the system's list decide.
    auto wanted = ConfigFile().language();
    if (wanted.isEmpty()) {
        wanted = _theme->enforcedLocale();
    }
    QString chosen;
    const auto tryLoad = [&](const QString &language) {
        const auto name = QStringLiteral("client_") + language;
        qCDebug(lcApplication) << "trying to load" << language << "in" << name << "from" << translationsFolder;
        return appTranslator->load(name, translationsFolder);
    };
    if (wanted.isEmpty()) {
        for (auto language : uiLanguages) {
            // Qt reports "de-AT" while the catalogue names use "de_AT". QTranslator also tries
            // shorter names by itself, so client_de_AT can be served by client_de.
            language.replace(QLatin1Char('-'), QLatin1Char('_'));
            if (tryLoad(language)) {
                chosen = language;
                break;
            }
        }
    } else {
        tryLoad(wanted);
        // Taken even if loading failed; the check below then looks at the translator itself.
        chosen = wanted;
    }
    qCInfo(lcApplication) << "selected application language:" << chosen;

    // English needs no catalogue, since the source texts are English. For another language, or
    // when none was found, a missing catalogue means that the Qt and keychain ones are not tried
    // either, which avoids a mixed interface.
    if (appTranslator->isEmpty() && !chosen.startsWith(QLatin1String("en"))) {
        qCWarning(lcApplication) << "translation catalog failed to load";
        qCDebug(lcApplication) << "folder content" << QDir(translationsFolder).entryList().join(QStringLiteral(", "));
    } else {
        qCInfo(lcApplication) << "Using" << chosen << "translation";
        setProperty("ui_lang", chosen);
        const auto qtFolder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
        // Four attempts, stopping at the first success: the "qt_" name in Qt's own folder, then in
        // the program's, then the "qtbase_" name in the same order.
        if (!qtTranslator->load(QStringLiteral("qt_") + chosen, qtFolder)
            && !qtTranslator->load(QStringLiteral("qt_") + chosen, translationsFolder)
            && !qtTranslator->load(QStringLiteral("qtbase_") + chosen, qtFolder)
            && !qtTranslator->load(QStringLiteral("qtbase_") + chosen, translationsFolder)) {
            qCDebug(lcApplication) << "impossible to load Qt translation catalog" << QStringLiteral("qtbase_") + chosen;
        }
        const auto keychainName = QStringLiteral("qtkeychain_") + chosen;
        if (!keychainTranslator->load(keychainName, qtFolder) && !keychainTranslator->load(keychainName, translationsFolder)) {
            qCDebug(lcApplication) << "impossible to load QtKeychain translation catalog" << keychainName;
        }
        for (auto translator : { appTranslator, qtTranslator, keychainTranslator }) {
            if (!translator->isEmpty()) {
                installTranslator(translator);
            }
        }
    }
    // Runs after the installation, which has picked out the translators that are not empty.
    finish();
    if (!property("ui_lang").isValid()) {
        setProperty("ui_lang", QStringLiteral("C"));
    }
}

}
