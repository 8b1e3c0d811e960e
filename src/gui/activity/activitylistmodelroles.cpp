// What the activity list answers for each row and role.

#include "activitylistmodel.h"

#include "activityclock.h"

#include "account.h"
#include "app/accountmanager.h"
#include "app/accountstate.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "utility.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

namespace VRN {

// Names the roles for views and answers them from the rows of the final list. A request finds the
// row's account by its display name, then goes to a plain field or to a helper for the icon, the
// thumbnail or the paths. A path is built in steps: the file name is joined to its folder's remote
// path, cleaned, looked up in the local folders, and kept only if it really lies inside a sync
// folder of that account. An empty result at one step makes the later ones empty too, so a row
// without a local file shows no path.
Q_LOGGING_CATEGORY(lcActivityRoles, "brightmere.gui.activity", QtInfoMsg)

namespace {

    // A server path as the activity names it, cleaned; empty when it would
    // climb above the server root.
    QString cleanActivityServerPath(const QString &path)
    {
        // The slash goes in front before cleaning, so that names with and without it give the same
        // absolute path: both notes/../plan.txt and /notes/../plan.txt become /plan.txt.
        auto cleaned = QDir::cleanPath(path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path);
        // Dots left at the front after cleaning point above the root. The second test includes the
        // closing slash, so a file that is merely called ..notes still passes.
        if (cleaned == QStringLiteral("/..") || cleaned.startsWith(QStringLiteral("/../"))) {
            return {};
        }
        return cleaned;
    }

    // Whether the local path really lies inside one of the account's sync
    // folders once links are followed: server text must never name a file
    // elsewhere on the disk.
    bool liesInsideSyncFolder(const QString &localPath, const AccountPtr &account)
    {
        const auto folderMan = FolderMan::existingInstance();
        if (!folderMan) {
            return false;
        }
        // The canonical path has links and dots resolved, and is empty when the file does not
        // exist. A path with nothing on disk therefore counts as outside.
        const auto canonical = QFileInfo(localPath).canonicalFilePath();
        if (canonical.isEmpty()) {
            return false;
        }
        for (const auto folder : folderMan->map()) {
            if (folder->accountState()->account() != account) {
                continue;
            }
            const auto root = QFileInfo(folder->path()).canonicalFilePath();
            // The added slash makes the match end at a directory border: /home/Cloud2/a is not
            // inside /home/Cloud. A folder missing on disk has an empty root, which without the
            // first test would become a bare slash and match every absolute Unix path.
            if (!root.isEmpty() && canonical.startsWith(root + QLatin1Char('/'))) {
                return true;
            }
        }
        return false;
    }

    // The local paths, inside the account's sync folders, of a server path.
    QStringList activityLocalPaths(const QString &serverPath, const AccountState *found)
    {
        if (!found || serverPath.isEmpty() || !FolderMan::existingInstance()) {
            return {};
        }
        const auto account = found->account();
        auto paths = FolderMan::existingInstance()->findFileInLocalFolders(serverPath, account);
        // Removal keeps the order of the remaining paths, which matters to localPathOf because it
        // takes the first.
        paths.erase(std::remove_if(paths.begin(), paths.end(), [&account](const QString &path) { return !liesInsideSyncFolder(path, account); }),
            paths.end());
        return paths;
    }

    // Null for an empty alias, an unknown one or a missing folder manager; the callers then treat
    // the activity's path as starting at the server root.
    Folder *activityFolder(const QString &alias)
    {
        const auto folderMan = FolderMan::existingInstance();
        return folderMan && !alias.isEmpty() ? folderMan->folder(alias) : nullptr;
    }

    QString activityServerPath(const QString &fileName, Folder *folder)
    {
        // With the remote path /Docs/ the name a.txt becomes /Docs/a.txt; without a folder it
        // becomes /a.txt.
        return cleanActivityServerPath(folder ? folder->remotePathTrailingSlash() + fileName : fileName);
    }

