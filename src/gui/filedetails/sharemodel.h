#pragma once

#include "filedetails/share.h"

#include <QAbstractListModel>
#include <QHash>
#include <QJsonArray>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QSet>
#include <QSharedPointer>

namespace VRN {

class AccountState;
class Folder;
class ShareManager;

// The shares of one local file or folder, for the sharing tab of the
// file-details window: the server's shares plus rows of its own (a
// placeholder that offers a link, the internal link, a secure-file-drop
// placeholder), what sharing is possible there, and the operations the
// window calls. Rebuilt from the server whenever the account state or the
// path changes. GUI thread.
class ShareModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(VRN::AccountState *accountState READ accountState WRITE setAccountState NOTIFY accountStateChanged)
    Q_PROPERTY(QString localPath READ localPath WRITE setLocalPath NOTIFY localPathChanged)
    Q_PROPERTY(bool accountConnected READ accountConnected NOTIFY accountConnectedChanged)
    Q_PROPERTY(bool sharingEnabled READ sharingEnabled NOTIFY sharingEnabledChanged)
    Q_PROPERTY(bool publicLinkSharesEnabled READ publicLinkSharesEnabled NOTIFY publicLinkSharesEnabledChanged)
    Q_PROPERTY(bool userGroupSharingEnabled READ userGroupSharingEnabled NOTIFY userGroupSharingEnabledChanged)
    Q_PROPERTY(bool canShare READ canShare NOTIFY sharePermissionsChanged)
    Q_PROPERTY(bool isShareDisabledEncryptedFolder READ isShareDisabledEncryptedFolder NOTIFY isShareDisabledEncryptedFolderChanged)
    Q_PROPERTY(bool fetchOngoing READ fetchOngoing NOTIFY fetchOngoingChanged)
    Q_PROPERTY(bool hasInitialShareFetchCompleted READ hasInitialShareFetchCompleted NOTIFY hasInitialShareFetchCompletedChanged)
    Q_PROPERTY(bool serverAllowsResharing READ serverAllowsResharing NOTIFY serverAllowsResharingChanged)
    Q_PROPERTY(QVariantList sharees READ sharees NOTIFY shareesChanged)
    Q_PROPERTY(bool displayShareOwner READ displayShareOwner NOTIFY displayShareOwnerChanged)
    Q_PROPERTY(QString shareOwnerDisplayName READ shareOwnerDisplayName NOTIFY shareOwnerDisplayNameChanged)
    Q_PROPERTY(QString shareOwnerAvatar READ shareOwnerAvatar NOTIFY shareOwnerAvatarChanged)
    Q_PROPERTY(bool sharedWithMeExpires READ sharedWithMeExpires NOTIFY sharedWithMeExpiresChanged)
    Q_PROPERTY(QString sharedWithMeRemainingTimeString READ sharedWithMeRemainingTimeString NOTIFY sharedWithMeRemainingTimeStringChanged)

public:
    enum Roles {
        ShareRole = Qt::UserRole + 1,
        ShareTypeRole,
        ShareIdRole,
        IconUrlRole,
        AvatarUrlRole,
        LinkRole,
        LinkShareNameRole,
        LinkShareLabelRole,
        NoteEnabledRole,
        NoteRole,
        ExpireDateEnabledRole,
        ExpireDateEnforcedRole,
        ExpireDateRole,
        EnforcedMaximumExpireDateRole,
        PasswordProtectEnabledRole,
        PasswordRole,
        PasswordEnforcedRole,
        EditingAllowedRole,
        CurrentPermissionModeRole,
        SharedItemTypeRole,
        IsSharePermissionsChangeInProgress,
        HideDownloadEnabledRole,
        IsHideDownloadEnabledChangeInProgress,
        ResharingAllowedRole,
    };
    Q_ENUM(Roles)

    enum ShareType {
        ShareTypeUser = Share::TypeUser,
        ShareTypeGroup = Share::TypeGroup,
        ShareTypeLink = Share::TypeLink,
        ShareTypeEmail = Share::TypeEmail,
        ShareTypeRemote = Share::TypeRemote,
        ShareTypeTeam = Share::TypeTeam,
        ShareTypeRoom = Share::TypeRoom,
        ShareTypePlaceholderLink = Share::TypePlaceholderLink,
        ShareTypeInternalLink = Share::TypeInternalLink,
        ShareTypeSecureFileDropPlaceholderLink = Share::TypeSecureFileDropPlaceholderLink,
    };
    Q_ENUM(ShareType)

    enum class SharedItemType {
        SharedItemTypeUndefined = -1,
        SharedItemTypeFile,
        SharedItemTypeFolder,
        SharedItemTypeEncryptedFile,
        SharedItemTypeEncryptedFolder,
        SharedItemTypeEncryptedTopLevelFolder,
    };
    Q_ENUM(SharedItemType)

