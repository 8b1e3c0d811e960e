/*
 * Turns the stored shares into the values that views and QML delegates read by role. A look-up
 * enters through data, which checks the index, and goes on to rowData, which first answers roles
 * that depend on the kind of share and then the rest from one table, with helpers for text, icons,
 * avatars and expiration rules. Enforcement answers come from the account's capabilities and fall
 * back to "not enforced" when these are not available. Nothing here changes a share; the methods
 * are const and read state kept by the model.
 */
#include "sharemodel.h"

#include "account.h"
#include "app/accountstate.h"
#include "capabilities.h"
#include "utility.h"

#include <QLoggingCategory>

namespace VRN {

Q_DECLARE_LOGGING_CATEGORY(lcShareModel)

namespace {
    // Gives a date as midnight UTC in milliseconds, so 2 January 1970 becomes 86400000.
    // setShareExpireDate reads the value back in UTC, and both sides must use the same zone or
    // dates shift by a day.
    qint64 startOfDayUtcMsecs(const QDate &date)
    {
        return date.startOfDay(Qt::UTC).toMSecsSinceEpoch();
    }
}

// A valid parent means a view is asking for children, which a flat list does not have. The model
// also reports itself empty until it has an account state and a local path, even if _shares holds
// entries.
int ShareModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid() || !_accountState || _localPath.isEmpty()) {
        return 0;
    }
    return _shares.count();
}

// These names are the properties QML delegates bind to, so renaming one breaks its bindings
// without a compile error. Starting from the base class's map keeps the standard names, such as
// display.
QHash<int, QByteArray> ShareModel::roleNames() const
{
    auto roles = QAbstractListModel::roleNames();
    roles[ShareRole] = "share";
    roles[ShareTypeRole] = "shareType";
    roles[ShareIdRole] = "shareId";
    roles[IconUrlRole] = "iconUrl";
    roles[AvatarUrlRole] = "avatarUrl";
    roles[LinkRole] = "link";
    roles[LinkShareNameRole] = "linkShareName";
    roles[LinkShareLabelRole] = "linkShareLabel";
    roles[NoteEnabledRole] = "noteEnabled";
    roles[NoteRole] = "note";
    roles[ExpireDateEnabledRole] = "expireDateEnabled";
    roles[ExpireDateEnforcedRole] = "expireDateEnforced";
    roles[ExpireDateRole] = "expireDate";
    roles[EnforcedMaximumExpireDateRole] = "enforcedMaximumExpireDate";
    roles[PasswordProtectEnabledRole] = "passwordProtectEnabled";
    roles[PasswordRole] = "password";
    roles[PasswordEnforcedRole] = "passwordEnforced";
    roles[EditingAllowedRole] = "editingAllowed";
    roles[CurrentPermissionModeRole] = "currentPermissionMode";
    roles[SharedItemTypeRole] = "sharedItemType";
    roles[IsSharePermissionsChangeInProgress] = "isSharePermissionChangeInProgress";
    roles[HideDownloadEnabledRole] = "hideDownload";
    roles[IsHideDownloadEnabledChangeInProgress] = "isHideDownloadInProgress";
    roles[ResharingAllowedRole] = "resharingAllowed";
    return roles;
}

// Does the range check for rowData, so a stale index gives an empty variant instead of an access
// outside _shares.
QVariant ShareModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= _shares.size()) {
        return {};
    }
    return rowData(index.row(), role);
}

