/*
 * Turns the definition of one sync folder into QSettings entries and back, and normalises its
 * paths. Loading puts the local and target paths through the prepare helpers, while saving writes
 * the members as they are, so a definition built by hand has to be prepared by its builder. The
 * journal path methods build on localPath and therefore belong after that step. No settings group
 * is opened here: both directions work in the one currently open.
 */
#include "folderdefinition.h"

#include "abstractcredentials.h"
#include "account.h"
#include "folderman.h"
#include "guiconstants.h"
#include "syncjournaldb.h"

#include <QDir>
#include <QLoggingCategory>
#include <QSettings>

namespace VRN {

Q_DECLARE_LOGGING_CATEGORY(lcFolder)

namespace {
    const auto localPathC = QStringLiteral("localPath");
    const auto journalPathC = QStringLiteral("journalPath");
    const auto targetPathC = QStringLiteral("targetPath");
    const auto pausedC = QStringLiteral("paused");
    const auto ignoreHiddenFilesC = QStringLiteral("ignoreHiddenFiles");
    const auto virtualFilesModeC = QStringLiteral("virtualFilesMode");
    const auto usePlaceholdersC = QStringLiteral("usePlaceholders");
    const auto navigationPaneClsidC = QStringLiteral("navigationPaneClsid");
    const auto bookmarkC = QStringLiteral("securityScopedBookmarkData");

    void setOrRemove(QSettings &settings, const QString &key, const QVariant &value, bool remove)
    {
        if (remove) {
            settings.remove(key);
        } else {
            settings.setValue(key, value);
        }
    }
}

bool FolderDefinition::load(QSettings &settings, const QString &alias, FolderDefinition *folder)
{
    folder->alias = FolderMan::unescapeAlias(alias);
    folder->localPath = settings.value(localPathC).toString();
    folder->journalPath = settings.value(journalPathC).toString();
    folder->targetPath = settings.value(targetPathC).toString();
    folder->paused = settings.value(pausedC).toBool();
    // A missing key means true here, although a freshly constructed definition starts with false.
    folder->ignoreHiddenFiles = settings.value(ignoreHiddenFilesC, QVariant(true)).toBool();
    folder->navigationPaneClsid = settings.value(navigationPaneClsidC).toUuid();

    // Off stays in force when neither a mode nor the legacy flag is set, and when the mode's text
    // is unknown.
    folder->virtualFilesMode = Vfs::Off;
    const auto mode = settings.value(virtualFilesModeC).toString();
    // The legacy boolean counts only while no mode is stored. If it is true, suffix files are used
    // and upgradeVfsMode records where the mode came from.
    if (mode.isEmpty()) {
        if (settings.value(usePlaceholdersC).toBool()) {
            folder->virtualFilesMode = Vfs::WithSuffix;
            folder->upgradeVfsMode = true;
        }
    } else if (const auto parsed = Vfs::modeFromString(mode)) {
        folder->virtualFilesMode = *parsed;
    } else {
        qCWarning(lcFolder) << "Unknown virtualFilesMode:" << mode << "assuming 'off'";
    }

    folder->securityScopedBookmarkData = settings.value(bookmarkC).toByteArray();
    folder->localPath = prepareLocalPath(folder->localPath);
    folder->targetPath = prepareTargetPath(folder->targetPath);
    return true;
}

void FolderDefinition::save(QSettings &settings, const FolderDefinition &folder)
{
    settings.setValue(localPathC, folder.localPath);
    settings.setValue(journalPathC, folder.journalPath);
    settings.setValue(targetPathC, folder.targetPath);
    settings.setValue(pausedC, folder.paused);
    settings.setValue(ignoreHiddenFilesC, folder.ignoreHiddenFiles);
    settings.setValue(virtualFilesModeC, Vfs::modeToString(folder.virtualFilesMode));
    settings.setValue(settingsVersionKey, folder.virtualFilesMode == Vfs::WindowsCfApi ? 3 : 2);
    // A null id leaves no key behind, so loading gives a null id again.
    setOrRemove(settings, navigationPaneClsidC, folder.navigationPaneClsid, folder.navigationPaneClsid.isNull());
    setOrRemove(settings, bookmarkC, folder.securityScopedBookmarkData, folder.securityScopedBookmarkData.isEmpty());
}

QString FolderDefinition::prepareLocalPath(const QString &path)
{
    auto p = QDir::fromNativeSeparators(path);
    if (!p.endsWith(QLatin1Char('/'))) {
        p.append(QLatin1Char('/'));
    }
    return p;
}

QString FolderDefinition::prepareTargetPath(const QString &path)
{
    auto p = path;
    // Chopping comes before prepending so that the root survives: "/" becomes empty and then "/"
    // again. "Photos/" becomes "/Photos".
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
    // QDir returns an absolute journalPath unchanged, so only a relative one is placed below
    // localPath.
    return QDir(localPath).filePath(journalPath);
}

QString FolderDefinition::defaultJournalPath(AccountPtr account) const
{
    const auto user = account->credentials() ? account->credentials()->user() : account->davUser();
    return SyncJournalDb::makeDbName(localPath, account->url(), targetPath, user);
}

}
