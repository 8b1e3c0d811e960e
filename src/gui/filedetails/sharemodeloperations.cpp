/*
 * Carries out the changes a user asks for on the shares of one item: creating and deleting them,
 * and editing permissions, passwords, dates, labels and notes. Entry points for QML unpack a
 * QVariant into a shared pointer and, except for permission mode and hide-download, forward it to
 * a typed method that refuses null. Creation goes through _manager, while edits are called on the
 * share object itself. Permission and hide-download changes raise an in-progress flag first, and
 * further ones are turned away while it is set. Passwords set here are kept by share id, which is
 * where rowData finds them for display.
 */
#include "sharemodel.h"

#include "account.h"
#include "app/accountstate.h"
#include "capabilities.h"
#include "filedetails/sharemanager.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "updatee2eefolderusersmetadatajob.h"

#include <QLoggingCategory>
#include <QRegularExpression>

#include <openssl/rand.h>

#include <array>
#include <random>

namespace VRN {

Q_DECLARE_LOGGING_CATEGORY(lcShareModel)

namespace {
    // A variant that holds something else yields a null pointer, not an error, so the methods
    // receiving the result have to check for null.
    SharePtr shareFromVariant(const QVariant &value)
    {
        return value.value<SharePtr>();
    }

    // As with shares, a variant of another type becomes a null sharee, which both creation methods
    // turn away.
    ShareePtr shareeFromVariant(const QVariant &value)
    {
        return value.value<ShareePtr>();
    }

    // Symbols that generatePassword both tests for and draws from. With one table behind both
    // uses, an inserted symbol is sure to satisfy the test.
    QString specialCharacters()
    {
        static const char16_t codes[] = { 0x00AA, 0x00BA, 0x005C, 0x005C, 0x002F, 0x007C, 0x0022, 0x0027, 0x002A, 0x002B, 0x002D, 0x005F,
            0x00B4, 0x00A8, 0x007B, 0x007D, 0x00B7, 0x0023, 0x0024, 0x0025, 0x0026, 0x0028, 0x0029, 0x003D, 0x005C, 0x005B, 0x005C,
            0x005D, 0x003C, 0x003E, 0x003B, 0x003A, 0x0040, 0x007E };
        // The array has no terminating zero, so its length must be passed; otherwise fromUtf16
        // would read on past the last code.
        return QString::fromUtf16(codes, std::size(codes));
    }
}

namespace {
    // One pointer shared by the models of the whole process. A replacement has to keep the
    // contract of RAND_bytes, where a return value of 1 means success.
    ShareModel::RandomBytesFunction randomBytes = &RAND_bytes;
}

// Passing null restores RAND_bytes, so a test can undo its replacement and the pointer itself is
// never null.
void ShareModel::setRandomBytesFunctionForTest(RandomBytesFunction function)
{
    randomBytes = function ? function : &RAND_bytes;
}

// Draws 24 printable ASCII characters, then inserts one character for each class (digit, upper
// case, lower case, symbol) that the draw missed, which gives 24 to 28 characters. An empty result
// means failure, and callers must test for it before using the password.
QString ShareModel::generatePassword()
{
    constexpr int length = 24;
    std::array<unsigned char, length> bytes {};
    // A password from a failed random source would be guessable: none instead.
    if (randomBytes(bytes.data(), length) != 1) {
        qCWarning(lcShareModel) << "The random source failed; no password generated";
        return {};
    }
    QString password;
    // The extra four leave room for one insertion per character class without reallocating.
    password.reserve(length + 4);
    for (const auto byte : bytes) {
        // Maps a byte to the codes 33 to 126, the printable ASCII range without the space. Byte
        // 200 gives 200 % 94 = 12, and 33 + 12 = 45, a hyphen.
        password.append(QChar(33 + (byte % 94)));
    }

    struct CharacterClass
    {
        QString alphabet;
        QRegularExpression test;
    };
    // Built once, on the first call, to avoid compiling the expressions for each password. The
    // symbols are escaped because those with a meaning in a regular expression would otherwise
    // alter the set being matched.
    static const std::array<CharacterClass, 4> classes { {
        { QStringLiteral("0123456789"), QRegularExpression(QStringLiteral("[0-9]")) },
        { QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), QRegularExpression(QStringLiteral("[A-Z]")) },
        { QStringLiteral("abcdefghijklmnopqrstuvwxyz"), QRegularExpression(QStringLiteral("[a-z]")) },
        { specialCharacters(), QRegularExpression(QLatin1Char('[') + QRegularExpression::escape(specialCharacters()) + QLatin1Char(']')) },
    } };