// The caller must pass a row within _shares, as only a null entry is handled here. A role that the
// first part leaves unanswered drops through to the switch below.
QVariant ShareModel::rowData(int row, int role) const
{
    const auto share = _shares.at(row);
    if (!share) {
        return {};
    }

    // Only these roles differ by the kind of share; the cast costs more than
    // the rest of a look-up, and sorting asks every row many times.
    const bool kindRole = role == LinkRole || role == LinkShareLabelRole || role == NoteEnabledRole || role == NoteRole
        || role == ExpireDateEnabledRole || role == ExpireDateRole || role == HideDownloadEnabledRole;
    if (!kindRole) {
        // Answered by the table below.
    } else if (const auto link = share.objectCast<LinkShare>()) {
        switch (role) {
        case LinkRole:
            return link->getLink();
        case LinkShareLabelRole:
            return link->getLabel();
        case NoteEnabledRole:
            // The enabled roles are not stored settings: a note counts as enabled when its text is
            // not empty, and an expiration date when the date is valid.
            return !link->getNote().isEmpty();
        case NoteRole:
            return link->getNote();
        case ExpireDateEnabledRole:
            return link->getExpireDate().isValid();
        case ExpireDateRole:
            return startOfDayUtcMsecs(link->getExpireDate());
        case HideDownloadEnabledRole:
            return link->getHideDownload();
        default:
            break;
        }
    } else if (const auto userGroup = share.objectCast<UserGroupShare>()) {
        // Link-only roles are missing here on purpose of the fall-through: hide-download then gets
        // false from the table below, and the link roles an empty variant.
        switch (role) {
        case NoteEnabledRole:
            return !userGroup->getNote().isEmpty();
        case NoteRole:
            return userGroup->getNote();
        case ExpireDateEnabledRole:
            return userGroup->getExpireDate().isValid();
        case ExpireDateRole:
            return startOfDayUtcMsecs(userGroup->getExpireDate());
        default:
            break;
        }
    } else if (share->getShareType() == Share::TypeInternalLink && role == LinkRole) {
        // The internal link is the same for the whole item, so its address comes from the model
        // and not from the share.
        return _privateLinkUrl;
    }

    switch (role) {
    case Qt::DisplayRole:
        // The row is looked up among those whose display names collide; such rows get the longer
        // text that also shows whom the share is with.
        return displayStringForShare(share, _duplicateDisplayNameShareIndices.contains(row));
    case ShareRole:
        return QVariant::fromValue(share);
    case ShareTypeRole:
        return share->getShareType();
    case ShareIdRole:
        return share->getId();
    case IconUrlRole:
        return iconUrlForShare(share);
    case AvatarUrlRole:
        return avatarUrlForShare(share);
    // Reached by shares that the casts above did not answer. A definite false gives bindings a
    // boolean, where the default branch would give an empty variant.
    case NoteEnabledRole:
    case ExpireDateEnabledRole:
    case HideDownloadEnabledRole:
        return false;
    case ExpireDateEnforcedRole:
        return expireDateEnforcedForShare(share);
    case EnforcedMaximumExpireDateRole:
        return enforcedMaxExpireDateForShare(share);
    case PasswordProtectEnabledRole:
        return share->isPasswordSet();
    case PasswordRole:
        // Only a password set through this model can be shown. For one set elsewhere
        // PasswordProtectEnabledRole is true while this role stays empty. The first test hides a
        // remembered password once protection is off.
        if (share->isPasswordSet() && _shareIdRecentlySetPasswords.contains(share->getId())) {
            return _shareIdRecentlySetPasswords.value(share->getId());
        }
        return {};
    case PasswordEnforcedRole: {
        if (!validCapabilities()) {
            return false;
        }
        const auto &capabilities = _accountState->account()->capabilities();
        // E-mail shares and links have separate enforcement settings; for other types the answer
        // is false.
        if (share->getShareType() == Share::TypeEmail) {
            return capabilities.shareEmailPasswordEnforced();
        }
        if (share->getShareType() == Share::TypeLink) {
            return capabilities.sharePublicLinkEnforcePassword();
        }
        return false;
    }
    case EditingAllowedRole:
        return bool(share->getPermissions() & SharePermissionUpdate);
    case CurrentPermissionModeRole: {
        const auto permissions = share->getPermissions();
        // File drop needs an exact match: create and nothing else. Create together with read fails
        // here and, without update and delete, also fails the next test, so it counts as view
        // only.
        if (permissions == SharePermissions(SharePermissionCreate)) {
            return QVariant::fromValue(SharePermissionsMode::ModeFileDropOnly);
        }
        // Four flags are required but more are allowed, so a share that may also be reshared still
        // counts as upload and editing.
        if ((permissions & SharePermissionRead) && (permissions & SharePermissionCreate) && (permissions & SharePermissionUpdate)
            && (permissions & SharePermissionDelete)) {
            return QVariant::fromValue(SharePermissionsMode::ModeUploadAndEditing);
        }
        return QVariant::fromValue(SharePermissionsMode::ModeViewOnly);
    }
    case SharedItemTypeRole:
        return static_cast<int>(_sharedItemType);
    // One flag serves the whole model, so each row gives the same answer while a change is
    // pending.
    case IsSharePermissionsChangeInProgress:
        return _sharePermissionChangeInProgress;
    case IsHideDownloadEnabledChangeInProgress:
        return _hideDownloadEnabledChangeInProgress;
    case ResharingAllowedRole:
        return bool(share->getPermissions() & SharePermissionShare);
    default:
        return {};
    }
}

