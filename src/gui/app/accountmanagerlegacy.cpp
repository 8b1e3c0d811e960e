// Taking over the accounts and general settings of an earlier client of the
// same family when no account is stored yet.

#include "accountmanager.h"

#include "account.h"
#include "clientproxy.h"
#include "configfile.h"
#include "legacyaccountselectiondialog.h"
#include "theme.h"
#include "userprompt.h"
#include "guiconstants.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>

namespace VRN {

Q_DECLARE_LOGGING_CATEGORY(lcAccountManager)

namespace {
    // Returns the part before the last slash: "/a/b/c" gives "/a/b". A path without a slash comes
    // back whole, because left() with -1 returns the entire string.
    QString cutBeforeLastSlash(const QString &path)
    {
        return path.left(path.lastIndexOf(QLatin1Char('/')));
    }

    // Lists the places where an earlier client may have left its settings file, in order of
    // preference: restoreFromLegacySettings takes the first one that exists and can be read. The
    // paths are merely built here and need not exist.
    QStringList legacyCandidates()
    {
        const auto legacy = QString::fromLatin1(ConfigFile::legacyAppName);
        const auto legacyFile = legacy.toLower() + QStringLiteral(".cfg");
        const auto unbranded = QString::fromLatin1(ConfigFile::unbrandedAppName);
        const auto unbrandedFile = unbranded.toLower() + QStringLiteral(".cfg");

        // The appended "/data" is cut off again at once, so this is the generic data location
        // itself: "/home/u/.local/share" becomes "/home/u/.local/share/data" and then
        // "/home/u/.local/share" again.
        const auto dataFolder = cutBeforeLastSlash(
            QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/data"));
        const auto appDataParent = cutBeforeLastSlash(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
        // The folder of the current settings file and the folder above it. An old file can lie
        // right beside the current one or in a sibling folder that carries the old program name.
        const auto configFolder = cutBeforeLastSlash(QDir::fromNativeSeparators(ConfigFile().configFile()));
        const auto configParent = cutBeforeLastSlash(configFolder);

        QStringList candidates {
            dataFolder + QLatin1Char('/') + legacy + QLatin1Char('/') + legacyFile,
            appDataParent + QLatin1Char('/') + legacy + QLatin1Char('/') + legacyFile,
            configFolder + QLatin1Char('/') + legacyFile,
            configParent + QLatin1Char('/') + legacy + QLatin1Char('/') + legacyFile,
        };
        // A branded client can also follow the unbranded one. Those files come last, so a legacy
        // file found earlier wins over them.
        if (Theme::instance()->isBranded()) {
            candidates << configFolder + QLatin1Char('/') + unbrandedFile
                       << configParent + QLatin1Char('/') + unbranded + QLatin1Char('/') + unbrandedFile;
        }
        return candidates;
    }

    // The general settings of the source, each read with the current value
    // as default and written back.
    void copyGeneralSettings(QSettings &source)
    {
        ConfigFile cfg;
        // Falls back to the current value if the source lacks the key, so a setting unknown to the
        // old client keeps its present state.
        const auto boolean = [&source](const char *key, bool current) { return source.value(QLatin1String(key), current).toBool(); };
        cfg.setVfsEnabled(boolean(ConfigFile::isVfsEnabledC, cfg.isVfsEnabled()));
        cfg.setLaunchOnSystemStartup(boolean(ConfigFile::launchOnSystemStartupC, cfg.launchOnSystemStartup()));
        // Read once and used twice: the running theme changes at once, and the settings file keeps
        // the choice for the next start.
        const bool monoIcons = boolean(ConfigFile::monoIconsC, cfg.monoIcons());
        Theme::instance()->setSystrayUseMonoIcons(monoIcons);
        cfg.setMonoIcons(monoIcons);
        cfg.setOptionalServerNotifications(boolean(ConfigFile::optionalServerNotificationsC, cfg.optionalServerNotifications()));
        cfg.setPromptDeleteFiles(boolean(ConfigFile::promptDeleteC, cfg.promptDeleteFiles()));
        cfg.setShowCallNotifications(boolean(ConfigFile::showCallNotificationsC, cfg.showCallNotifications()));
        cfg.setShowChatNotifications(boolean(ConfigFile::showChatNotificationsC, cfg.showChatNotifications()));
        cfg.setShowInExplorerNavigationPane(boolean(ConfigFile::showInExplorerNavigationPaneC, cfg.showInExplorerNavigationPane()));
        // The limit is read as a 64-bit number, and it is stored together with its switch in one
        // call.
        const auto limit = source.value(QLatin1String(ConfigFile::newBigFolderSizeLimitC), cfg.newBigFolderSizeLimit().second).toLongLong();
        const bool useLimit = boolean(ConfigFile::useNewBigFolderSizeLimitC, cfg.useNewBigFolderSizeLimit());
        cfg.setNewBigFolderSizeLimit(useLimit, limit);
        cfg.setNotifyExistingFoldersOverLimit(boolean(ConfigFile::notifyExistingFoldersOverLimitC, cfg.notifyExistingFoldersOverLimit()));
        cfg.setStopSyncingExistingFoldersOverLimit(boolean(ConfigFile::stopSyncingExistingFoldersOverLimitC, cfg.stopSyncingExistingFoldersOverLimit()));
        cfg.setConfirmExternalStorage(boolean(ConfigFile::confirmExternalStorageC, cfg.confirmExternalStorage()));
        cfg.setMoveToTrash(boolean(ConfigFile::moveToTrashC, cfg.moveToTrash()));
        cfg.setUpdateChannel(source.value(QLatin1String(ConfigFile::updateChannelC), cfg.currentUpdateChannel()).toString());
        const auto updaterGroup = source.contains(QString::fromLatin1(ConfigFile::legacyAppName))
            ? QString::fromLatin1(ConfigFile::legacyAppName)
            : QString::fromLatin1(ConfigFile::unbrandedAppName);
        cfg.setAutoUpdateCheck(source.value(updaterGroup + QLatin1Char('/') + QLatin1String(ConfigFile::autoUpdateCheckC),
                                         cfg.autoUpdateCheck(QString())).toBool(),
            QString());
        ClientProxy().saveProxyConfigurationFromSettings(source);
        // These global limits have to be in place before the accounts are loaded:
        // migrateNetworkSettings reads them from ConfigFile for an account whose own setting is
        // LegacyGlobalLimit.
        cfg.setUseUploadLimit(source.value(QLatin1String(ConfigFile::useUploadLimitC), cfg.useUploadLimit()).toInt());
        cfg.setUploadLimit(source.value(QLatin1String(ConfigFile::uploadLimitC), cfg.uploadLimit()).toInt());
        cfg.setUseDownloadLimit(source.value(QLatin1String(ConfigFile::useDownloadLimitC), cfg.useDownloadLimit()).toInt());
        cfg.setDownloadLimit(source.value(QLatin1String(ConfigFile::downloadLimitC), cfg.downloadLimit()).toInt());
    }
}

// Works in three steps: choose the source, copy its general settings, then load its accounts. The
// source is the settings group named after the program if it has keys, otherwise the first usable
// legacy file. Returns true if at least one account was added; restore reports a false result as
// AccountsNotFound.
bool AccountManager::restoreFromLegacySettings()
{
    const auto appName = Theme::instance()->appName();
    qCInfo(lcAccountManager) << "Migrate: restoreFromLegacySettings, checking settings group" << appName;
    std::unique_ptr<QSettings> source = ConfigFile::settingsWithGroup(appName);
    const bool displayDialog = Theme::instance()->displayLegacyImportDialog();
    bool dialogShown = false;
    QStringList selectedIds;

    if (source->childKeys().isEmpty()) {
        std::unique_ptr<QSettings> legacy;
        QStringList legacyIds;
        for (const auto &candidate : legacyCandidates()) {
            auto settings = std::make_unique<QSettings>(candidate, QSettings::IniFormat);
            if (settings->status() != QSettings::NoError) {
                qCInfo(lcAccountManager) << "Error reading legacy configuration file" << settings->status();
                break;
            }
            // The group is closed again after listing the ids, because the client version and the
            // general settings are later read from the top level of the same object.
            settings->beginGroup(accountsSettingsGroup);
            const auto ids = settings->childGroups();
            settings->endGroup();
            // QSettings reports no error for a file that does not exist, so the file itself has to
            // be checked as well.
            const QFileInfo info(candidate);
            if (info.exists() && info.isReadable()) {
                legacy = std::move(settings);
                legacyIds = ids;
                break;
            }
            qCInfo(lcAccountManager) << "Migrate: could not read old config " << candidate;
        }

        if (legacy) {
            qCInfo(lcAccountManager) << "Migrate: checking old config " << legacy->fileName();
            // The user is asked if the file holds accounts, the theme wants the dialog and no
            // forced import is set. Otherwise the ids found are taken over without a question.
            if (!_forceLegacyImport && !legacyIds.isEmpty() && displayDialog) {
                dialogShown = true;
                if (legacyIds.size() == 1) {
                    const auto answer = UserPrompt::ask({ UserPrompt::Question, tr("Legacy import"),
                        tr("An account was detected from a legacy desktop client.\nShould the account be imported?"),
                        { tr("Import"), tr("Skip") }, { UserPrompt::AcceptRole, UserPrompt::RejectRole }, 1 });
                    // Answer 0 is the first button, Import. Any other answer ends the import
                    // before anything has been copied, general settings included.
                    if (answer != 0) {
                        return false;
                    }
                    selectedIds = legacyIds;
                } else {
                    QList<QPair<QString, QString>> choices;
                    legacy->beginGroup(accountsSettingsGroup);
                    for (const auto &id : std::as_const(legacyIds)) {
                        legacy->beginGroup(id);
                        // The id is the value handed back by the selection dialog; the text with
                        // name and address just helps the user tell the accounts apart.
                        choices.append({ id, QStringLiteral("%1 - %2").arg(legacy->value(QStringLiteral("displayName")).toString(),
                                                 legacy->value(QStringLiteral("url")).toString()) });
                        legacy->endGroup();
                    }
                    legacy->endGroup();
                    const auto chosen = LegacyAccountSelectionDialog::choose(choices);
                    if (chosen.isEmpty()) {
                        return false;
                    }
                    selectedIds = chosen;
                }
            } else {
                selectedIds = legacyIds;
            }
            // Version, key list and file name are read while legacy still owns the settings
            // object; after the move below it is null.
            const auto clientVersion = legacy->value(QLatin1String(ConfigFile::clientVersionC)).toString();
            ConfigFile().setClientPreviousVersionString(clientVersion);
            qCInfo(lcAccountManager) << "Migrating from" << clientVersion;
            qCInfo(lcAccountManager) << "Copy settings" << legacy->allKeys().join(QStringLiteral(", "));
            ConfigFile::setDiscoveredLegacyConfigPath(QFileInfo(legacy->fileName()).canonicalPath());
            source = std::move(legacy);
        }
    }

    copyGeneralSettings(*source);
    // The phase is set before the accounts are loaded, because migrateNetworkSettings and
    // readProxyPassword ask ConfigFile whether a migration is running and choose their source by
    // the answer.
    ConfigFile().setMigrationPhase(ConfigFile::MigrationPhaseAccounts);

    if (!source->childKeys().isEmpty()) {
        source->beginGroup(accountsSettingsGroup);
        // An empty selection means that no choice was made, as when the source is the program's
        // own group, and stands for all accounts found there.
        const auto ids = selectedIds.isEmpty() ? source->childGroups() : selectedIds;
        bool added = false;
        for (const auto &id : ids) {
            source->beginGroup(id);
            // An account without a stored URL comes back as null and is passed over. The others
            // get their id from addAccount, so the group name in the source need not be free here.
            if (auto account = loadAccountHelper(*source)) {
                addAccount(account);
                // Reads keys relative to the current group, so it has to run before endGroup.
                migrateNetworkSettings(account, *source);
                added = true;
            }
            source->endGroup();
        }
        source->endGroup();
        // Comes after the loop because migrateNetworkSettings may still need the former global
        // proxy and limits for the last account.
        ConfigFile().cleanupGlobalNetworkConfiguration();
        ClientProxy().cleanupGlobalNetworkConfiguration();
        return added;
    }
    // Reached if the source has no keys at its top level. A user who agreed to the import is told
    // that it brought nothing.
    if (dialogShown) {
        UserPrompt::ask({ UserPrompt::Information, tr("Legacy import"),
            tr("Could not import accounts from legacy client configuration."), { tr("OK") } });
    }
    return false;
}

}
