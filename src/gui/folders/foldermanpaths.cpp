// Checks on local directories that are to become sync folders, and the
// mapping of server paths to the loaded folders' local copies.

#include "folderman.h"

#include "abstractcredentials.h"
#include "account.h"
#include "filesystem.h"
#include "utility.h"
#include "utilitywin.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

namespace VRN {

// Vets a local directory before it becomes a sync root and finds the local copies of a server
// path. checkPathValidityForNewFolder first runs the disk checks of checkLocalPathUsable, then
// compares canonical paths with each loaded folder; findGoodPathForNewSyncFolder feeds it numbered
// candidates until one passes. The validity checks signal success with an empty message, so
// callers test the text or the result code. The folder map is read here but not changed.
Q_DECLARE_LOGGING_CATEGORY(lcFolderMan)

namespace {
    // Both spellings of the journal name start with a dot, so without QDir::Hidden the listing
    // would miss them where dot files count as hidden. A directory that doesn't exist lists
    // nothing and gives 0.
    int countJournalFiles(const QString &directory)
    {
        return QDir(directory)
            .entryList({ QStringLiteral(".sync_*.db"), QStringLiteral("._sync_*.db") }, QDir::Files | QDir::Hidden | QDir::System)
            .size();
    }

    // The path is cleaned first because QFileInfo takes "/a/b/" as an unnamed entry inside "/a/b"
    // and would return the directory itself. A file-system root is its own parent, which the
    // recursive callers use as their stop.
    QString parentPath(const QString &path)
    {
        return QFileInfo(QDir::cleanPath(path)).dir().path();
    }

    // Returns an empty string when the path can be used, otherwise the translated reason. A path
    // that doesn't exist yet is judged by its nearest existing ancestor: for "/home/a/new/sub"
    // with only "/home/a" present, the climb ends there and tests that it is a writable directory.
    // The journal test runs at each level of the climb, so a missing directory right below a sync
    // folder is refused too.
    QString checkLocalPathUsable(const QString &path)
    {
        if (path.isEmpty()) {
            return FolderMan::tr("Please choose a different location. The selected folder isn't valid.");
        }
        Utility::NtfsPermissionLookupRAII permissionLookup;
        const auto shown = QDir::toNativeSeparators(path);
        if (countJournalFiles(path) > 0) {
            return FolderMan::tr("Please choose a different location. %1 is already being used as a sync folder.").arg(shown);
        }
        if (!FileSystem::fileExists(path)) {
            const auto parent = parentPath(path);
            // The climb has reached the root without meeting anything that exists; going on would
            // recurse forever.
            if (parent == QDir::cleanPath(path)) {
                return FolderMan::tr("Please choose a different location. The path %1 doesn't exist.").arg(shown);
            }
            return checkLocalPathUsable(parent);
        }
        if (!FileSystem::isDir(path)) {
            return FolderMan::tr("Please choose a different location. The path %1 isn't a folder.").arg(shown);
        }
        // Both tests have to fail before the path is refused, so a directory reported as read-only
        // still passes if a file can be created in it.
        if (!FileSystem::isWritable(path) && !Utility::canCreateFileInPath(path)) {
            return FolderMan::tr("Please choose a different location. You don't have enough permissions to write to %1.", "folder location")
                .arg(shown);
        }
        return {};
    }