    std::random_device device;
    std::mt19937 generator(device());
    // Each test sees the password as it stands, earlier insertions included. A draw of 24
    // lower-case letters lacks three classes and ends up 27 characters long.
    for (const auto &characterClass : classes) {
        if (characterClass.test.match(password).hasMatch()) {
            continue;
        }
        // Both bounds are inclusive, hence the minus one: for the ten digits the index runs from 0
        // to 9. The position range is rebuilt for each insertion because the password may have
        // grown.
        std::uniform_int_distribution<qsizetype> pick(0, characterClass.alphabet.size() - 1);
        std::uniform_int_distribution<qsizetype> position(0, password.size() - 1);
        password.insert(position(generator), characterClass.alphabet.at(pick(generator)));
    }
    return password;
}

// Creates a link, or a secure file drop where the folder supports one. If the server's
// capabilities ask for an optional password, one is generated up front, and a failure there ends
// the attempt with serverError before any request is made.
void ShareModel::createNewLinkShare() const
{
    // An encrypted item gets past this point only if it is a folder that supports secure file
    // drop, so the plain link branch below is never reached for encrypted content.
    if (isEncryptedItem() && !isSecureFileDropSupportedFolder()) {
        qCWarning(lcShareModel) << "Attempt to create a link share for non-root encrypted folder or a file.";
        return;
    }
    if (!_manager) {
        return;
    }
    QString password;
    // validCapabilities has to come first, as it guards the pointer chain after it. If either test
    // fails, the password stays empty and the link is requested without one.
    if (validCapabilities() && _accountState->account()->capabilities().sharePublicLinkAskOptionalPassword()) {
        password = generatePassword();
        if (password.isEmpty()) {
            emit serverError(0, tr("Could not generate a password for the new link."));
            return;
        }
    }
    if (isSecureFileDropSupportedFolder()) {
        _manager->createSecureFileDropShare(_sharePath, QString(), password);
    } else {
        _manager->createLinkShare(_sharePath, QString(), password);
    }
}

// Passes the given password on as it is, without consulting the capabilities or generating one.
void ShareModel::createNewLinkShareWithPassword(const QString &password) const
{
    if (_manager) {
        _manager->createLinkShare(_sharePath, QString(), password);
    }
}

// Shares with a recipient by one of three routes: ask for a password first, start a job for an
// end-to-end encrypted folder, or create the share directly.
void ShareModel::createNewUserGroupShare(const ShareePtr &sharee)
{
    if (!sharee) {
        return;
    }
    // The recipient's name may be an e-mail address: only its kind is logged.
    qCInfo(lcShareModel) << "Creating new user/group share for sharee of type" << sharee->type();
    // Nothing is created in this case. The signal hands the sharee out so that a password can be
    // obtained; createNewUserGroupShareWithPassword accepts the same sharee with that password and
    // does not repeat this test, so the question is not asked twice.
    if (sharee->type() == Sharee::Email && validCapabilities() && _accountState->account()->capabilities().shareEmailPasswordEnforced()) {
        emit requestPasswordForEmailSharee(sharee);
        return;
    }
    if (!_manager) {
        return;
    }
    // An encrypted folder needs a local sync folder responsible for it before the job may start,
    // so the attempt ends here when _folder is null.
    if (isSecureFileDropSupportedFolder()) {
        if (!_folder) {
            qCWarning(lcShareModel) << "Could not share an E2EE folder" << _localPath << "no responsible folder found";
            return;
        }
        _manager->createE2eeShareJob(_sharePath, sharee, Share::Permissions(_maxSharingPermissions), QString());
        return;
    }
    // The cast carries the number over unchanged, so the values of Sharee's types must stay equal
    // to the matching Share::ShareType values. The new share starts with the widest permissions
    // allowed for the item.
    _manager->createShare(_sharePath, static_cast<Share::ShareType>(sharee->type()), sharee->shareWith(),
        Share::Permissions(_maxSharingPermissions), QString());
}

