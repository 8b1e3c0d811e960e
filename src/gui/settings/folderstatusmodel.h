#pragma once

#include <QAbstractItemModel>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileIconProvider>
#include <QHash>
#include <QIcon>
#include <QMap>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QStringList>

#include <memory>
#include <optional>

class QNetworkReply;

namespace VRN {

class AccountState;
struct ExtraFolderInfo;
class Folder;
class LsColJob;
class ProgressInfo;

// The folder tree of an account page: one row per sync folder of the
// account (sorted by title) and a trailing row that adds a folder; below a
// folder its server sub-folders, listed one level at a time when the view
// asks, with the selective-sync check boxes; and each folder's live progress
// and state. Check-box changes reach the journals only through
// slotApplySelectiveSync(). GUI thread only.
class FolderStatusModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    enum {
        FileIdRole = Qt::UserRole + 1,
        AliasRole = Qt::UserRole + 100,
        TitleRole,
        LocalPathRole,
        RemotePathRole,
        ConflictMessagesRole,
        ErrorMessagesRole,
        InfoMessagesRole,
        PausedRole,
        StatusIconRole,
        ConnectedRole,
        OverallPercentRole,
        OverallSyncTextRole,
        ItemProgressTextRole,
        AddButtonRole,
        SyncModeTextRole,
        GrantAccessRole,
    };

    enum ItemType {
        RootFolder = 0,
        SubFolder = 1,
        AddButton = 2,
        FetchLabel = 3,
    };
    Q_ENUM(ItemType)

    struct ListingInProgress;
    // Permissions and encryption flags of one listing's entries, by path.
    struct ListingProperties
    {
        QHash<QString, QString> permissions;
        QHash<QString, QString> encryption;
    };

    // One node of the tree. Nodes live in lists that reallocate: only the
    // index scheme (an index's internal pointer is its parent node) points
    // into them.
    struct SubFolderInfo
    {
        struct Progress
        {
            bool isNull() const { return _itemProgressText.isEmpty() && _overallSyncText.isEmpty() && _warningCount == 0; }
            QString _itemProgressText;
            QString _overallSyncText;
            int _warningCount = 0;
            int _overallPercent = 0;
        };

        Folder *_folder = nullptr;
        QString _name;
        // Relative to the sync folder, with a trailing "/"; "/" for a folder row.
        QString _path;
        // For an encrypted sub-folder: its path as the server lists it.
        QString _e2eMangledName;
        QList<int> _pathIdx;
        QList<SubFolderInfo> _subs;
        qint64 _size = 0;
        bool _isExternal = false;
        bool _isEncrypted = false;
        bool _fetched = false;
        QPointer<LsColJob> _fetchingJob;
        bool _hasError = false;
        QString _lastErrorString;
        bool _fetchingLabel = false;
        bool _isPending = false;
        QByteArray _fileId;
        Qt::CheckState _checked = Qt::Checked;
        bool _isNonDecryptable = false;
        Progress _progress;
        // A finished listing whose entries are still being turned into rows.
        std::shared_ptr<ListingInProgress> _listing;

        // Forgets the children (and a running listing) so that the node is listed again.
        void resetSubs(FolderStatusModel *model, const QModelIndex &index);
        // An error or fetching row stands in for the children.
        bool hasLabel() const { return _hasError || _fetchingLabel; }
    };

    explicit FolderStatusModel(QObject *parent = nullptr);
    ~FolderStatusModel() override;

    // Rebuilds the top level for the folders of `accountState` (not null).
    void setAccountState(const AccountState *accountState);
    const AccountState *accountState() const { return _accountState; }
    bool isDirty() const { return _dirty; }

    SubFolderInfo *infoForIndex(const QModelIndex &index) const;
    ItemType classify(const QModelIndex &index) const;
    // The row of `path` (relative, "/"-separated) below `folder`'s row; the
    // folder's own row for an empty path.
    QModelIndex indexForPath(Folder *folder, const QString &path) const;
    bool isAnyAncestorEncrypted(const QModelIndex &index) const;
    void resetAndFetch(const QModelIndex &index);
    // The folder row's icon for a sync status: the theme's, or its drawing
    // where the theme has no bitmap of it.
    QIcon stateIcon(int status) const;