    // canonicalFilePath() is empty for a missing path, so only the existing part is resolved and
    // the missing names are put back behind it. With "/link" pointing to "/data", the missing
    // "/link/new" becomes "/data/new".
    QString resolveCanonicalPath(const QString &path)
    {
        const QFileInfo info(path);
        if (info.exists()) {
            return info.canonicalFilePath();
        }
        const auto parent = parentPath(path);
        if (parent == QDir::cleanPath(path)) {
            return path;
        }
        return resolveCanonicalPath(parent) + QLatin1Char('/') + info.fileName();
    }
}

QPair<FolderMan::PathValidityResult, QString> FolderMan::checkPathValidityForNewFolder(const QString &path, const QUrl &serverUrl) const
{
    QPair<PathValidityResult, QString> result(PathOk, QString());

    const auto unusable = checkLocalPathUsable(path);
    if (!unusable.isEmpty()) {
        qCDebug(lcFolderMan) << path << unusable;
        return { PathNotUsable, unusable };
    }

    const auto cs = Utility::fsCasePreserving() ? Qt::CaseInsensitive : Qt::CaseSensitive;
    // The closing slash makes the prefix tests below stop at whole names: "/a/sync/" is no prefix
    // of "/a/sync2/", while "/a/sync" would be one of "/a/sync2".
    const auto userDir = QDir::cleanPath(resolveCanonicalPath(path)) + QLatin1Char('/');
    const auto shown = QDir::toNativeSeparators(path);
    // The loop doesn't stop at a hit, so with several conflicting folders the last one in map
    // order decides the result.
    for (auto folder : _folderMap) {
        const auto folderDir = QDir::cleanPath(resolveCanonicalPath(folder->path())) + QLatin1Char('/');
        const bool differentPaths = QString::compare(folderDir, userDir, cs) != 0;
        if (differentPaths && folderDir.startsWith(userDir, cs)) {
            result = { PathContainsSyncFolder, tr("Please choose a different location. %1 is already being used as a sync folder.").arg(shown) };
        }
        if (differentPaths && userDir.startsWith(folderDir, cs)) {
            result = { PathInsideSyncFolder,
                tr("Please choose a different location. %1 is already contained in a folder used as a sync folder.").arg(shown) };
        }
        // The same directory is refused here only for the same account. With the default, invalid
        // serverUrl this test is skipped.
        if (!differentPaths && serverUrl.isValid()) {
            const auto account = folder->accountState()->account();
            auto folderUrl = account->url();
            // The user name is part of the comparison, so serverUrl has to carry it as well; two
            // users of one server count as different accounts.
            folderUrl.setUserName(account->credentials() ? account->credentials()->user() : QString());
            if (serverUrl == folderUrl) {
                result = { PathSyncedWithSameAccount,
                    tr("Please choose a different location. %1 is already being used as a sync folder for %2.", "folder location, server url")
                        .arg(shown, serverUrl.toString()) };
            }
        }
    }
    return result;
}

// Tries the base name, then the base with 2 to 100 appended: if "/home/a/Sync" exists,
// "/home/a/Sync2" is next. An existingPathFlag of 1 lets an existing directory pass. When nothing
// fits, basePath comes back unchanged, so the result still has to be validated by the caller.
QString FolderMan::findGoodPathForNewSyncFolder(const QString &basePath, const QUrl &serverUrl, int existingPathFlag) const
{
    const auto normalisedBase = QDir::cleanPath(basePath);
    // Numbered candidates share this parent, so if it belongs to a sync folder no other number
    // could help.
    if (folderForPath(resolveCanonicalPath(parentPath(normalisedBase)))) {
        return basePath;
    }
    for (int attempt = 1; attempt <= 100; ++attempt) {
        const auto candidate = attempt == 1 ? normalisedBase : normalisedBase + QString::number(attempt);
        const bool isGood = checkPathValidityForNewFolder(candidate, serverUrl).second.isEmpty()
            && (existingPathFlag == 1 || !QFileInfo::exists(candidate));
        if (isGood) {
            return candidate;
        }
    }
    return basePath;
}

// One journal is the normal state of a sync folder; from two on the message is returned as the
// error of the Result.
Result<void, QString> FolderMan::unsupportedConfiguration(const QString &path)
{
    if (countJournalFiles(path) >= 2) {
        return tr("The folder %1 is linked to multiple accounts.\nThis setup can cause data loss and it is no longer supported.\n"
                  "To resolve this issue: please remove %1 from one of the accounts and create a new sync folder.\n"
                  "For advanced users: this issue might be related to multiple sync database files found in one folder. Please check "
                  "%1 for outdated and unused .sync_*.db files and remove them.")
            .arg(path);
    }
    return {};
}

// A null account searches the folders of all accounts. With the remote root "/Docs/" synced to
// "/home/a/D", the path "Docs/x.txt" gives "/home/a/D/x.txt", listed only if it exists on disk.
QStringList FolderMan::findFileInLocalFolders(const QString &relPath, const AccountPtr &account) const
{
    const auto serverPath = relPath.startsWith(QLatin1Char('/')) ? relPath : QLatin1Char('/') + relPath;
    QStringList found;
    for (auto folder : _folderMap) {
        if (account && folder->accountState()->account() != account) {
            continue;
        }
        const auto prefix = folder->remotePathTrailingSlash();
        if (!serverPath.startsWith(prefix)) {
            continue;
        }
        const auto localPath = folder->cleanPath() + QLatin1Char('/') + serverPath.mid(prefix.length());
        if (QFileInfo::exists(localPath)) {
            found.append(localPath);
        }
    }
    return found;
}

}
