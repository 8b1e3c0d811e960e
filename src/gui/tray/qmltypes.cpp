/*
 * Registers the C++ classes, enums, shared objects and a few QML controls that documents import
 * from one module. An entry is a type that documents may create, a type they may only refer to, a
 * singleton that already exists, or a control written in QML. Meta type registrations sit beside
 * them so that values can be found by type name. A static flag makes later calls return at once,
 * and the strings given here are the names the documents depend on.
 */
#include "qmltypes.h"

#include "callstatechecker.h"
#include "emojimodel.h"
#include "search/unifiedsearchresultslistmodel.h"
#include "userstatusselectormodel.h"
#include "clientsideencryptiontokenselector.h"

#include "systray.h"
#include "theme.h"
#include "activity/activity.h"
#include "activity/activitylistmodel.h"
#include "activity/sortedactivitylistmodel.h"
#include "tray/keptrow.h"
#include "tray/notificationsoundplayer.h"
#include "tray/syncconflictsmodel.h"
#include "tray/trayaccountappsmodel.h"
#include "tray/syncstatussummary.h"
#include "tray/trayfolderinfo.h"
#include "tray/user.h"
#include "tray/wheelhandler.h"
#include "tray/usermodel.h"
#include "wizard/accountwizardcontroller.h"
#include "filedetails/datefieldbackend.h"
#include "filedetails/fileactivitylistmodel.h"
#include "filedetails/filedetails.h"
#include "filedetails/filetagmodel.h"
#include "filedetails/shareemodel.h"
#include "filedetails/sharemodel.h"
#include "filedetails/sortedsharemodel.h"
#include "governance/governancelabelslistmodel.h"
#include "governance/governancenetworkjob.h"

#include <QAbstractItemModel>
#include <QQmlEngine>
#include <QUrl>