// Links are named by their kind plus any label, for example "Share link (Team)" for the label
// Team. Placeholders and the internal link have fixed texts, and the remaining types are named
// after their sharee. With displayFull the sharee's identifier is added in brackets.
QString ShareModel::displayStringForShare(const SharePtr &share, bool displayFull) const
{
    if (const auto link = share.objectCast<LinkShare>()) {
        const auto text = isSecureFileDropSupportedFolder() && (link->getPermissions() & SharePermissionCreate)
            ? tr("Secure file drop link")
            : tr("Share link");
        return link->getLabel().isEmpty() ? text : QStringLiteral("%1 (%2)").arg(text, link->getLabel());
    }
    switch (share->getShareType()) {
    case Share::TypePlaceholderLink:
        return tr("Link share");
    case Share::TypeInternalLink:
        return tr("Internal link");
    case Share::TypeSecureFileDropPlaceholderLink:
        return tr("Secure file drop");
    default:
        break;
    }
    const auto sharee = share->getShareWith();
    // The remaining types need a sharee for their name; without one a generic word keeps the row
    // from being blank.
    if (!sharee) {
        qCWarning(lcShareModel) << "Unable to provide good display string for share";
        return QStringLiteral("Share");
    }
    return displayFull ? QStringLiteral("%1 (%2)").arg(sharee->format(), sharee->shareWith()) : sharee->format();
}

// Picks the icon by share type and puts the image provider's prefix in front. Types not listed get
// an empty string without the prefix, so no image is requested for them.
QString ShareModel::iconUrlForShare(const SharePtr &share) const
{
    QString file;
    switch (share->getShareType()) {
    case Share::TypeLink:
    case Share::TypePlaceholderLink:
    case Share::TypeSecureFileDropPlaceholderLink:
        file = QStringLiteral("public.svg");
        break;
    case Share::TypeInternalLink:
        file = QStringLiteral("external.svg");
        break;
    case Share::TypeUser:
        file = QStringLiteral("user.svg");
        break;
    case Share::TypeGroup:
        file = QStringLiteral("wizard-groupware.svg");
        break;
    case Share::TypeEmail:
        file = QStringLiteral("email.svg");
        break;
    case Share::TypeRoom:
        file = QStringLiteral("wizard-vocle.svg");
        break;
    default:
        return {};
    }
    return QStringLiteral("image://svgimage-custom-color/") + file;
}

// Only shares with a single user have an avatar; groups, links and others get an empty string. The
// account check is needed because the address is built from the server's URL.
QString ShareModel::avatarUrlForShare(const SharePtr &share) const
{
    const auto sharee = share->getShareWith();
    if (!sharee || sharee->type() != Sharee::User || !_accountState || !_accountState->account()) {
        return {};
    }
    const auto url = Utility::concatUrlPath(_accountState->account()->url(),
        QStringLiteral("remote.php/dav/avatars/%1/%2.png").arg(sharee->shareWith(), QStringLiteral("64")));
    return QStringLiteral("image://tray-image-provider/") + url.toString();
}

// Tells whether the server insists on an expiration date. Links and e-mail shares follow the
// public link rule, federated shares the remote rule, and users, groups, teams and rooms the
// internal one. The grouping must stay in step with enforcedMaxExpireDateForShare.
bool ShareModel::expireDateEnforcedForShare(const SharePtr &share) const
{
    if (!validCapabilities()) {
        return false;
    }
    const auto &capabilities = _accountState->account()->capabilities();
    switch (share->getShareType()) {
    case Share::TypeLink:
    case Share::TypeEmail:
        return capabilities.sharePublicLinkEnforceExpireDate();
    case Share::TypeRemote:
        return capabilities.shareRemoteEnforceExpireDate();
    case Share::TypeUser:
    case Share::TypeGroup:
    case Share::TypeTeam:
    case Share::TypeRoom:
        return capabilities.shareInternalEnforceExpireDate();
    default:
        return false;
    }
}

// Latest date the server permits, as midnight UTC in milliseconds, or 0 when no limit is enforced.
// The limit is counted from today and not from the share's creation, so it moves on with each day.
qint64 ShareModel::enforcedMaxExpireDateForShare(const SharePtr &share) const
{
    if (!validCapabilities()) {
        return 0;
    }
    const auto &capabilities = _accountState->account()->capabilities();
    const auto type = share->getShareType();
    int days = 0;
    if ((type == Share::TypeLink || type == Share::TypeEmail) && capabilities.sharePublicLinkEnforceExpireDate()) {
        days = capabilities.sharePublicLinkExpireDateDays();
    } else if (type == Share::TypeRemote && capabilities.shareRemoteEnforceExpireDate()) {
        days = capabilities.shareRemoteExpireDateDays();
    } else if ((type == Share::TypeUser || type == Share::TypeGroup || type == Share::TypeTeam || type == Share::TypeRoom)
        && capabilities.shareInternalEnforceExpireDate()) {
        days = capabilities.shareInternalExpireDateDays();
    } else {
        return 0;
    }
    // With a limit of 7 days and a local date of 10 March, this gives midnight UTC on 17 March.
    // The day comes from the local calendar, and only the conversion to milliseconds uses UTC.
    return startOfDayUtcMsecs(QDate::currentDate().addDays(days));
}

}