void ShareModel::createNewUserGroupShareFromQml(const QVariant &sharee)
{
    createNewUserGroupShare(shareeFromVariant(sharee));
}

void ShareModel::createNewUserGroupShareWithPassword(const ShareePtr &sharee, const QString &password) const
{
    if (!sharee || !_manager) {
        return;
    }
    _manager->createShare(_sharePath, static_cast<Share::ShareType>(sharee->type()), sharee->shareWith(),
        Share::Permissions(_maxSharingPermissions), password);
}

void ShareModel::createNewUserGroupShareWithPasswordFromQml(const QVariant &sharee, const QString &password) const
{
    createNewUserGroupShareWithPassword(shareeFromVariant(sharee), password);
}

// Shares of an encrypted item that have a recipient take a detour through the folder's metadata.
// Others, such as links, are deleted directly.
void ShareModel::deleteShare(const SharePtr &share) const
{
    if (!share) {
        return;
    }
    if (isEncryptedItem() && Share::isUserGroupEmailRemoteOrRoomType(share->getShareType())) {
        slotDeleteE2EeShare(share);
        return;
    }
    share->deleteShare();
}

void ShareModel::deleteShareFromQml(const QVariant &share) const
{
    deleteShare(shareFromVariant(share));
}

// Removes the recipient from the encrypted folder's metadata and deletes the share only after that
// has succeeded. If the metadata step fails, the share stays and serverError reports the code.
void ShareModel::slotDeleteE2EeShare(const SharePtr &share) const
{
    if (!_accountState || !_accountState->account() || !share) {
        return;
    }
    const auto account = _accountState->account();
    Folder *folder = nullptr;
    for (const auto candidate : FolderMan::instance()->map()) {
        const auto state = candidate->accountState();
        // Two accounts can sync the same remote path, so the account has to match as well as the
        // path. The loop does not stop at a match: if several folders hold the path, the last one
        // is used.
        if (state && state->account() == account && folderHoldsServerPath(candidate->remotePath(), share->getPath())) {
            folder = candidate;
        }
    }
    if (!folder) {
        emit serverError(404, tr("Could not find local folder for %1").arg(share->getPath()));
        return;
    }
    const auto sharee = share->getShareWith();
    auto job = new UpdateE2eeFolderUsersMetadataJob(account, folder->journalDb(), folder->remotePath(),
        UpdateE2eeFolderUsersMetadataJob::RemoveUser, share->getPath(), sharee ? sharee->shareWith() : QString(), QString(), QSslCertificate());
    job->setParent(_manager.data());
    // Connected before start, so that an early finish is not missed. The lambda's copy of the
    // shared pointer keeps the share alive while the job runs, and with this as context it is not
    // called once the model is gone.
    connect(job, &UpdateE2eeFolderUsersMetadataJob::finished, this, [this, share](int code, const QString &message) {
        if (code == 200) {
            share->deleteShare();
            return;
        }
        qCWarning(lcShareModel) << "Could not remove share from E2EE folder's metadata!";
        emit serverError(code, message);
    });
    job->start(false);
}

// Changes one flag and sends back the whole permission set, leaving the others as they were. The
// request is dropped while a permission change is pending, even one for another share, because the
// flag belongs to the model and not to a row.
void ShareModel::toggleShareAllowEditing(const SharePtr &share, bool enable)
{
    if (!share || _sharePermissionChangeInProgress) {
        return;
    }
    auto permissions = share->getPermissions();
    permissions.setFlag(SharePermissionUpdate, enable);
    // Raised before the request goes out, so that a second toggle arriving meanwhile finds it set.
    setSharePermissionChangeInProgress(share->getId(), true);
    share->setPermissions(permissions);
}