    // Delays of the fetching row (the check after a request, and how old a
    // listing must be then); the defaults are 1000 and 800 ms.
    static void setFetchProgressDelaysForTest(int checkMs, int thresholdMs);
    // How long a listing may work per event-loop turn; 15 ms by default.
    static void setListingSliceForTest(int ms);

    QModelIndex index(int row, int column = 0, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;

signals:
    void dirtyChanged();
    void suggestExpand(const QModelIndex &index);

public slots:
    void slotUpdateFolderState(VRN::Folder *folder);
    void slotApplySelectiveSync();
    void resetFolders();
    void slotSyncAllPendingBigFolders();
    void slotSyncNoPendingBigFolders();
    void slotSetProgress(const VRN::ProgressInfo &progress);
    void e2eInitializationFinished(bool isNewMnemonicGenerated);

private slots:
    void slotUpdateDirectories(const QStringList &list);
    void slotGatherPermissions(const QString &name, const QMap<QString, QString> &properties);
    void slotGatherEncryptionStatus(const QString &href, const QMap<QString, QString> &properties);
    void slotLscolFinishedWithError(QNetworkReply *r);
    void slotFolderSyncStateChange(VRN::Folder *f);
    void slotFolderScheduleQueueChanged();
    void slotNewBigFolder();
    void slotShowFetchProgress();

private:
    QVariant rootFolderData(const SubFolderInfo &info, int role) const;
    QVariant subFolderData(const QModelIndex &index, const SubFolderInfo &info, int role) const;
    QStringList createBlackList(const SubFolderInfo &root, const QStringList &oldBlackList) const;
    // The excluded paths below `path` by the choices kept across a new
    // listing, for a level that is not listed now.
    QStringList keptBlackList(const Folder *folder, const QString &path, const QStringList &oldBlackList) const;
    void keepChoices(const SubFolderInfo &node);
    // The server path that lists the children of `info`.
    QString listingPath(const SubFolderInfo &info) const;
    // Asks the server again for the sizes of the listed levels at and below
    // `index`, and shows them in place.
    void refreshSizes(const QModelIndex &index);
    void updateSizes(const QPersistentModelIndex &index, const QHash<QString, ExtraFolderInfo> &folderInfos);
    std::optional<Qt::CheckState> keptChoice(const Folder *folder, const QString &path) const;
    bool hasKeptChoices(const Folder *folder) const { return _keptChoices.contains(folder); }
    int rowOfFolder(const Folder *folder) const;
    void computeProgress(const ProgressInfo &progress, SubFolderInfo::Progress *pi);
    void scheduleListing(const std::shared_ptr<ListingInProgress> &listing);
    void continueListing(const std::shared_ptr<ListingInProgress> &listing);
    bool prepareListing(SubFolderInfo *parentInfo, ListingInProgress *listing);

    QList<SubFolderInfo> _folders;
    // The account can go before the page that shows it.
    QPointer<const AccountState> _accountState;
    // Drawn state icons, one per status, so each keeps its rendered sizes.
    mutable QHash<int, QIcon> _drawnStateIcons;
    bool _dirty = false;
    bool _etaShownThisRun = false;
    QMap<QPersistentModelIndex, QElapsedTimer> _fetchStartTimes;
    // Check states the user set before a level was listed again, by folder
    // and node path: unapplied choices survive a new listing of the tree.
    QHash<const Folder *, QHash<QString, Qt::CheckState>> _keptChoices;
    // The run whose end last refreshed each folder's sizes.
    QHash<const Folder *, QDateTime> _sizesOfRun;
    QFileIconProvider _iconProvider;
    // What the running listings reported per entry, by listing job.
    QHash<const QObject *, ListingProperties> _listingProperties;
    // Made once: every sub-folder row shows one of them.
    mutable QIcon _folderIcon;
    mutable QIcon _networkIcon;
};

}

Q_DECLARE_METATYPE(VRN::FolderStatusModel::SubFolderInfo *)
