#pragma once

#include "filedetails/sharee.h"
#include "account.h"

#include <QDate>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QStringView>
#include <QUrl>

namespace VRN {

enum SharePermission {
    SharePermissionRead = 1,
    SharePermissionUpdate = 2,
    SharePermissionCreate = 4,
    SharePermissionDelete = 8,
    SharePermissionShare = 16,
};
Q_DECLARE_FLAGS(SharePermissions, SharePermission)
Q_DECLARE_OPERATORS_FOR_FLAGS(SharePermissions)

// One share of a file or folder on the server. Fields change only after
// the server confirmed a change; a signal ending in "Set" reports the
// success, serverError (or a more specific error signal) the failure.
// Created by the share manager's readers, held through SharePtr, no QObject
// parent. GUI thread.
class Share : public QObject
{
    Q_OBJECT
    Q_PROPERTY(VRN::AccountPtr account READ getAccount CONSTANT)
    Q_PROPERTY(QString id READ getId CONSTANT)
    Q_PROPERTY(QString uidOwner READ getUidOwner CONSTANT)
    Q_PROPERTY(QString ownerDisplayName READ getOwnerDisplayName CONSTANT)
    Q_PROPERTY(QString path READ getPath CONSTANT)
    Q_PROPERTY(ShareType shareType READ getShareType CONSTANT)
    Q_PROPERTY(bool isPasswordSet READ isPasswordSet NOTIFY passwordSet)
    Q_PROPERTY(Permissions permissions READ getPermissions WRITE setPermissions NOTIFY permissionsSet)
    Q_PROPERTY(VRN::ShareePtr shareWith READ getShareWith CONSTANT)

public:
    // The server's share types; the negative ones are the share model's own rows.
    enum ShareType {
        TypeSecureFileDropPlaceholderLink = -3,
        TypeInternalLink = -2,
        TypePlaceholderLink = -1,
        TypeUser = 0,
        TypeGroup = 1,
        TypeLink = 3,
        TypeEmail = 4,
        TypeRemote = 6,
        TypeTeam = 7,
        TypeRoom = 10,
    };
    Q_ENUM(ShareType)

    using Permissions = SharePermissions;

    Share(AccountPtr account, const QString &id, const QString &uidOwner, const QString &uidFileOwner,
        const QString &ownerDisplayName, const QString &path, ShareType shareType, bool isPasswordSet = false,
        Permissions permissions = {}, ShareePtr shareWith = {});

    AccountPtr getAccount() const { return _account; }
    QString getId() const { return _id; }
    QString getUidOwner() const { return _uidOwner; }
    QString getUidFileOwner() const { return _uidFileOwner; }
    QString getOwnerDisplayName() const { return _ownerDisplayName; }
    QString getPath() const { return _path; }
    ShareType getShareType() const { return _shareType; }
    ShareePtr getShareWith() const { return _shareWith; }
    Permissions getPermissions() const { return _permissions; }
    bool isPasswordSet() const { return _isPasswordSet; }

    // User, group, e-mail, remote and room shares: those with a recipient,
    // a note and an expiry.
    static bool isUserGroupEmailRemoteOrRoomType(int type);

public slots:
    void deleteShare();
    void setPermissions(VRN::Share::Permissions permissions);
    void setPassword(const QString &password);

signals:
    void permissionsSet();
    void shareDeleted();
    void serverError(int code, const QString &message);
    void passwordSet();
    void hideDownloadSet();
    void passwordSetError(int statusCode, const QString &message);

protected:
    // A request job for this share; its error goes to serverError.
    class OcsShareJob *createShareJob();

