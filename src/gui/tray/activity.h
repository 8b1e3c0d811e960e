#pragma once

#include "syncfileitem.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QUrl>

namespace VRN {

// One entry of an account's activity list, as far as the tray needs it: a
// sync result of one file (a conflict, an error) or a server notification.
// A value type; equal when type, id and account name are equal.
class Activity
{
    Q_GADGET
    Q_PROPERTY(qint64 id MEMBER _id)
    Q_PROPERTY(QString subject MEMBER _subject)
    Q_PROPERTY(QString folder MEMBER _folder)
    Q_PROPERTY(QString file MEMBER _file)
public:
    enum Type { ActivityType, NotificationType, SyncResultType, SyncFileItemType };
    Q_ENUM(Type)

    Type _type = SyncFileItemType;
    qint64 _id = 0;
    QString _accName;
    QString _subject;
    QUrl _link;
    // The sync folder's alias and the item's path relative to that folder.
    QString _folder;
    QString _file;
    SyncFileItem::Status _syncFileItemStatus = SyncFileItem::NoStatus;

    friend bool operator==(const Activity &a, const Activity &b)
    {
        return a._type == b._type && a._id == b._id && a._accName == b._accName;
    }
};

using ActivityList = QList<Activity>;

}

Q_DECLARE_METATYPE(VRN::Activity)
Q_DECLARE_METATYPE(VRN::ActivityList)
