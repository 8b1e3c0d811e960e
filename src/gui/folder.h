#pragma once

#include "accountstate.h"
#include "syncresult.h"
#include "vfs.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUuid>

#include <memory>

class QSettings;

namespace VRN {

class SyncJournalDb;

// The persisted description of one sync folder.
struct FolderDefinition
{
    QString alias;
    QString localPath;
    QString journalPath;
    QString targetPath;
    bool paused = false;
    bool ignoreHiddenFiles = false;
    Vfs::Mode virtualFilesMode = Vfs::Off;
    QUuid navigationPaneClsid;
    bool upgradeVfsMode = false;
    QByteArray securityScopedBookmarkData;

    static bool load(QSettings &settings, const QString &alias, FolderDefinition *folder);
    static void save(QSettings &settings, const FolderDefinition &folder);
    static QString prepareLocalPath(const QString &path);
    static QString prepareTargetPath(const QString &path);
    QString absoluteJournalPath() const;
    QString defaultJournalPath(AccountPtr account) const;
};

// One sync folder: its definition, account and journal. Syncing itself
// comes with the folder management; this object only keeps what start-up,
// the account set-up and the account connection need.
class Folder : public QObject
{
    Q_OBJECT
public:
    Folder(const FolderDefinition &definition, AccountState *accountState, QObject *parent = nullptr);
    ~Folder() override;

    QString alias() const { return _definition.alias; }
    QString path() const { return _definition.localPath; }
    QString cleanPath() const;
    QString remotePath() const { return _definition.targetPath; }
    AccountState *accountState() const { return _accountState.data(); }
    const FolderDefinition &definition() const { return _definition; }
    SyncJournalDb *journalDb() const { return _journal.get(); }
    SyncResult syncResult() const { return _syncResult; }

    void saveToSettings() const;
    void removeFromSettings() const;
    void implicitlyHydrateFile(const QString &relativePath);
    void setRootPinState(PinState state);
    // Removes the journal and the folder's local files; false when anything stayed.
    bool wipeForRemoval();

signals:
    void syncFinished(const VRN::SyncResult &result);

private:
    QString settingsGroup() const;

    FolderDefinition _definition;
    AccountStatePtr _accountState;
    std::unique_ptr<SyncJournalDb> _journal;
    SyncResult _syncResult;
};

}