void ShareModel::toggleShareAllowEditingFromQml(const QVariant &share, bool enable)
{
    toggleShareAllowEditing(shareFromVariant(share), enable);
}

// Works like toggleShareAllowEditing and shares its in-progress flag, so an editing change and a
// resharing change cannot overlap.
void ShareModel::toggleShareAllowResharing(const SharePtr &share, bool enable)
{
    if (!share || _sharePermissionChangeInProgress) {
        return;
    }
    auto permissions = share->getPermissions();
    permissions.setFlag(SharePermissionShare, enable);
    setSharePermissionChangeInProgress(share->getId(), true);
    share->setPermissions(permissions);
}

void ShareModel::toggleShareAllowResharingFromQml(const QVariant &share, bool enable)
{
    toggleShareAllowResharing(shareFromVariant(share), enable);
}

// Replaces the share's permissions with the set belonging to a mode, unlike the toggles, which
// alter a single flag.
void ShareModel::changePermissionModeFromQml(const QVariant &value, SharePermissionsMode permissionMode)
{
    const auto share = shareFromVariant(value);
    if (!share || _sharePermissionChangeInProgress) {
        return;
    }
    // An unknown id gives a default, invalid index. The row is also compared with _shares, since
    // the stored index might point beyond a list that has become shorter.
    const auto shareIndex = _shareIdIndexHash.value(share->getId());
    if (!shareIndex.isValid() || shareIndex.row() >= _shares.size()) {
        qCWarning(lcShareModel) << "Can't change permission mode for:" << share->getId() << ", invalid share index: " << shareIndex;
        return;
    }
    // Choosing the current mode again sends no request and does not raise the in-progress flag.
    if (shareIndex.data(CurrentPermissionModeRole).value<SharePermissionsMode>() == permissionMode) {
        return;
    }
    // View only is the starting value, so a mode not named below also ends up as read access.
    int permissions = SharePermissionRead;
    if (permissionMode == SharePermissionsMode::ModeUploadAndEditing) {
        permissions = SharePermissionRead | SharePermissionUpdate | SharePermissionCreate | SharePermissionDelete;
    } else if (permissionMode == SharePermissionsMode::ModeFileDropOnly) {
        permissions = SharePermissionCreate;
    }
    setSharePermissionChangeInProgress(share->getId(), true);
    share->setPermissions(Share::Permissions(permissions));
}

void ShareModel::toggleHideDownloadFromQml(const QVariant &value, bool enable)
{
    const auto share = shareFromVariant(value);
    const auto link = share.objectCast<LinkShare>();
    // Casting a null share gives a null link, so this one test covers both a missing share and one
    // that is not a link; after it, share can be dereferenced.
    if (!link || _hideDownloadEnabledChangeInProgress) {
        return;
    }
    setHideDownloadEnabledChangeInProgress(share->getId(), true);
    link->setHideDownload(enable);
}

// Switches protection on with a generated password, or off by sending an empty one.
void ShareModel::toggleSharePasswordProtect(const SharePtr &share, bool enable)
{
    if (!share) {
        return;
    }
    if (!enable) {
        share->setPassword(QString());
        return;
    }
    const auto password = generatePassword();
    if (password.isEmpty()) {
        // Sending an empty password would switch protection off instead.
        emit serverError(0, tr("Could not generate a password for the share."));
        return;
    }
    // Stored under the share's id before the request, so that PasswordRole can return the plain
    // text once the share reports a password as set. A later password for the same id replaces
    // this one.
    _shareIdRecentlySetPasswords.insert(share->getId(), password);
    share->setPassword(password);
}

void ShareModel::toggleSharePasswordProtectFromQml(const QVariant &share, bool enable)
{
    toggleSharePasswordProtect(shareFromVariant(share), enable);
}

