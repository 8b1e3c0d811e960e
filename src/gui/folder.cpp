/*
 * Keeps a sync folder's description and the journal that belongs to it. FolderDefinition reads and
 * writes the description in whatever settings group the caller has opened, and brings the paths
 * into one form on load. Folder works on its own copy of a definition, completes the journal path
 * if need be and creates the journal object from it. Removal comes in two independent steps:
 * removeFromSettings() drops the stored entry, wipeForRemoval() deletes the journal and the local
 * files.
 */
#include "folder.h"

#include "account.h"
#include "configfile.h"
#include "filesystem.h"
#include "syncjournaldb.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSettings>

namespace VRN {

Q_LOGGING_CATEGORY(lcFolder, "brightmere.gui.folder", QtInfoMsg)

bool FolderDefinition::load(QSettings &settings, const QString &alias, FolderDefinition *folder)
{
    // The alias is the name of the settings group and not a value inside it, so the caller has to
    // pass it in.
    folder->alias = alias;
    folder->localPath = settings.value(QStringLiteral("localPath")).toString();
    folder->journalPath = settings.value(QStringLiteral("journalPath")).toString();
    folder->targetPath = settings.value(QStringLiteral("targetPath")).toString();
    folder->paused = settings.value(QStringLiteral("paused")).toBool();
    folder->ignoreHiddenFiles = settings.value(QStringLiteral("ignoreHiddenFiles"), true).toBool();
    folder->navigationPaneClsid = settings.value(QStringLiteral("navigationPaneClsid")).toUuid();
    folder->virtualFilesMode = Vfs::Off;
    const auto mode = settings.value(QStringLiteral("virtualFilesMode")).toString();
    // An entry without a mode string falls back to the boolean usePlaceholders, and upgradeVfsMode
    // records that the mode came from there. save() stores neither of the two, only the mode
    // string.
    if (mode.isEmpty()) {
        if (settings.value(QStringLiteral("usePlaceholders")).toBool()) {
            folder->virtualFilesMode = Vfs::WithSuffix;
            folder->upgradeVfsMode = true;
        }
    } else if (const auto parsed = Vfs::modeFromString(mode)) {
        folder->virtualFilesMode = *parsed;
    } else {
        qCWarning(lcFolder) << "Unknown virtualFilesMode:" << mode << "assuming 'off'";
    }
    folder->securityScopedBookmarkData = settings.value(QStringLiteral("securityScopedBookmarkData")).toByteArray();
    folder->localPath = prepareLocalPath(folder->localPath);
    folder->targetPath = prepareTargetPath(folder->targetPath);
    return true;
}

void FolderDefinition::save(QSettings &settings, const FolderDefinition &folder)
{
    settings.setValue(QStringLiteral("localPath"), folder.localPath);
    settings.setValue(QStringLiteral("journalPath"), folder.journalPath);
    settings.setValue(QStringLiteral("targetPath"), folder.targetPath);
    settings.setValue(QStringLiteral("paused"), folder.paused);
    settings.setValue(QStringLiteral("ignoreHiddenFiles"), folder.ignoreHiddenFiles);
    settings.setValue(QStringLiteral("virtualFilesMode"), Vfs::modeToString(folder.virtualFilesMode));
    settings.setValue(QStringLiteral("version"), folder.virtualFilesMode == Vfs::WindowsCfApi ? 3 : 2);
    // Null and empty values are removed rather than skipped, or one stored earlier would come back
    // on the next load.
    if (folder.navigationPaneClsid.isNull()) {
        settings.remove(QStringLiteral("navigationPaneClsid"));
    } else {
        settings.setValue(QStringLiteral("navigationPaneClsid"), folder.navigationPaneClsid);
    }
    if (folder.securityScopedBookmarkData.isEmpty()) {
        settings.remove(QStringLiteral("securityScopedBookmarkData"));
    } else {
        settings.setValue(QStringLiteral("securityScopedBookmarkData"), folder.securityScopedBookmarkData);
    }
}

// The trailing slash lets a relative path be put straight behind the result. On Windows "C:\Sync"
// becomes "C:/Sync/"; elsewhere backslashes are left alone.
QString FolderDefinition::prepareLocalPath(const QString &path)
{
    auto p = QDir::fromNativeSeparators(path);
    if (!p.endsWith(QLatin1Char('/'))) {
        p.append(QLatin1Char('/'));
    }
    return p;
}

// Gives the path a leading slash and no trailing one, the root excepted: "Docs/" turns into
// "/Docs", while "/" and an empty path both end as "/", because the cut comes before the check for
// the leading slash.
QString FolderDefinition::prepareTargetPath(const QString &path)
{
    auto p = path;
    if (p.endsWith(QLatin1Char('/'))) {
        p.chop(1);
    }
    if (!p.startsWith(QLatin1Char('/'))) {
        p.prepend(QLatin1Char('/'));
    }
    return p;
}

QString FolderDefinition::absoluteJournalPath() const
{
    // A relative journal path is taken from the local folder; an absolute one comes back as it is.
    return QDir(localPath).filePath(journalPath);
}

QString FolderDefinition::defaultJournalPath(AccountPtr account) const
{
    // The DAV user stands in while the account has no credentials object.
    const auto user = account->credentials() ? account->credentials()->user() : account->davUser();
    return SyncJournalDb::makeDbName(localPath, account->url(), targetPath, user);
}

Folder::Folder(const FolderDefinition &definition, AccountState *accountState, QObject *parent)
    : QObject(parent)
    , _definition(definition)
    , _accountState(accountState)
{
    // Has to happen before the journal is created, which takes its path from the definition. The
    // generated name stays in _definition, so saveToSettings() stores it too.
    if (_definition.journalPath.isEmpty() && accountState) {
        _definition.journalPath = _definition.defaultJournalPath(accountState->account());
    }
    _journal = std::make_unique<SyncJournalDb>(_definition.absoluteJournalPath());
    _syncResult.setFolder(_definition.alias);
}

Folder::~Folder() = default;

QString Folder::cleanPath() const
{
    // Drops the trailing slash of the local path. QDir leaves it on a drive root, hence the extra
    // cut: "C:/Sync/" gives "C:/Sync", and "C:/" gives "C:".
    auto cleaned = QDir::cleanPath(_definition.localPath);
    if (cleaned.length() == 3 && cleaned.endsWith(QLatin1String(":/"))) {
        cleaned.chop(1);
    }
    return cleaned;
}

QString Folder::settingsGroup() const
{
    return _definition.virtualFilesMode == Vfs::WindowsCfApi ? QStringLiteral("FoldersWithPlaceholders")
                                                              : QStringLiteral("Folders");
}

void Folder::saveToSettings() const
{
    auto settings = _accountState->settings();
    // Both groups must be open before the save, because FolderDefinition::save() writes bare keys.
    settings->beginGroup(settingsGroup());
    settings->beginGroup(_definition.alias);
    FolderDefinition::save(*settings, _definition);
    settings->endGroup();
    settings->endGroup();
    settings->sync();
}

void Folder::removeFromSettings() const
{
    auto settings = _accountState->settings();
    // settingsGroup() depends on the current mode, so an entry saved under another mode would
    // survive if only that group were cleared. Removing a group's name takes the keys below it
    // along.
    for (const auto group : { "Folders", "Multifolders", "FoldersWithPlaceholders" }) {
        settings->remove(QLatin1String(group) + QLatin1Char('/') + _definition.alias);
    }
}

void Folder::implicitlyHydrateFile(const QString &relativePath)
{
    qCInfo(lcFolder) << "Implicitly hydrate virtual file:" << relativePath;
}

void Folder::setRootPinState(PinState state)
{
    _journal->internalPinStates().setForPath(QByteArray(), state);
}

bool Folder::wipeForRemoval()
{
    const auto journalPath = _definition.absoluteJournalPath();
    // Closed first, because Windows refuses to delete a file that is still open.
    _journal->close();
    bool ok = true;
    // SQLite may keep a write-ahead log and its shared-memory index beside the database. A failure
    // is noted and the work goes on, so that as much as possible is removed; a file that does not
    // exist is no failure.
    for (const auto &suffix : { QString(), QStringLiteral("-wal"), QStringLiteral("-shm") }) {
        const QFileInfo file(journalPath + suffix);
        if (file.exists() && !QFile::remove(file.filePath())) {
            qCWarning(lcFolder) << "Could not remove" << file.filePath();
            ok = false;
        }
    }
    QDir local(_definition.localPath);
    if (local.exists() && !local.removeRecursively()) {
        qCWarning(lcFolder) << "Could not remove the local files of" << _definition.localPath;
        ok = false;
    }
    return ok;
}

}