    enum class SharePermissionsMode {
        ModeViewOnly,
        ModeUploadAndEditing,
        ModeFileDropOnly,
    };
    Q_ENUM(SharePermissionsMode)

    explicit ShareModel(QObject *parent = nullptr);
    ~ShareModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    AccountState *accountState() const;
    QString localPath() const { return _localPath; }
    bool accountConnected() const;
    bool sharingEnabled() const;
    bool publicLinkSharesEnabled() const;
    bool userGroupSharingEnabled() const;
    bool canShare() const;
    bool isShareDisabledEncryptedFolder() const { return _isShareDisabledEncryptedFolder; }
    bool fetchOngoing() const { return _fetchOngoing; }
    bool hasInitialShareFetchCompleted() const { return _hasInitialShareFetchCompleted; }
    bool serverAllowsResharing() const;
    QVariantList sharees() const;
    bool displayShareOwner() const { return _displayShareOwner; }
    QString shareOwnerDisplayName() const { return _shareOwnerDisplayName; }
    QString shareOwnerAvatar() const { return _shareOwnerAvatar; }
    bool sharedWithMeExpires() const { return _sharedWithMeExpires; }
    QString sharedWithMeRemainingTimeString() const { return _sharedWithMeRemainingTimeString; }

    QString displayStringForShare(const SharePtr &share, bool displayFull) const;

    // A password of 24 to 28 printable characters with a digit, a capital,
    // a small letter and a special character; empty when the system's
    // random source failed.
    Q_INVOKABLE static QString generatePassword();
    // The random source of generatePassword (OpenSSL's by default), so
    // that tests can make it fail; null restores the default.
    using RandomBytesFunction = int (*)(unsigned char *, int);
    static void setRandomBytesFunctionForTest(RandomBytesFunction function);

signals:
    void accountStateChanged();
    void localPathChanged();
    void accountConnectedChanged();
    void sharingEnabledChanged();
    void publicLinkSharesEnabledChanged();
    void userGroupSharingEnabledChanged();
    void sharePermissionsChanged();
    void isShareDisabledEncryptedFolderChanged();
    void fetchOngoingChanged();
    void hasInitialShareFetchCompletedChanged();
    void serverAllowsResharingChanged();
    void shareesChanged();
    void displayShareOwnerChanged();
    void shareOwnerDisplayNameChanged();
    void shareOwnerAvatarChanged();
    void sharedWithMeExpiresChanged();
    void sharedWithMeRemainingTimeStringChanged();

    void internalLinkReady();
    void serverError(int code, const QString &message) const;
    void passwordSetError(const QString &shareId, int code, const QString &message);
    // A note that was refused, by the server or because the share cannot
    // carry one; the row's note is unchanged.
    void noteSetError(const QString &shareId, int code, const QString &message) const;
    void requestPasswordForLinkShare();
    void requestPasswordForEmailSharee(const VRN::ShareePtr &sharee);
    void sharesChanged();
    // The server confirmed a change the window asked for: a share made or
    // removed, or one of its values set.
    void changeConfirmed();

public slots:
    void setAccountState(VRN::AccountState *accountState);
    void setLocalPath(const QString &localPath);

    void createNewLinkShare() const;
    void createNewLinkShareWithPassword(const QString &password) const;
    void createNewUserGroupShare(const VRN::ShareePtr &sharee);
    void createNewUserGroupShareFromQml(const QVariant &sharee);
    void createNewUserGroupShareWithPassword(const VRN::ShareePtr &sharee, const QString &password) const;
    void createNewUserGroupShareWithPasswordFromQml(const QVariant &sharee, const QString &password) const;
    void deleteShare(const VRN::SharePtr &share) const;
    void deleteShareFromQml(const QVariant &share) const;
    void toggleShareAllowEditing(const VRN::SharePtr &share, bool enable);
    void toggleShareAllowEditingFromQml(const QVariant &share, bool enable);
    void toggleShareAllowResharing(const VRN::SharePtr &share, bool enable);
    void toggleShareAllowResharingFromQml(const QVariant &share, bool enable);
    void toggleSharePasswordProtect(const VRN::SharePtr &share, bool enable);
    void toggleSharePasswordProtectFromQml(const QVariant &share, bool enable);
    void toggleShareExpirationDate(const VRN::SharePtr &share, bool enable) const;
    void toggleShareExpirationDateFromQml(const QVariant &share, bool enable) const;
    void toggleHideDownloadFromQml(const QVariant &share, bool enable);
    void changePermissionModeFromQml(const QVariant &share, VRN::ShareModel::SharePermissionsMode permissionMode);
    void setLinkShareLabel(const QSharedPointer<VRN::LinkShare> &linkShare, const QString &label) const;
    void setLinkShareLabelFromQml(const QVariant &linkShare, const QString &label) const;
    void setShareExpireDate(const VRN::SharePtr &share, qint64 milliseconds) const;
    void setShareExpireDateFromQml(const QVariant &share, const QVariant &milliseconds) const;
    void setSharePassword(const VRN::SharePtr &share, const QString &password);
    void setSharePasswordFromQml(const QVariant &share, const QString &password);
    void setShareNote(const VRN::SharePtr &share, const QString &note) const;
    void setShareNoteFromQml(const QVariant &share, const QString &note) const;

private slots:
    void resetData();
    void updateData();
    void initShareManager();
    void slotPropfindReceived(const QVariantMap &result);
    void slotShareRecordsFetched(const QJsonArray &records);
    void slotSharedWithMeFetched(const QList<VRN::SharePtr> &shares);

