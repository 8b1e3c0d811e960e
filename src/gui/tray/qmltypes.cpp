#include "qmltypes.h"

#include "emojimodel.h"
#include "search/unifiedsearchresultslistmodel.h"
#include "userstatusselectormodel.h"

#include "systray.h"
#include "theme.h"
#include "tray/activity.h"
#include "tray/notificationsoundplayer.h"
#include "tray/syncconflictsmodel.h"
#include "tray/trayaccountappsmodel.h"
#include "tray/usermodel.h"
#include "wizard/accountwizardcontroller.h"

#include <QAbstractItemModel>
#include <QQmlEngine>

namespace VRN {

void registerQmlTypes()
{
    static bool registered = false;
    if (registered) {
        return;
    }
    registered = true;
    const char *uri = "com.brightmere.desktopclient";

    qmlRegisterType<NotificationSoundPlayer>(uri, 1, 0, "NotificationSoundPlayer");
    qmlRegisterType<SyncConflictsModel>(uri, 1, 0, "SyncConflictsModel");
    qmlRegisterType<AccountWizardController>(uri, 1, 0, "AccountWizardController");
    qmlRegisterType<UserStatusSelectorModel>(uri, 1, 0, "UserStatusSelectorModel");
    qmlRegisterType<EmojiModel>(uri, 1, 0, "EmojiModel");
    qmlRegisterUncreatableType<UnifiedSearchResultsListModel>(uri, 1, 0, "UnifiedSearchResultsListModel",
        QStringLiteral("UnifiedSearchResultsListModel"));
    qmlRegisterUncreatableMetaObject(UserStatus::staticMetaObject, uri, 1, 0, "UserStatus", QStringLiteral("UserStatus"));
    qRegisterMetaType<UnifiedSearchResultsListModel *>("UnifiedSearchResultsListModel*");

    qmlRegisterUncreatableType<QAbstractItemModel>(uri, 1, 0, "QAbstractItemModel", QStringLiteral("QAbstractItemModel"));
    qmlRegisterUncreatableType<Activity>(uri, 1, 0, "activity", QStringLiteral("Activity"));

    qRegisterMetaType<ActivityList>("ActivityList");

    qmlRegisterSingletonInstance(uri, 1, 0, "UserModel", UserModel::instance());
    qmlRegisterSingletonInstance(uri, 1, 0, "TrayAccountAppsModel", TrayAccountAppsModel::instance());
    qmlRegisterSingletonInstance(uri, 1, 0, "Theme", Theme::instance());
    qmlRegisterSingletonInstance(uri, 1, 0, "Systray", Systray::instance());
}

}
