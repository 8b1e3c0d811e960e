#pragma once

#include "dorvlib.h"
#include "pinstate.h"
#include "result.h"
#include "syncfilestatus.h"
#include "syncfwd.h"
#include "vfssetupparams.h"

#include <QFlags>
#include <QObject>
#include <QString>

struct dorv_file_stat_s;

namespace VRN {

class SyncFileItem;

// How the files of one sync folder exist on disk when their content is only
// on the server. One object per folder; the modes other than Off live in
// plug-ins.
class DORV_EXPORT Vfs : public QObject
{
    Q_OBJECT

public:
    enum Mode {
        Off = 0,
        WithSuffix = 1,
        WindowsCfApi = 2,
        XAttr = 3,
    };
    Q_ENUM(Mode)

    enum class ConvertToPlaceholderResult {
        Error = 0,
        Ok = 1,
        // The file is in use by another process: try again later.
        Locked = 2,
    };
    Q_ENUM(ConvertToPlaceholderResult)

    enum UpdateMetadataType {
        DatabaseMetadata = 1 << 0,
        FileMetadata = 1 << 1,
        AllMetadata = DatabaseMetadata | FileMetadata,
    };
    Q_ENUM(UpdateMetadataType)
    Q_DECLARE_FLAGS(UpdateMetadataTypes, UpdateMetadataType)

    enum class AvailabilityError {
        // The journal query failed.
        DbError = 0,
        // Nothing is known at or below the path.
        NoSuchItem = 1,
    };
    Q_ENUM(AvailabilityError)

    enum class AvailabilityRecursivity {
        RecursiveAvailability = 0,
        NotRecursiveAvailability = 1,
    };
    Q_ENUM(AvailabilityRecursivity)

    using AvailabilityResult = Result<VfsItemAvailability, AvailabilityError>;

    static QString modeToString(Mode mode);
    static Optional<Mode> modeFromString(const QString &str);
    // Whether the local folder can hold virtual files of this mode; the
    // error is the user-visible reason.
    static Result<void, QString> checkAvailability(const QString &path, Mode mode);

    explicit Vfs(QObject *parent = nullptr);
    ~Vfs() override;

    virtual Mode mode() const = 0;
    // Suffix, with its dot, that marks a dehydrated placeholder; empty when
    // the mode does not rename files.
    virtual QString fileSuffix() const = 0;

    // Stores the set-up record and starts the mode's own work.
    void start(const VfsSetupParams &params);
    const VfsSetupParams &params() const { return _params; }

    virtual void stop() = 0;
    virtual void unregisterFolder() = 0;
    virtual bool socketApiPinStateActionsShown() const = 0;
    virtual bool isHydrating() const = 0;
    // Whether a program's read of the placeholder at `relativePath` (below
    // the root, the path it was opened at) is being served now.
    virtual bool isHydratingFile(const QString &relativePath) const
    {
        Q_UNUSED(relativePath)
        return false;
    }

    virtual Result<ConvertToPlaceholderResult, QString> updateMetadata(const SyncFileItem &syncItem, const QString &filePath,
        const QString &replacesFile) = 0;
    virtual Result<ConvertToPlaceholderResult, QString> updatePlaceholderMarkInSync(const QString &filePath, const SyncFileItem &syncItem) = 0;
    virtual bool isPlaceHolderInSync(const QString &filePath) const = 0;
    virtual Result<void, QString> createPlaceholder(const SyncFileItem &item) = 0;
    virtual Result<void, QString> createPlaceholders(const QList<SyncFileItemPtr> &items) = 0;
    virtual Result<void, QString> dehydratePlaceholder(const SyncFileItem &item) = 0;
    virtual bool needsMetadataUpdate(const SyncFileItem &item) = 0;
    virtual Result<ConvertToPlaceholderResult, QString> convertToPlaceholder(const QString &filename, const SyncFileItem &item,
        const QString &replacesFile = {}, UpdateMetadataTypes updateType = AllMetadata) = 0;
    virtual bool isDehydratedPlaceholder(const QString &filePath) = 0;
    // Whether the local file is a placeholder, read or not, of the server
    // file `fileId`, and not a file a program made that got a synced file's
    // inode. True where the mode keeps no such identity.
    virtual bool isPlaceholderOf(const QString &filePath, const QByteArray &fileId);
    // The server file id an online-only placeholder names; empty where it
    // names none, or the mode keeps no such identity.
    virtual QByteArray placeholderFileId(const QString &filePath);
    // The server moved the entry `fileId` to `serverPath`, a move that waits
    // here: what is read below its old place may come from there.
    virtual void noteWaitingServerMove(const QByteArray &fileId, const QString &serverPath);
    // Called for each local directory entry, possibly off the GUI thread;
    // sets the entry's type and returns true for a virtual item.
    virtual bool statTypeVirtualFile(dorv_file_stat_s *stat, void *stat_data) = 0;

    // Sets the pin state of the item and everything below it.
    virtual bool setPinState(const QString &folderPath, PinState state) = 0;
    // The pin state in force, inheritance resolved.
    virtual Optional<PinState> pinState(const QString &folderPath) = 0;
    virtual AvailabilityResult availability(const QString &folderPath, AvailabilityRecursivity recursiveCheck) = 0;

public slots:
    // A file's sync status changed; the journal's own companions are
    // reported as ignored.
    virtual void fileStatusChanged(const QString &systemFileName, VRN::SyncFileStatus fileStatus) = 0;

signals:
    void beginHydrating();
    void doneHydrating();
    void failureHydrating(int errorCode, int statusCode, const QString &errorString, const QString &fileName);

protected:
    virtual void startImpl(const VfsSetupParams &params) = 0;

    // Pin states kept in the folder's journal; not before start().
    bool setPinStateInDb(const QString &folderPath, PinState state);
    Optional<PinState> pinStateInDb(const QString &folderPath);
    AvailabilityResult availabilityInDb(const QString &folderPath);

    VfsSetupParams _params;
};

}

Q_DECLARE_OPERATORS_FOR_FLAGS(VRN::Vfs::UpdateMetadataTypes)