namespace VRN {

void registerQmlTypes()
{
    static bool registered = false;
    // The flag is a plain bool without a lock, so calls have to come from one thread. A second
    // pass would register the same names and fetch the singletons again.
    if (registered) {
        return;
    }
    registered = true;
    const char *uri = "com.brightmere.desktopclient";

    // A creatable type must derive from QObject and have a constructor that takes no arguments, as
    // the engine makes the object itself.
    qmlRegisterType<NotificationSoundPlayer>(uri, 1, 0, "NotificationSoundPlayer");
    qmlRegisterType<SyncConflictsModel>(uri, 1, 0, "SyncConflictsModel");
    qmlRegisterType<AccountWizardController>(uri, 1, 0, "AccountWizardController");
    qmlRegisterType<UserStatusSelectorModel>(uri, 1, 0, "UserStatusSelectorModel");
    qmlRegisterType<EmojiModel>(uri, 1, 0, "EmojiModel");
    qmlRegisterType<WheelHandler>(uri, 1, 0, "WheelHandler");
    // An uncreatable type can be named, for its enums or as a property type, but creating one in a
    // document fails with the text given last.
    qmlRegisterUncreatableType<UnifiedSearchResultsListModel>(uri, 1, 0, "UnifiedSearchResultsListModel",
        QStringLiteral("UnifiedSearchResultsListModel"));
    qmlRegisterUncreatableType<UserStatus>(uri, 1, 0, "userStatus", QStringLiteral("Access to Status enum"));
    // The documents read the online states by the enum's own name.
    qmlRegisterUncreatableMetaObject(UserStatus::staticMetaObject, uri, 1, 0, "UserStatus", QStringLiteral("Access to Status enum"));
    // The name without the namespace is registered as an alias, so that signatures that spell it
    // this way find the type.
    qRegisterMetaType<UserStatus>("UserStatus");
    qRegisterMetaType<UnifiedSearchResultsListModel *>("UnifiedSearchResultsListModel*");

    qmlRegisterUncreatableType<QAbstractItemModel>(uri, 1, 0, "QAbstractItemModel", QStringLiteral("QAbstractItemModel"));
    qmlRegisterType<ActivityListModel>(uri, 1, 0, "ActivityListModel");
    qmlRegisterType<SortedActivityListModel>(uri, 1, 0, "SortedActivityListModel");
    qmlRegisterType<KeptRow>(uri, 1, 0, "KeptRow");
    qmlRegisterUncreatableType<Activity>(uri, 1, 0, "activity", QStringLiteral("Activity"));
    qmlRegisterUncreatableType<VocleNotificationData>(uri, 1, 0, "vocleNotificationData", QStringLiteral("VocleNotificationData"));

    qRegisterMetaType<ActivityListModel *>("ActivityListModel*");
    qRegisterMetaType<ActivityList>("ActivityList");

    // The engine uses these objects as they are and does not own them. Each has to outlive the
    // engine and live on its thread, and instance() is called for each already here, before a
    // document asks for it.
    qmlRegisterSingletonInstance(uri, 1, 0, "UserModel", UserModel::instance());
    qmlRegisterSingletonInstance(uri, 1, 0, "TrayAccountAppsModel", TrayAccountAppsModel::instance());
    qmlRegisterSingletonInstance(uri, 1, 0, "Theme", Theme::instance());
    qmlRegisterSingletonInstance(uri, 1, 0, "Systray", Systray::instance());

    qmlRegisterType<SyncStatusSummary>(uri, 1, 0, "SyncStatusSummary");
    qmlRegisterType<CallStateChecker>(uri, 1, 0, "CallStateChecker");
    qRegisterMetaType<SyncStatusSummary *>("SyncStatusSummary*");
    qRegisterMetaType<TrayFolderInfo>();

    // Sharing and file details.
    qmlRegisterType<ShareModel>(uri, 1, 0, "ShareModel");
    qmlRegisterType<SortedShareModel>(uri, 1, 0, "SortedShareModel");
    qmlRegisterType<ShareeModel>(uri, 1, 0, "ShareeModel");
    qmlRegisterType<FileDetails>(uri, 1, 0, "FileDetails");
    qmlRegisterType<FileActivityListModel>(uri, 1, 0, "FileActivityListModel");
    // The C++ namespace does not show in QML; the document name is just the string.
    qmlRegisterType<Quick::DateFieldBackend>(uri, 1, 0, "DateFieldBackend");
    qmlRegisterUncreatableType<FileTagModel>(uri, 1, 0, "FileTagModel", QStringLiteral("Made by FileDetails"));
    qmlRegisterUncreatableType<Sharee>(uri, 1, 0, "sharee", QStringLiteral("Access to Type enum"));
    qmlRegisterUncreatableType<ClientSideEncryptionTokenSelector>(uri, 1, 0, "ClientSideEncryptionTokenSelector",
        QStringLiteral("Access to the certificate selector"));
    qRegisterMetaType<Sharee>("Sharee");
    qRegisterMetaType<ShareePtr>("ShareePtr");
    qRegisterMetaType<SharePtr>("SharePtr");
    qmlRegisterType<ApplyGovernanceLabel>(uri, 1, 0, "ApplyGovernanceLabel");
    qmlRegisterType<DeleteGovernanceLabel>(uri, 1, 0, "DeleteGovernanceLabel");
    qmlRegisterType<GetAvailableGovernanceLabels>(uri, 1, 0, "GetAvailableGovernanceLabels");
    qmlRegisterType<GetGovernanceLabels>(uri, 1, 0, "GetGovernanceLabels");
    qmlRegisterType<GovernanceLabelsListModel>(uri, 1, 0, "GovernanceLabelsListModel");
    // One text serves the three abstract job types, which documents can refer to but not make.
    const auto abstractJob = QStringLiteral("base abstract type for governance labels");
    qmlRegisterUncreatableType<GovernanceNetworkJob>(uri, 1, 0, "GovernanceNetworkJob", abstractJob);
    qmlRegisterUncreatableType<TypedGovernanceNetworkJob>(uri, 1, 0, "TypedGovernanceNetworkJob", abstractJob);
    qmlRegisterUncreatableType<TypedWithLabelIdGovernanceNetworkJob>(uri, 1, 0, "TypedWithLabelIdGovernanceNetworkJob", abstractJob);
    // Only the meta object is registered, which is enough to reach its enums.
    qmlRegisterUncreatableMetaObject(Governance::staticMetaObject, uri, 1, 0, "Governance", QStringLiteral("Enumerations only"));

    // Controls that show text from a server as plain text, for every window.
    for (const auto name : { "PlainTextButton", "PlainTextMenuItem", "PlainTextCheckDelegate", "PlainTextItemDelegate", "PlainToolTip" }) {
        // For the first name this maps the type PlainTextButton to the resource
        // PlainTextButton.qml, so a type name and its file name have to stay equal.
        qmlRegisterType(QUrl(QStringLiteral("qrc:/qml/src/gui/tray/%1.qml").arg(QLatin1String(name))), uri, 1, 0, name);
    }
}

}