    void slotAddShare(const VRN::SharePtr &share);
    void slotRemoveShareWithId(const QString &shareId);
    void slotAddSharee(const VRN::ShareePtr &sharee);
    void slotRemoveSharee(const VRN::ShareePtr &sharee);
    void handleLinkShare();
    void handlePlaceholderLinkShare();
    void handleSecureFileDropLinkShare();
    void setupInternalLinkShare();
    void setSharePermissionChangeInProgress(const QString &shareId, bool value);
    void setHideDownloadEnabledChangeInProgress(const QString &shareId, bool value);

    void slotSharePermissionsSet(const QString &shareId);
    void slotSharePasswordSet(const QString &shareId);
    void slotShareNoteSet(const QString &shareId);
    void slotHideDownloadSet(const QString &shareId);
    void slotShareLabelSet(const QString &shareId);
    void slotShareExpireDateSet(const QString &shareId);

    void slotDeleteE2EeShare(const VRN::SharePtr &share) const;

private:
    bool validCapabilities() const;
    bool isEncryptedItem() const;
    bool isSecureFileDropSupportedFolder() const;
    void emitRowChanged(const QString &shareId, const QList<int> &roles);
    // Expiry and note exist only on links and on shares with users, groups,
    // e-mail addresses, federated users and conversations; for any other
    // share nothing is sent and the window is told why.
    void refuseExpireDate(const SharePtr &share) const;
    void refuseNote(const SharePtr &share) const;
    // Passes the share's reports on to the rows and the window.
    void connectShare(const SharePtr &share);
    void rebuildDuplicateDisplayNames();
    // Marks the shares about to become rows from `firstRow` on whose
    // recipient reads like another row's; returns the rows already shown
    // that this marks anew.
    QList<int> markDuplicateDisplayNames(int firstRow, const QList<SharePtr> &shares);
    // Adds the next part of the fetched records as rows; the rest follow
    // in later turns of the event loop so that the window stays live.
    void addFetchedShareBatch();

    QString iconUrlForShare(const SharePtr &share) const;
    QString avatarUrlForShare(const SharePtr &share) const;
    bool expireDateEnforcedForShare(const SharePtr &share) const;
    qint64 enforcedMaxExpireDateForShare(const SharePtr &share) const;
    QVariant rowData(int row, int role) const;

    bool _fetchOngoing = false;
    bool _hasInitialShareFetchCompleted = false;
    bool _sharePermissionChangeInProgress = false;
    bool _hideDownloadEnabledChangeInProgress = false;
    bool _isShareDisabledEncryptedFolder = false;
    SharePtr _placeholderLinkShare;
    SharePtr _internalLinkShare;
    SharePtr _secureFileDropPlaceholderLinkShare;

    QPointer<AccountState> _accountState;
    QPointer<Folder> _folder;

    QString _localPath;
    QString _sharePath;
    int _maxSharingPermissions = 0;
    SharedItemType _sharedItemType = SharedItemType::SharedItemTypeUndefined;
    QString _privateLinkUrl;
    QByteArray _fileRemoteId;

    bool _displayShareOwner = false;
    QString _shareOwnerDisplayName;
    QString _shareOwnerAvatar;
    bool _sharedWithMeExpires = false;
    QString _sharedWithMeRemainingTimeString;

    QSharedPointer<ShareManager> _manager;

    QList<SharePtr> _shares;
    QHash<QString, QPersistentModelIndex> _shareIdIndexHash;
    QHash<QString, QString> _shareIdRecentlySetPasswords;
    QList<ShareePtr> _sharees;
    QHash<int, QSharedPointer<QSet<int>>> _duplicateDisplayNameShareIndices;
    // The rows of each recipient text, behind the marks above.
    QHash<QString, QSharedPointer<QSet<int>>> _rowsByDisplayText;

    // The fetched list still being added, and how far.
    QJsonArray _pendingRecords;
    qsizetype _pendingNext = 0;
    // A share of the list replaced a row: the marks are rebuilt at the end.
    bool _pendingReplacedRows = false;

    // While a fetched list is added: the per-row follow-ups run once after it.
    bool _addingFetchedShares = false;
    // Counts rebuilds: a reply of an earlier rebuild must not fill the new one.
    quint64 _generation = 0;
};

}