    QString activityTypeName(Activity::Type type)
    {
        switch (type) {
        case Activity::OpenSettingsNotificationType:
        case Activity::NotificationType:
            return QStringLiteral("Notification");
        case Activity::SyncResultType:
            return QStringLiteral("Sync");
        case Activity::SyncFileItemType:
            return QStringLiteral("File");
        case Activity::DummyFetchingActivityType:
        case Activity::ActivityType:
        case Activity::DummyMoreActivitiesAvailableType:
            return QStringLiteral("Activity");
        }
        // Reached by a value outside the listed types; data() turns the empty name into an invalid
        // variant.
        return {};
    }

}

QHash<int, QByteArray> ActivityListModel::roleNames() const
{
    // Starts from the base class's names so that the standard roles stay available. The strings
    // are the names by which QML delegates read the values, so changing one breaks its bindings.
    // Some differ from their constants: ActionRole is read as type and ActionTextRole as subject.
    auto roles = QAbstractListModel::roleNames();
    roles[DisplayPathRole] = "displayPath";
    roles[PathRole] = "path";
    roles[OpenablePathRole] = "openablePath";
    roles[DisplayLocationRole] = "displayLocation";
    roles[LinkRole] = "link";
    roles[MessageRole] = "message";
    roles[ActionRole] = "type";
    roles[IconRole] = "icon";
    roles[ActionTextRole] = "subject";
    roles[ActionsLinksRole] = "links";
    roles[ActionsLinksContextMenuRole] = "linksContextMenu";
    roles[ActionsLinksForActionButtonsRole] = "linksForActionButtons";
    roles[ActionTextColorRole] = "activityTextTitleColor";
    roles[ObjectTypeRole] = "objectType";
    roles[ObjectIdRole] = "objectId";
    roles[ObjectNameRole] = "objectName";
    roles[PointInTimeRole] = "dateTime";
    roles[DisplayActions] = "displayActions";
    roles[ShowFileDetailsRole] = "showFileDetails";
    roles[ShareableRole] = "isShareable";
    roles[DismissableRole] = "isDismissable";
    roles[IsCurrentUserFileActivityRole] = "isCurrentUserFileActivity";
    roles[ThumbnailRole] = "thumbnail";
    roles[VocleNotificationConversationTokenRole] = "conversationToken";
    roles[VocleNotificationMessageIdRole] = "messageId";
    roles[VocleNotificationMessageSentRole] = "messageSent";
    roles[VocleNotificationUserAvatarRole] = "userAvatar";
    roles[ActivityIndexRole] = "activityIndex";
    roles[ActivityRole] = "activity";
    roles[ActivityIntegrationRole] = "serverHasIntegration";
    return roles;
}

// Searches by the row's account name instead of using the model's own account state, so the result
// can be null. The raw pointer owns nothing and is meant for use within the call.
AccountState *ActivityListModel::accountStateOf(const Activity &activity) const
{
    return AccountManager::instance()->account(activity._accountDisplayName).data();
}

// The result has the same form as the activity's own path, relative to the folder if there is one.
// The journal is asked only for a row that stays, has a file id and a folder, and whose named
// place has no local file left.
QString ActivityListModel::itemPathOf(const Activity &activity, Folder *folder, const AccountState *found) const
{
    // A row that stays may name the place its file left (moved back, say):
    // the file is where the journal has its file id now.
    if (!activity._staysUntilSettled || activity._fileId.isEmpty() || !folder
        || !activityLocalPaths(activityServerPath(activity._filePath, folder), found).isEmpty()) {
        return activity._filePath;
    }
    QString now;
    folder->journalDb()->getFileRecordsByFileId(activity._fileId, [&now](const SyncJournalFileRecord &record) {
        // The journal may report several records for one file id; the first path that is not empty
        // wins.
        if (now.isEmpty()) {
            now = record.path();
        }
    });
    // If the journal knows no place either, the path the activity named stands.
    return now.isEmpty() ? activity._filePath : now;
}

QString ActivityListModel::displayPathOf(const Activity &activity, const AccountState *found) const
{
    if (activity._filePath.isEmpty()) {
        return {};
    }
    const auto folder = activityFolder(activity._folderAlias);
    const auto serverPath = activityServerPath(itemPathOf(activity, folder, found), folder);
    // Checks for a local file although the server path is what gets shown, so a file that is gone
    // or outside the sync folders has no display path. This also catches an empty server path.
    if (activityLocalPaths(serverPath, found).isEmpty()) {
        return {};
    }
    // Drops the leading slash that cleaning put there: /Docs/a.txt is shown as Docs/a.txt.
    return serverPath.mid(1);
}

// The local file to open for a row, or an empty string. A rename never has one, whether or not the
// file is there.
QString ActivityListModel::localPathOf(const Activity &activity, const AccountState *found) const
{
    if (activity._eventType == QStringLiteral("file_renamed") || activity._filePath.isEmpty()) {
        return {};
    }
    const auto folder = activityFolder(activity._folderAlias);
    const auto itemPath = itemPathOf(activity, folder, found);
    const auto serverPath = activityServerPath(itemPath, folder);
    const auto paths = activityLocalPaths(serverPath, found);
    if (paths.isEmpty()) {
        return {};
    }
    if (folder) {
        // The journal knows paths relative to the folder's root.
        const auto relative = cleanActivityServerPath(itemPath).mid(1);
        SyncJournalFileRecord record;
        if (!folder->journalDb()->getFileRecord(relative, &record)) {
            qCWarning(lcActivityRoles) << "could not get file from local DB" << relative;
        } else if (record.isValid() && (record.isE2eEncrypted() || !record.e2eMangledName().isEmpty())) {
            // An end-to-end encrypted item gets no local path, so data() offers no file details
            // for it either, though its display path remains.
            return {};
        }
    }
    // More than one sync folder of the account can hold the same server path; the first found is
    // used.
    return paths.first();
}

// The tests run from special to general: notifications with an avatar, then sync results and file
// items, and last the icon the activity brings along.
QVariant ActivityListModel::iconOf(const Activity &activity) const
{
    const auto themed = [](const QString &name) { return QStringLiteral("image://svgimage-custom-color/%1").arg(name); };
    if (activity._type == Activity::NotificationType && !activity._vocleNotificationData.userAvatar.isEmpty()) {
        return QStringLiteral("image://svgimage-custom-color/vocle-bordered.svg");
    }
    if (activity._type == Activity::SyncResultType) {
        return themed(QStringLiteral("error.svg"));
    }
    if (activity._type == Activity::SyncFileItemType) {
        // The state of the item outranks its event: a created file that ended in an error shows
        // the error icon, not the add icon. States not listed fall through to the event.
        switch (activity._syncFileItemStatus) {
        case SyncFileItem::FatalError:
        case SyncFileItem::NormalError:
        case SyncFileItem::DetailError:
        case SyncFileItem::BlacklistedError:
            return themed(QStringLiteral("error.svg"));
        case SyncFileItem::SoftError:
        case SyncFileItem::Conflict:
        case SyncFileItem::FileLocked:
        case SyncFileItem::Restoration:
        case SyncFileItem::FileNameInvalid:
        case SyncFileItem::FileNameInvalidOnServer:
        case SyncFileItem::FileNameClash:
            return themed(QStringLiteral("warning.svg"));
        case SyncFileItem::FileIgnored:
            return themed(QStringLiteral("info.svg"));
        default:
            break;
        }
        // A file with a preview gets the bordered variant, for example add-bordered.svg in place
        // of add.svg.
        const auto bordered = activity._previews.isEmpty() ? QString() : QStringLiteral("-bordered");
        if (activity._eventType == QStringLiteral("file_created")) {
            return themed(QStringLiteral("add%1.svg").arg(bordered));
        }
        if (activity._eventType == QStringLiteral("file_deleted")) {
            return themed(QStringLiteral("delete%1.svg").arg(bordered));
        }
        // Every event other than creation and deletion, a rename included, counts as a change.
        return themed(QStringLiteral("change%1.svg").arg(bordered));
    }
    if (activity._icon.isEmpty()) {
        return themed(QStringLiteral("activity.svg"));
    }
    return QStringLiteral("image://tray-image-provider/%1").arg(activity._icon);
}

QVariant ActivityListModel::thumbnailOf(const Activity &activity) const
{
    // An avatar takes precedence over previews. Its map has fewer keys than the preview map below,
    // so a reader should look at isUserAvatar before using link or mimeType.
    if (activity.isNotification() && !activity._vocleNotificationData.userAvatar.isEmpty()) {
        return QVariantMap {
            { QStringLiteral("source"), activity._vocleNotificationData.userAvatar },
            { QStringLiteral("isMimeTypeIcon"), false },
            { QStringLiteral("isUserAvatar"), true },
        };
    }
    if (activity._previews.isEmpty()) {
        return {};
    }
    // Further previews are not used; the row has one thumbnail.
    const auto &preview = activity._previews.first();
    return QVariantMap {
        { QStringLiteral("source"), QStringLiteral("image://tray-image-provider/") + preview._source },
        { QStringLiteral("link"), preview._link },
        { QStringLiteral("mimeType"), preview._mimeType },
        { QStringLiteral("fileId"), preview._fileId },
        { QStringLiteral("view"), preview._view },
        { QStringLiteral("isMimeTypeIcon"), preview._isMimeTypeIcon },
        { QStringLiteral("filename"), preview._filename },
        { QStringLiteral("isUserAvatar"), false },
    };
}

QVariant ActivityListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= _finalList.size()) {
        return {};
    }
    const auto activity = _finalList.at(index.row());
    const auto found = accountStateOf(activity);
    // In a model with an account, a row whose account can no longer be found answers nothing at
    // all. A model without one goes on with a null account, which is why the helpers and the cases
    // below must accept null.
    if (!found && _accountState) {
        return {};
    }

    switch (role) {
    case IconRole:
        return iconOf(activity);
    case AccountRole:
        return activity._accountDisplayName;
    case ObjectTypeRole:
        return activity._objectType;
    case ObjectIdRole:
        return activity._objectId;
    case ObjectNameRole:
        return activity._objectName;
    case MessageRole:
        return activity._message;
    case ActionsLinksRole: {
        QVariantList links;
        for (const auto &link : activity._links) {
            links.append(QVariant::fromValue(link));
        }
        return links;
    }
    case ActionsLinksContextMenuRole: {
        QVariantList entries;
        // Lists the links from the button maximum onwards. With a maximum of 3 and 5 links the
        // entries have the indexes 3 and 4; with 3 links or fewer the list is empty. The index
        // counts within all links of the activity, not within this menu.
        for (int i = maxActionButtons(); i < activity._links.size(); ++i) {
            entries.append(QVariantMap { { QStringLiteral("actionIndex"), i }, { QStringLiteral("label"), activity._links.at(i)._label } });
        }
        return entries;
    }
    case ActionsLinksForActionButtonsRole: {
        QVariantList buttons;
        for (const auto &[i, link] : activity.buttonLinks(maxActionButtons())) {
            // A reply button has the same icon in both states, whatever images the link carries.
            const auto reply = link._verb == "REPLY";
            const auto replyIcon = QStringLiteral("image://svgimage-custom-color/reply.svg/");
            buttons.append(QVariantMap {
                { QStringLiteral("actionIndex"), i },
                { QStringLiteral("imageSource"), reply ? replyIcon : link._imageSource },
                { QStringLiteral("imageSourceHovered"), reply ? replyIcon : link._imageSourceHovered },
                { QStringLiteral("label"), link._label },
                { QStringLiteral("link"), link._link },
                { QStringLiteral("primary"), link._primary },
                { QStringLiteral("verb"), QString::fromUtf8(link._verb) },
            });
        }
        return buttons;
    }
    case ActionTextRole:
        return activity.displaySubject();
    case ActionTextColorRole:
        // The id -1 marks the row that points to further activities, which is greyed. The fetching
        // row has -2 and keeps the normal colour.
        return activity._id == -1 ? QStringLiteral("#808080") : QStringLiteral("#222");
    case ActionRole: {
        const auto name = activityTypeName(activity._type);
        return name.isEmpty() ? QVariant() : QVariant(name);
    }
    case DisplayPathRole:
        return displayPathOf(activity, found);
    case PathRole:
    case OpenablePathRole:
        return localPathOf(activity, found);
    case DisplayLocationRole: {
        // The directory of Docs/a.txt is Docs, while a file at the top level gives a single dot,
        // which is shown as no location.
        const auto directory = QFileInfo(displayPathOf(activity, found)).path();
        if (directory == QStringLiteral(".") || directory == QStringLiteral("/")) {
            return QString();
        }
        return Utility::escape(directory);
    }
    case LinkRole:
        return activity._link.isEmpty() ? QString() : activity._link.toString();
    case PointInTimeRole:
        // The row for further activities has a date, the moment it was made, but an age there
        // would tell the user nothing.
        if (activity._id == -1) {
            return QString();
        }
        // The age is worked out at each request, so refreshPreviewAges can renew its texts just by
        // asking again. The row's time must sit at the same index as the row itself.
        return ActivityClock::age(_rowTimes.at(index.row()));
    case AccountConnectedRole:
        return found && found->isConnected();
    case DisplayActions:
        return _displayActions;
    case ShowFileDetailsRole:
        // The path comes last because it looks at the disk and the journal; the cheap tests before
        // it spare that work for rows that cannot show details.
        return _displayActions && activity._objectType == QStringLiteral("files") && activity._eventType != QStringLiteral("file_deleted")
            && activity._syncFileItemStatus != SyncFileItem::FileIgnored && !localPathOf(activity, found).isEmpty();
    case ShareableRole:
        return {};
    case DismissableRole:
        return activity.canDismiss();
    case IsCurrentUserFileActivityRole:
        return activity._isCurrentUserFileActivity;
    case ThumbnailRole:
        return thumbnailOf(activity);
    case VocleNotificationConversationTokenRole:
        return activity._vocleNotificationData.conversationToken;
    case VocleNotificationMessageIdRole:
        return activity._vocleNotificationData.messageId;
    case VocleNotificationMessageSentRole:
        return activity._vocleNotificationData.messageSent;
    case VocleNotificationUserAvatarRole:
        return activity._vocleNotificationData.userAvatar;
    case ActivityIndexRole:
        return index.row();
    case ActivityRole:
        return QVariant::fromValue(activity);
    case ActivityIntegrationRole:
        return found && found->account() && found->account()->serverHasIntegration();
    default:
        return {};
    }
}

}
