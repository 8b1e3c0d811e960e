#pragma once

#include "filedetails/sharee.h"

#include <QAbstractListModel>
#include <QJsonDocument>
#include <QPointer>
#include <QSet>
#include <QTimer>

namespace VRN {

class AccountState;

// The recipients offered by the search field of the sharing tab: waits for
// a pause in typing, asks the server, leaves out the recipients the item is
// already shared with, and ends the list with an entry that searches the
// global lookup service or reports its outcome. GUI thread.
class ShareeModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(VRN::AccountState *accountState READ accountState WRITE setAccountState NOTIFY accountStateChanged)
    Q_PROPERTY(bool shareItemIsFolder READ shareItemIsFolder WRITE setShareItemIsFolder NOTIFY shareItemIsFolderChanged)
    Q_PROPERTY(QString searchString READ searchString WRITE setSearchString NOTIFY searchStringChanged)
    Q_PROPERTY(bool fetchOngoing READ fetchOngoing NOTIFY fetchOngoingChanged)
    Q_PROPERTY(LookupMode lookupMode READ lookupMode WRITE setLookupMode NOTIFY lookupModeChanged)
    Q_PROPERTY(QVariantList shareeBlocklist READ shareeBlocklist WRITE setShareeBlocklist NOTIFY shareeBlocklistChanged)

public:
    enum class LookupMode {
        LocalSearch = 0,
        GlobalSearch = 1,
    };
    Q_ENUM(LookupMode)

    enum Roles {
        ShareeRole = Qt::UserRole + 1,
        AutoCompleterStringMatchRole,
        TypeRole,
        IconRole,
    };
    Q_ENUM(Roles)

    explicit ShareeModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    AccountState *accountState() const { return _accountState.data(); }
    bool shareItemIsFolder() const { return _shareItemIsFolder; }
    QString searchString() const { return _searchString; }
    bool fetchOngoing() const { return _fetchOngoing; }
    LookupMode lookupMode() const { return _lookupMode; }
    QVariantList shareeBlocklist() const;

    // One reply entry (label, value/shareType, value/shareWith,
    // value/shareWithAdditionalInfo) as a recipient.
    static ShareePtr readSharee(const QJsonObject &entry);
    // The debounce of typing; tests shorten it.
    void setSearchDelay(int msec) { _searchTimer.setInterval(msec); }

signals:
    void accountStateChanged();
    void shareItemIsFolderChanged();
    void searchStringChanged();
    void fetchOngoingChanged();
    void lookupModeChanged();
    void shareeBlocklistChanged();
    void shareesReady();
    void displayErrorMessage(int code, const QString &message);

public slots:
    void setAccountState(VRN::AccountState *accountState);
    void setShareItemIsFolder(bool shareItemIsFolder);
    void setSearchString(const QString &searchString);
    void setLookupMode(VRN::ShareeModel::LookupMode lookupMode);
    void setShareeBlocklist(const QVariantList &shareeBlocklist);
    void searchGlobally();
    void fetch();

private slots:
    void shareesFetched(const QJsonDocument &reply);
    void insertSearchGloballyItem(const QList<VRN::ShareePtr> &newShareesFetched);
    void filterSharees();
    void slotDarkModeChanged();

private:
    bool isBlocked(const ShareePtr &sharee) const;
    void clearRows();
    // A recipient as the block list compares it: type and identifier.
    static QString blockKey(Sharee::Type type, const QString &shareWith);

    QTimer _searchTimer;
    QPointer<AccountState> _accountState;
    QString _searchString;
    bool _shareItemIsFolder = false;
    bool _fetchOngoing = false;
    LookupMode _lookupMode = LookupMode::LocalSearch;
    QList<ShareePtr> _sharees;
    QList<ShareePtr> _shareeBlocklist;
    // The block list by type and identifier: an item may have tens of
    // thousands of shares, and every result is looked up.
    QSet<QString> _blockedKeys;
    ShareePtr _searchGloballyPlaceholder;
    // Each request's number; only the latest one's reply or error counts,
    // so a slow answer for older text never replaces a newer list.
    quint64 _requestGeneration = 0;
};

}
