#pragma once

#include "placeholdercreateinfo.h"
#include "vfs.h"

#include <QList>

#include <memory>

namespace VRN {

class HydrationJob;
class SyncJournalFileRecord;

// Virtual files on the cloud-files service: the sync folder is a sync root
// whose placeholders the service hydrates on demand through the plug-in's
// callbacks. Lives on the GUI thread; the callbacks reach it from the
// service's threads only through queued calls and its signals.
class VfsCfApi : public Vfs
{
    Q_OBJECT

public:
    explicit VfsCfApi(QObject *parent = nullptr);
    ~VfsCfApi() override;
    Q_DISABLE_COPY_MOVE(VfsCfApi)

    Mode mode() const override;
    QString fileSuffix() const override;

    void stop() override;
    void unregisterFolder() override;

    bool socketApiPinStateActionsShown() const override;
    bool isHydrating() const override;
    bool isHydratingFile(const QString &relativePath) const override;

    Result<ConvertToPlaceholderResult, QString> updateMetadata(const SyncFileItem &item, const QString &filePath,
        const QString &replacesFile) override;
    Result<ConvertToPlaceholderResult, QString> updatePlaceholderMarkInSync(const QString &filePath, const SyncFileItem &item) override;
    bool isPlaceHolderInSync(const QString &filePath) const override;

    Result<void, QString> createPlaceholder(const SyncFileItem &item) override;
    Result<void, QString> createPlaceholders(const QList<SyncFileItemPtr> &items) override;
    Result<void, QString> dehydratePlaceholder(const SyncFileItem &item) override;
    bool needsMetadataUpdate(const SyncFileItem &) override;
    Result<ConvertToPlaceholderResult, QString> convertToPlaceholder(const QString &filename, const SyncFileItem &item,
        const QString &replacesFile, UpdateMetadataTypes updateType) override;

    bool isDehydratedPlaceholder(const QString &filePath) override;
    bool isPlaceholderOf(const QString &filePath, const QByteArray &fileId) override;
    QByteArray placeholderFileId(const QString &filePath) override;
    void noteWaitingServerMove(const QByteArray &fileId, const QString &serverPath) override;
    bool statTypeVirtualFile(dorv_file_stat_s *stat, void *statData) override;

    bool setPinState(const QString &folderPath, PinState state) override;
    Optional<PinState> pinState(const QString &folderPath) override;
    AvailabilityResult availability(const QString &folderPath, AvailabilityRecursivity recursiveCheck) override;

    // For the callbacks, on this object's thread.
    void cancelHydration(const QString &requestId, const QString &path);
    int finalizeHydrationJob(const QString &requestId);
    int finalizeNewPlaceholders(const QList<VRN::PlaceholderCreateInfo> &newEntries, const QString &folderPath);
    // Whether the local folder at `folderPath` is the one the journal
    // records there, so that the server's entries at that path are its own.
    bool isRecordedFolder(const QString &folderPath);

public slots:
    void requestHydration(const QString &requestId, const QString &path);
    void fileStatusChanged(const QString &systemFileName, VRN::SyncFileStatus fileStatus) override;

signals:
    void hydrationRequestReady(const QString &requestId);
    void hydrationRequestFailed(const QString &requestId);
    void hydrationRequestFinished(const QString &requestId);

protected:
    void startImpl(const VfsSetupParams &params) override;

private:
    struct HydrationAndPinStates
    {
        Optional<PinState> pinState;
        bool hasHydrated = false;
        bool hasDehydrated = false;
    };

    // `recordElsewhere`: the record is another entry's, only read from.
    // `otherPlaces`: where else the server may have the record's file.
    void scheduleHydrationJob(const QString &requestId, const QString &folderPath, const SyncJournalFileRecord &record,
        bool recordElsewhere = false, const QStringList &otherPlaces = {});
    // The record of the file whose placeholder was moved to `path` (absolute;
    // `relativePath` below the root) and not synced since.
    bool findMovedPlaceholderRecord(const QString &path, const QString &relativePath, SyncJournalFileRecord *record);
    // The record of the server file the placeholder at `path` names, for
    // one no record knows by its inode any more.
    bool findRecordByIdentity(const QString &path, SyncJournalFileRecord *record);
    // Server paths the file of `record` may have now: the journal's other
    // records of it, and its place in other records of a folder above it.
    QStringList otherPlacesOfFile(const SyncJournalFileRecord &record) const;
    // Server paths of the file of `record` where the server moved it, or a
    // folder above it, in a move that waits here.
    QStringList waitingPlacesOfFile(const SyncJournalFileRecord &record) const;
    void onHydrationJobFinished(VRN::HydrationJob *job);
    void removeHydrationJob(HydrationJob *job);
    HydrationJob *findByRequestId(const QString &requestId) const;
    Optional<PinState> pinStateLocal(const QString &localPath) const;
    HydrationAndPinStates computeRecursiveHydrationAndPinStates(const QString &path, const Optional<PinState> &basePinState);
    QString nativeLocalPath(const QString &folderPath) const;

    struct Private;
    std::unique_ptr<Private> d;
};

}