    AccountPtr _account;
    QString _id;
    QString _uidOwner;
    QString _uidFileOwner;
    QString _ownerDisplayName;
    QString _path;
    ShareType _shareType;
    bool _isPasswordSet;
    Permissions _permissions;
    ShareePtr _shareWith;

private slots:
    void slotDeleted();
    void slotPermissionsSet(const QJsonDocument &reply, const QVariant &value);
    void slotPasswordSet(const QJsonDocument &reply, const QVariant &value);
    void slotOcsError(int statusCode, const QString &message);
    void slotSetPasswordError(int statusCode, const QString &message);
};

using SharePtr = QSharedPointer<Share>;

// A public link.
class LinkShare : public Share
{
    Q_OBJECT
    Q_PROPERTY(QUrl link READ getLink CONSTANT)
    Q_PROPERTY(QUrl directDownloadLink READ getDirectDownloadLink CONSTANT)
    Q_PROPERTY(bool publicCanUpload READ getPublicCanUpload CONSTANT)
    Q_PROPERTY(bool publicCanReadDirectory READ getPublicCanReadDirectory CONSTANT)
    Q_PROPERTY(QString token READ getToken CONSTANT)
    Q_PROPERTY(QString note READ getNote WRITE setNote NOTIFY noteSet)
    Q_PROPERTY(QString label READ getLabel WRITE setLabel NOTIFY labelSet)
    Q_PROPERTY(QDate expireDate READ getExpireDate WRITE setExpireDate NOTIFY expireDateSet)
    Q_PROPERTY(bool hideDownload READ getHideDownload WRITE setHideDownload NOTIFY hideDownloadSet)

public:
    LinkShare(AccountPtr account, const QString &id, const QString &uidOwner, const QString &uidFileOwner,
        const QString &ownerDisplayName, const QString &path, const QString &token, Permissions permissions,
        bool isPasswordSet, const QUrl &url, const QDate &expireDate, const QString &note, const QString &label,
        bool hideDownload);

    QUrl getLink() const { return _url; }
    QUrl getDirectDownloadLink() const;
    bool getPublicCanUpload() const { return _permissions & SharePermissionCreate; }
    bool getPublicCanReadDirectory() const { return _permissions & SharePermissionRead; }
    QString getToken() const { return _token; }
    QString getNote() const { return _note; }
    QString getLabel() const { return _label; }
    QDate getExpireDate() const { return _expireDate; }
    bool getHideDownload() const { return _hideDownload; }

public slots:
    void setNote(const QString &note);
    void setLabel(const QString &label);
    void setExpireDate(const QDate &expireDate);
    void setHideDownload(bool hideDownload);

signals:
    void expireDateSet();
    void noteSet();
    // A refused note, apart from the other refusals: the window keeps what
    // the user typed.
    void noteSetError(int statusCode, const QString &message);
    void labelSet();

private slots:
    void slotNoteSet(const QJsonDocument &reply, const QVariant &value);
    void slotLabelSet(const QJsonDocument &reply, const QVariant &value);
    void slotExpireDateSet(const QJsonDocument &reply, const QVariant &value);
    void slotHideDownloadSet(const QJsonDocument &reply, const QVariant &value);

private:
    QString _token;
    QString _note;
    QDate _expireDate;
    QUrl _url;
    QString _label;
    bool _hideDownload;
};

// A share with a recipient that has a note and an expiry: user, group,
// e-mail, remote and room shares.
class UserGroupShare : public Share
{
    Q_OBJECT
    Q_PROPERTY(QString note READ getNote WRITE setNote NOTIFY noteSet)
    Q_PROPERTY(QDate expireDate READ getExpireDate WRITE setExpireDate NOTIFY expireDateSet)

public:
    UserGroupShare(AccountPtr account, const QString &id, const QString &uidOwner, const QString &uidFileOwner,
        const QString &ownerDisplayName, const QString &path, ShareType shareType, bool isPasswordSet,
        Permissions permissions, ShareePtr shareWith, const QDate &expireDate, const QString &note);

    QString getNote() const { return _note; }
    QDate getExpireDate() const { return _expireDate; }

public slots:
    void setNote(const QString &note);
    void setExpireDate(const QDate &date);

signals:
    void noteSet();
    // The server's code and message, for the window to show.
    void noteSetError(int statusCode, const QString &message);
    void expireDateSet();

private slots:
    void slotNoteSet(const QJsonDocument &reply, const QVariant &value);
    void slotExpireDateSet(const QJsonDocument &reply, const QVariant &value);

private:
    QString _note;
    QDate _expireDate;
};

// The expiry a share update reply confirms: its "expiration" text, else the
// requested date.
QDate confirmedExpireDate(const QJsonDocument &reply, const QVariant &requested);

// Whether a sync folder whose remote path is `remotePath` holds the server
// path: the same path or one below it, never a sibling with a longer name.
bool folderHoldsServerPath(const QString &remotePath, QStringView path);

// Makes the sync folders of the account that hold a changed server path
// look at it again.
void refreshFolderForSharePath(const AccountPtr &account, QStringView path);

}

Q_DECLARE_METATYPE(VRN::SharePtr)
