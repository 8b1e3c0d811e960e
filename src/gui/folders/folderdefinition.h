#pragma once

#include "syncfwd.h"
#include "vfs.h"

#include <QByteArray>
#include <QString>
#include <QUuid>

class QSettings;

namespace VRN {

// The persisted description of one sync folder: which local directory pairs
// with which server path, where its journal lives and how it syncs.
struct FolderDefinition
{
    QString alias;
    // Absolute, "/" separators, trailing "/".
    QString localPath;
    // Normally a file name relative to localPath.
    QString journalPath;
    // Below the account's WebDAV root: leading "/", no trailing "/".
    QString targetPath;
    bool paused = false;
    bool ignoreHiddenFiles = false;
    Vfs::Mode virtualFilesMode = Vfs::Off;
    QUuid navigationPaneClsid;
    // The mode came from the legacy "usePlaceholders"; never stored.
    bool upgradeVfsMode = false;
    QByteArray securityScopedBookmarkData;

    // Reads one folder from the group the caller has entered.
    static bool load(QSettings &settings, const QString &alias, FolderDefinition *folder);
    // Writes one folder into the group the caller has entered; does not flush.
    static void save(QSettings &settings, const FolderDefinition &folder);
    static QString prepareLocalPath(const QString &path);
    static QString prepareTargetPath(const QString &path);
    QString absoluteJournalPath() const;
    QString defaultJournalPath(AccountPtr account) const;
};

}
