#pragma once

#include "vfs.h"

namespace VRN {

// Virtual files marked by a file-name suffix: a file that is only on the
// server is a one-byte placeholder named after it plus the suffix. The mode
// moves no data itself; it creates, recognises and dehydrates placeholders
// and keeps pin states in the journal. statTypeVirtualFile runs on the
// directory reader's thread, everything else on the caller's.
class VfsSuffix : public Vfs
{
    Q_OBJECT

public:
    explicit VfsSuffix(QObject *parent = nullptr);
    ~VfsSuffix() override;

    Mode mode() const override;
    QString fileSuffix() const override;

    void stop() override;
    void unregisterFolder() override;

    bool socketApiPinStateActionsShown() const override { return true; }
    bool isHydrating() const override;

    Result<ConvertToPlaceholderResult, QString> updateMetadata(const SyncFileItem &item, const QString &filePath,
        const QString &replacesFile) override;
    Result<ConvertToPlaceholderResult, QString> updatePlaceholderMarkInSync(const QString &filePath, const SyncFileItem &item) override;
    bool isPlaceHolderInSync(const QString &) const override { return true; }

    Result<void, QString> createPlaceholder(const SyncFileItem &item) override;
    Result<void, QString> createPlaceholders(const QList<SyncFileItemPtr> &items) override;
    Result<void, QString> dehydratePlaceholder(const SyncFileItem &item) override;
    bool needsMetadataUpdate(const SyncFileItem &) override { return false; }
    Result<ConvertToPlaceholderResult, QString> convertToPlaceholder(const QString &filename, const SyncFileItem &item,
        const QString &replacesFile, UpdateMetadataTypes updateType) override;

    bool isDehydratedPlaceholder(const QString &filePath) override;
    bool statTypeVirtualFile(dorv_file_stat_s *stat, void *statData) override;

    bool setPinState(const QString &folderPath, PinState state) override;
    Optional<PinState> pinState(const QString &folderPath) override;
    AvailabilityResult availability(const QString &folderPath, AvailabilityRecursivity recursiveCheck) override;

public slots:
    void fileStatusChanged(const QString &, VRN::SyncFileStatus) override { }

protected:
    void startImpl(const VfsSetupParams &params) override;
};

}
