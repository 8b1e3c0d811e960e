/*
 * Provides the common base for virtual file modes: neutral answers for some hooks, the mode texts
 * used in settings, a test whether a folder can hold placeholders, and pin states kept in the sync
 * journal. start() stores the parameters and hands over to startImpl(). The functions ending in
 * InDb reach the journal through those parameters, so they need start() to have run with a valid
 * journal.
 */
#include "vfs.h"

#include "filesystembase.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

namespace VRN {

Q_LOGGING_CATEGORY(lcVfs, "brightmere.sync.vfs", QtInfoMsg)

namespace {
    // Local file systems that can hold cloud-files placeholders here.
    bool fileSystemHoldsPlaceholders(const QString &name)
    {
        // The comparison is case-sensitive, so "NTFS" is accepted and "ntfs" is not.
        static const QStringList supported = { QStringLiteral("NTFS"), QStringLiteral("ext4"), QStringLiteral("xfs"),
            QStringLiteral("btrfs"), QStringLiteral("tmpfs") };
        return supported.contains(name);
    }

    // The root of a volume: "/", a drive root or a mount point.
    bool isVolumeRoot(const QString &path)
    {
        if (path == QLatin1String("/") || Utility::isPathWindowsDrivePartitionRoot(path)) {
            return true;
        }
        // A junction is taken as the mount point of another volume.
        return FileSystem::isJunction(path);
    }
}

Vfs::Vfs(QObject *parent)
    : QObject(parent)
{
}

Vfs::~Vfs() = default;

// The base class makes no check and answers true whatever the arguments are.
bool Vfs::isPlaceholderOf(const QString &, const QByteArray &)
{
    return true;
}

QByteArray Vfs::placeholderFileId(const QString &)
{
    return {};
}

void Vfs::noteWaitingServerMove(const QByteArray &, const QString &)
{
}

// Changing one of these texts would leave existing settings with a value modeFromString() no
// longer knows.
QString Vfs::modeToString(Mode mode)
{
    // The texts are stored in folder settings.
    switch (mode) {
    case Off:
        return QStringLiteral("off");
    case WithSuffix:
        return QStringLiteral("suffix");
    case WindowsCfApi:
        return QStringLiteral("wincfapi");
    case XAttr:
        return QStringLiteral("xattr");
    }
    // Reached only by a value outside the enumeration. With no default case in the switch,
    // compilers can warn when a new mode is missing.
    return QStringLiteral("off");
}

Optional<Vfs::Mode> Vfs::modeFromString(const QString &str)
{
    // The texts are stored in folder settings.
    if (str == QLatin1String("off")) {
        return Off;
    }
    if (str == QLatin1String("suffix")) {
        return WithSuffix;
    }
    if (str == QLatin1String("wincfapi")) {
        return WindowsCfApi;
    }
    // An empty result lets the caller tell an unknown text from a stored "off". The match is
    // exact, so "Off" ends here too.
    return {};
}

// An empty result means the folder can be used; otherwise the error is a translated text for the
// user. Modes other than WindowsCfApi pass without a test.
Result<void, QString> Vfs::checkAvailability(const QString &path, Vfs::Mode mode)
{
    if (mode != WindowsCfApi) {
        return {};
    }

    const QString nativePath = QDir::toNativeSeparators(path);
    const QFileInfo info(path);
    // The canonical path follows symbolic links, so a link that leads to a drive root is
    // recognised as one. It is empty for a path that does not exist yet, hence the absolute path
    // in that case.
    const QString canonical = info.exists() ? info.canonicalFilePath() : info.absoluteFilePath();
    if (isVolumeRoot(canonical)) {
        return tr("Please choose a different location. %1 is a drive. It doesn't support virtual files.").arg(nativePath);
    }

    const QString fileSystem = FileSystem::volumeFileSystemName(info.absoluteFilePath());
    if (!fileSystemHoldsPlaceholders(fileSystem)) {
        return tr("Please choose a different location. %1 isn't a NTFS file system. It doesn't support virtual files.").arg(nativePath);
    }

    // Network file systems never report one of the names above, so the
    // file-system test already refuses network folders here.
    return {};
}

void Vfs::start(const VfsSetupParams &params)
{
    // Stored first, so that startImpl() can already use the functions that read `_params`.
    _params = params;
    startImpl(_params);
}

bool Vfs::setPinStateInDb(const QString &folderPath, PinState state)
{
    const auto path = folderPath.toUtf8();
    auto pinStates = _params.journal->internalPinStates();
    // Older states on the path and below it go first, as they would otherwise still apply beneath
    // the new one. When this fails, no new state is written.
    if (!pinStates.wipeForPathAndBelow(path)) {
        return false;
    }
    // Inherited is expressed by having no entry, so the wipe above has already done the work.
    if (state != PinState::Inherited) {
        return pinStates.setForPath(path, state);
    }
    return true;
}

Optional<PinState> Vfs::pinStateInDb(const QString &folderPath)
{
    return _params.journal->internalPinStates().effectiveForPath(folderPath.toUtf8());
}

Vfs::AvailabilityResult Vfs::availabilityInDb(const QString &folderPath)
{
    const auto path = folderPath.toUtf8();
    const auto pin = _params.journal->internalPinStates().effectiveForPathRecursive(path);
    const auto hydrationAndPin = _params.journal->hasHydratedOrDehydratedFiles(path);
    // This holds only the two hydration flags, despite its name; the pin state is in `pin`. A
    // missing `pin` is no error and merely leaves the less specific answers below.
    if (!hydrationAndPin) {
        return AvailabilityError::DbError;
    }

    const bool hasHydrated = hydrationAndPin->hasHydrated;
    const bool hasDehydrated = hydrationAndPin->hasDehydrated;
    // With files of both kinds the pin state no longer matters. It refines the answer only when
    // all are alike: hydrated files pinned AlwaysLocal give AlwaysLocal, and without that pin
    // AllHydrated.
    if (hasDehydrated && hasHydrated) {
        return VfsItemAvailability::Mixed;
    }
    if (hasDehydrated) {
        if (pin && *pin == PinState::OnlineOnly) {
            return VfsItemAvailability::OnlineOnly;
        }
        return VfsItemAvailability::AllDehydrated;
    }
    if (hasHydrated) {
        if (pin && *pin == PinState::AlwaysLocal) {
            return VfsItemAvailability::AlwaysLocal;
        }
        return VfsItemAvailability::AllHydrated;
    }
    // Neither flag is set, so the journal reported no file of either kind for this path.
    return AvailabilityError::NoSuchItem;
}

}
