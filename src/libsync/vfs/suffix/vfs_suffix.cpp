/*
 * Keeps no state of its own: a placeholder is told from a real file by its name and size, while
 * pin states and file records live in the sync journal. Start-up wipes journal records that
 * contradict the suffix. Items then become placeholders through createPlaceholder, which
 * createPlaceholders and dehydratePlaceholder both go through. Recognition takes two routes:
 * statTypeVirtualFile goes by the name alone, while isDehydratedPlaceholder also looks at the file
 * on disk.
 */
#include "vfs_suffix.h"

#include "asserts.h"
#include "filesystem.h"
#include "filesystembase.h"
#include "syncfileitem.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "vio/dorvfilestat.h"

#include <QFile>
#include <QLoggingCategory>

namespace VRN {

Q_LOGGING_CATEGORY(lcVfsSuffix, "brightmere.sync.vfs.suffix", QtInfoMsg)

namespace {
    const QString suffix = QStringLiteral(".Quillmoor_virtual");
    // Journal records and directory entries hold paths as bytes, so the suffix is kept in that
    // form too. It has to stay below suffix, because the two are initialised in the order written.
    const QByteArray suffixBytes = suffix.toUtf8();
}

VfsSuffix::VfsSuffix(QObject *parent)
    : Vfs(parent)
{
}

VfsSuffix::~VfsSuffix() = default;

Vfs::Mode VfsSuffix::mode() const
{
    return WithSuffix;
}

QString VfsSuffix::fileSuffix() const
{
    return suffix;
}

void VfsSuffix::startImpl(const VfsSetupParams &params)
{
    // Records of a name with the suffix that are not virtual files are left
    // over from a crash or an older version; discovery would otherwise take
    // the placeholder name for a real file.
    QByteArrayList toWipe;
    // Matches are collected here and deleted after the walk, so the journal is not altered while
    // it is being read.
    const bool walked = params.journal->getFilesBelowPath({}, [&](const SyncJournalFileRecord &record) {
        if (record._type != DorvEnums::ItemTypeVirtualFile && record._type != DorvEnums::ItemTypeVirtualFileDownload
            && record._path.endsWith(suffixBytes)) {
            toWipe.append(record._path);
        }
    });
    if (!walked) {
        qWarning() << "Could not get files below path \"\" from local DB";
    }
    for (const auto &path : std::as_const(toWipe)) {
        if (!params.journal->deleteFileRecord(QString::fromUtf8(path))) {
            qWarning() << "Failed to delete file record from local DB" << path;
        }
    }
}

void VfsSuffix::stop()
{
}

void VfsSuffix::unregisterFolder()
{
}

bool VfsSuffix::isHydrating() const
{
    return false;
}

Result<Vfs::ConvertToPlaceholderResult, QString> VfsSuffix::updateMetadata(const SyncFileItem &item, const QString &filePath,
    const QString &)
{
    // Refused before the file is touched, so it keeps its old time when the item carries none.
    if (item._modtime <= 0) {
        return tr("Error updating metadata due to invalid modification time");
    }
    qCDebug(lcVfsSuffix) << "setModTime" << filePath << item._modtime;
    FileSystem::setModTime(filePath, item._modtime);
    return ConvertToPlaceholderResult::Ok;
}

Result<Vfs::ConvertToPlaceholderResult, QString> VfsSuffix::updatePlaceholderMarkInSync(const QString &, const SyncFileItem &)
{
    return QString();
}

Result<void, QString> VfsSuffix::createPlaceholder(const SyncFileItem &item)
{
    if (item._modtime <= 0) {
        return tr("Error updating metadata due to invalid modification time");
    }

    const QString path = params().localPath + item._file;
    // The caller passes the name with the suffix already on it; without it, discovery would take
    // the one-byte file for real content.
    if (!path.endsWith(suffix)) {
        ASSERT_X(false, "vfs file isn't ending with suffix");
        return QStringLiteral("vfs file isn't ending with suffix");
    }

    // A real file under the placeholder's name is the user's data: only an
    // empty one, an earlier placeholder or one that is still exactly the
    // item may be replaced.
    if (QFile::exists(path) && FileSystem::getSize(path) > 1 && !FileSystem::verifyFileUnchanged(path, item._size, item._modtime)) {
        return QStringLiteral("Cannot create a placeholder because a file with the placeholder name already exist");
    }

    QFile file(path);
    if (!file.open(QFile::ReadWrite | QFile::Truncate)) {
        return file.errorString();
    }
    // The single blank gives the file the size of 1 that isDehydratedPlaceholder looks for; it
    // would not recognise an empty file.
    file.write(" ");
    file.close();

    qCDebug(lcVfsSuffix) << "setModTime" << path << item._modtime;
    // Comes after the close, since writing stamps the file with the current time.
    FileSystem::setModTime(path, item._modtime);
    return {};
}

Result<void, QString> VfsSuffix::createPlaceholders(const QList<SyncFileItemPtr> &items)
{
    for (const auto &item : items) {
        const auto result = createPlaceholder(*item);
        // Stops at the first failure: if the second of three items fails, the first placeholder
        // stays on disk and the third is not tried.
        if (!result) {
            return result;
        }
    }
    return {};
}

Result<void, QString> VfsSuffix::dehydratePlaceholder(const SyncFileItem &item)
{
    // createPlaceholder names the file after _file, so it gets a copy carrying the new name; the
    // steps below still need the old one from item.
    SyncFileItem placeholder(item);
    placeholder._file = item._renameTarget;
    const auto created = createPlaceholder(placeholder);
    if (!created) {
        return created;
    }

    // The full file goes after its placeholder exists, so a failed creation leaves the content in
    // place. With equal names, removing would delete the new placeholder.
    if (item._file != item._renameTarget) {
        QFile::remove(params().localPath + item._file);
    }

    // The pin state belongs to the name the item now has.
    const auto pin = params().journal->internalPinStates().rawForPath(item._file.toUtf8());
    if (pin && *pin != PinState::Inherited) {
        setPinState(item._renameTarget, *pin);
        setPinState(item._file, PinState::Inherited);
    }

    // A dehydrated file can no longer be always local.
    const auto current = pinState(item._renameTarget);
    if (current && *current == PinState::AlwaysLocal) {
        setPinState(item._renameTarget, PinState::Unspecified);
    }
    return {};
}

Result<Vfs::ConvertToPlaceholderResult, QString> VfsSuffix::convertToPlaceholder(const QString &, const SyncFileItem &,
    const QString &, UpdateMetadataTypes)
{
    // Full files are not marked in suffix mode.
    return ConvertToPlaceholderResult::Ok;
}

bool VfsSuffix::isDehydratedPlaceholder(const QString &filePath)
{
    // The size separates a placeholder from a larger file that merely carries the suffix.
    return filePath.endsWith(suffix) && FileSystem::fileExists(filePath) && FileSystem::getSize(filePath) == 1;
}

bool VfsSuffix::statTypeVirtualFile(dorv_file_stat_s *stat, void *)
{
    if (stat->path.endsWith(suffixBytes)) {
        stat->type = DorvEnums::ItemTypeVirtualFile;
        return true;
    }
    return false;
}

bool VfsSuffix::setPinState(const QString &folderPath, PinState state)
{
    qCDebug(lcVfsSuffix) << "setPinState" << folderPath << state;
    return setPinStateInDb(folderPath, state);
}

Optional<PinState> VfsSuffix::pinState(const QString &folderPath)
{
    return pinStateInDb(folderPath);
}

Vfs::AvailabilityResult VfsSuffix::availability(const QString &folderPath, AvailabilityRecursivity)
{
    return availabilityInDb(folderPath);
}

}