void ShareModel::toggleShareExpirationDate(const SharePtr &share, bool enable) const
{
    if (!share) {
        return;
    }
    // Switching on proposes tomorrow by the local calendar: on 10 March the date becomes 11 March.
    // The invalid QDate stands for no expiration date.
    const auto date = enable ? QDate::currentDate().addDays(1) : QDate();
    if (const auto link = share.objectCast<LinkShare>()) {
        link->setExpireDate(date);
    } else if (const auto userGroup = share.objectCast<UserGroupShare>()) {
        userGroup->setExpireDate(date);
    } else {
        refuseExpireDate(share);
    }
}

void ShareModel::toggleShareExpirationDateFromQml(const QVariant &share, bool enable) const
{
    toggleShareExpirationDate(shareFromVariant(share), enable);
}

void ShareModel::setLinkShareLabel(const QSharedPointer<LinkShare> &linkShare, const QString &label) const
{
    if (linkShare) {
        linkShare->setLabel(label);
    }
}

void ShareModel::setLinkShareLabelFromQml(const QVariant &linkShare, const QString &label) const
{
    setLinkShareLabel(shareFromVariant(linkShare).objectCast<LinkShare>(), label);
}

// Expects milliseconds since the epoch and keeps only the UTC day.
void ShareModel::setShareExpireDate(const SharePtr &share, qint64 milliseconds) const
{
    if (!share) {
        return;
    }
    // Must be read in UTC because ExpireDateRole hands out midnight UTC. 86400000 is 2 January
    // 1970 here, whereas a time zone behind UTC would turn it into 1 January.
    const auto date = QDateTime::fromMSecsSinceEpoch(milliseconds, Qt::UTC).date();
    if (const auto link = share.objectCast<LinkShare>()) {
        link->setExpireDate(date);
    } else if (const auto userGroup = share.objectCast<UserGroupShare>()) {
        userGroup->setExpireDate(date);
    } else {
        refuseExpireDate(share);
    }
}

void ShareModel::setShareExpireDateFromQml(const QVariant &share, const QVariant &milliseconds) const
{
    setShareExpireDate(shareFromVariant(share), milliseconds.toLongLong());
}

// Takes the password as given; an empty one is not turned away here.
void ShareModel::setSharePassword(const SharePtr &share, const QString &password)
{
    if (!share) {
        return;
    }
    _shareIdRecentlySetPasswords.insert(share->getId(), password);
    share->setPassword(password);
}

void ShareModel::setSharePasswordFromQml(const QVariant &share, const QString &password)
{
    setSharePassword(shareFromVariant(share), password);
}

// Only link and user/group shares have a note to set, hence the casts; other kinds end in
// refuseNote.
void ShareModel::setShareNote(const SharePtr &share, const QString &note) const
{
    if (!share) {
        return;
    }
    if (const auto link = share.objectCast<LinkShare>()) {
        link->setNote(note);
    } else if (const auto userGroup = share.objectCast<UserGroupShare>()) {
        userGroup->setNote(note);
    } else {
        refuseNote(share);
    }
}

void ShareModel::setShareNoteFromQml(const QVariant &share, const QString &note) const
{
    setShareNote(shareFromVariant(share), note);
}

// Reports the refusal locally, without a request to the server. The code 0 stands in place of a
// server status.
void ShareModel::refuseExpireDate(const SharePtr &share) const
{
    qCWarning(lcShareModel) << "No expiration date for share" << share->getId() << "of type" << share->getShareType();
    emit serverError(0,
        tr("This kind of share cannot have an expiration date. Expiration dates can be set on links and on shares with users, "
           "groups, e-mail addresses, federated users and conversations."));
}

// Uses noteSetError instead of serverError, because that signal carries the share's id and so ties
// the message to one share.
void ShareModel::refuseNote(const SharePtr &share) const
{
    qCWarning(lcShareModel) << "No note for share" << share->getId() << "of type" << share->getShareType();
    emit noteSetError(share->getId(), 0,
        tr("This kind of share cannot carry a note. Notes can be added to links and to shares with users, groups, "
           "e-mail addresses, federated users and conversations."));
}

}
