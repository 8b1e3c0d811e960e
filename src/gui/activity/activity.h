#pragma once

#include "syncfwd.h"
#include "syncfileitem.h"
#include "syncresult.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

class QMimeType;

namespace VRN {

// The chat data of a chat-message or call notification.
class VocleNotificationData
{
    Q_GADGET
    Q_PROPERTY(QString conversationToken MEMBER conversationToken)
    Q_PROPERTY(QString messageId MEMBER messageId)
    Q_PROPERTY(QString messageSent MEMBER messageSent)
    Q_PROPERTY(QString userAvatar MEMBER userAvatar)
public:
    QString conversationToken;
    QString messageId;
    QString messageSent;
    QString userAvatar;

    friend bool operator==(const VocleNotificationData &a, const VocleNotificationData &b)
    {
        return a.conversationToken == b.conversationToken && a.messageId == b.messageId && a.messageSent == b.messageSent
            && a.userAvatar == b.userAvatar;
    }
    friend bool operator!=(const VocleNotificationData &a, const VocleNotificationData &b) { return !(a == b); }
};

// One action offered for an activity: a server link with its HTTP verb, or
// an action word of the client ("WEB", "REPLY", ...).
class ActivityLink
{
    Q_GADGET
    Q_PROPERTY(QString imageSource MEMBER _imageSource)
    Q_PROPERTY(QString imageSourceHovered MEMBER _imageSourceHovered)
    Q_PROPERTY(QString label MEMBER _label)
    Q_PROPERTY(QString link MEMBER _link)
    Q_PROPERTY(QByteArray verb MEMBER _verb)
    Q_PROPERTY(bool primary MEMBER _primary)
public:
    static ActivityLink fromJson(const QJsonObject &json);

    QString _imageSource;
    QString _imageSourceHovered;
    QString _label;
    QString _link;
    QByteArray _verb;
    bool _primary = false;
};

// The preview of one file an activity is about.
class PreviewData
{
    Q_GADGET
    Q_PROPERTY(QString source MEMBER _source)
    Q_PROPERTY(QString link MEMBER _link)
    Q_PROPERTY(QString mimeType MEMBER _mimeType)
    Q_PROPERTY(int fileId MEMBER _fileId)
    Q_PROPERTY(QString view MEMBER _view)
    Q_PROPERTY(bool isMimeTypeIcon MEMBER _isMimeTypeIcon)
    Q_PROPERTY(QString filename MEMBER _filename)
public:
    QString _source;
    QString _link;
    QString _mimeType;
    int _fileId = 0;
    QString _view;
    bool _isMimeTypeIcon = false;
    QString _filename;
};

// One placeholder of a rich subject, its link resolved against the account
// (Activity::RichSubjectParameter).
class ActivityRichSubjectParameter
{
    Q_GADGET
    Q_PROPERTY(QString type MEMBER type)
    Q_PROPERTY(QString id MEMBER id)
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(QString path MEMBER path)
    Q_PROPERTY(QUrl link MEMBER link)
public:
    QString type;
    QString id;
    QString name;
    QString path;
    QUrl link;
};

// A rich-subject parameter that can name an activity in the tray's lists.
struct RichParameterCandidate
{
    QString key;
    QString type;
    QString displayName;
};

// One entry of an account's activity list: a server activity or
// notification, a notification of the client, a sync result or one synced
// file, or a placeholder row. A value; identity is type, id and account
// display name, and sorting with < puts the newest first.
class Activity
{
    Q_GADGET
    Q_PROPERTY(VRN::Activity::Type type MEMBER _type)
    Q_PROPERTY(VRN::VocleNotificationData vocleNotificationData MEMBER _vocleNotificationData)
    Q_PROPERTY(QVariantMap subjectRichParameters MEMBER _subjectRichParameters)
public:
    enum Type {
        DummyFetchingActivityType,
        OpenSettingsNotificationType,
        NotificationType,
        SyncResultType,
        SyncFileItemType,
        ActivityType,
        DummyMoreActivitiesAvailableType,
    };
    Q_ENUM(Type)

    using RichSubjectParameter = ActivityRichSubjectParameter;

    // One element of the activity API's data array; `account` must not be null.
    static Activity fromServerJson(const QJsonObject &json, const AccountPtr &account);

    // Display data (activitydisplay.cpp).
    QString displaySubject() const;
    QString headlineText() const;
    QString subjectWithoutParameter(const QString &key) const;
    RichParameterCandidate mainRichParameter() const;
    QPair<QString, QString> previewTitles() const;
    QString systemIconName() const;
    // The links offered as buttons with their index in _links; at most the
    // links up to `maximumIndex` are looked at (all when negative).
    QList<QPair<int, ActivityLink>> buttonLinks(int maximumIndex) const;
    QVariantList menuEntries() const;
    bool canDismiss() const;
    bool isNotification() const;
    bool isRecentActivityCandidate() const;
    bool isError() const;

    Type _type = ActivityType;
    qint64 _id = 0;
    QString _eventType;
    int _objectId = 0;
    VocleNotificationData _vocleNotificationData;
    QString _objectType;
    QString _objectName;
    QString _subject;
    QString _subjectRich;
    QVariantMap _subjectRichParameters;
    QString _resolvedSubject;
    QString _message;
    QString _folderAlias;
    QString _filePath;
    bool _hasMultipleObjects = false;
    QUrl _link;
    QDateTime _dateTime;
    qint64 _expiresAt = -1;
    QString _accountDisplayName;
    QString _icon;
    bool _isCurrentUserFileActivity = false;
    QList<PreviewData> _previews;
    SyncFileItem::Status _syncFileItemStatus = SyncFileItem::NoStatus;
    SyncResult::Status _syncResultStatus = SyncResult::Undefined;
    // A row of what a run did to, or holds back for, the user's files: it
    // stays until a later run reports its item done, or the user dismisses
    // it. Its item is known by its path (_filePath), the path discovery
    // found it at and its file id.
    bool _staysUntilSettled = false;
    QString _originalFilePath;
    QByteArray _fileId;
    QList<ActivityLink> _links;
    bool _shouldNotify = true;
};

using ActivityList = QList<Activity>;

bool operator==(const Activity &a, const Activity &b);
bool operator!=(const Activity &a, const Activity &b);
// Newer is less: ascending order puts the newest first, invalid dates last.
bool operator<(const Activity &a, const Activity &b);
bool operator>(const Activity &a, const Activity &b);

// A server link made absolute against the account URL: a link without host
// takes the account's scheme and host, one without port its port. Empty for
// an empty or unparsable link.
QUrl resolveActivityLink(const QUrl &accountUrl, const QString &link);

// Whether `url` has the account URL's scheme, host and port and no user
// information: only such links may carry the account's credentials.
bool isAccountOrigin(const QUrl &accountUrl, const QUrl &url);

// Server-relative path of the generic icon of a file type.
QString fileTypeIconPathForMimeType(const QMimeType &mimeType);

}

// Every member is relocatable: the lists of thousands of rows grow and
// prepend without a move of each row.
Q_DECLARE_TYPEINFO(VRN::Activity, Q_RELOCATABLE_TYPE);
Q_DECLARE_METATYPE(VRN::Activity)
Q_DECLARE_METATYPE(VRN::ActivityList)
Q_DECLARE_METATYPE(VRN::Activity::Type)
Q_DECLARE_METATYPE(VRN::ActivityRichSubjectParameter)
Q_DECLARE_METATYPE(VRN::ActivityLink)
Q_DECLARE_METATYPE(VRN::PreviewData)
Q_DECLARE_METATYPE(VRN::VocleNotificationData)
