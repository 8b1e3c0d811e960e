/*
 * Answers the Vfs interface with constants, so code that handles a sync folder can call it without
 * first asking whether virtual files are in use. No override reads its arguments or the stored
 * set-up record, so the answers are the same before start() and after stop().
 */
#pragma once

#include "dorvlib.h"
#include "vfs.h"

namespace VRN {

// The mode of folders without virtual files: every operation does nothing
// and reports success.
class DORV_EXPORT VfsOff : public Vfs
{
    Q_OBJECT

public:
    explicit VfsOff(QObject *parent = nullptr);
    ~VfsOff() override;

    Mode mode() const override { return Vfs::Off; }
    QString fileSuffix() const override { return {}; }

    void stop() override { }
    void unregisterFolder() override { }

    bool socketApiPinStateActionsShown() const override { return false; }
    bool isHydrating() const override { return false; }

    Result<ConvertToPlaceholderResult, QString> updateMetadata(const SyncFileItem &, const QString &, const QString &) override
    {
        return ConvertToPlaceholderResult::Ok;
    }
    Result<ConvertToPlaceholderResult, QString> updatePlaceholderMarkInSync(const QString &, const SyncFileItem &) override
    {
        return QString();
    }
    bool isPlaceHolderInSync(const QString &) const override { return true; }

    Result<void, QString> createPlaceholder(const SyncFileItem &) override { return {}; }
    Result<void, QString> createPlaceholders(const QList<SyncFileItemPtr> &) override { return {}; }
    Result<void, QString> dehydratePlaceholder(const SyncFileItem &) override { return {}; }
    // There is no placeholder metadata that could fall behind.
    bool needsMetadataUpdate(const SyncFileItem &) override { return false; }
    Result<ConvertToPlaceholderResult, QString> convertToPlaceholder(const QString &, const SyncFileItem &, const QString & = {},
        UpdateMetadataTypes = AllMetadata) override
    {
        return ConvertToPlaceholderResult::Ok;
    }

    bool isDehydratedPlaceholder(const QString &) override { return false; }
    // The stat record stays untouched, so the entry keeps the type its reader gave it.
    bool statTypeVirtualFile(dorv_file_stat_s *, void *) override { return false; }

    // Nothing is stored: pinState() still answers AlwaysLocal after any state was set here.
    bool setPinState(const QString &, PinState) override { return true; }
    Optional<PinState> pinState(const QString &) override { return PinState::AlwaysLocal; }
    // Neither AvailabilityError can come up, since no journal is asked.
    AvailabilityResult availability(const QString &, AvailabilityRecursivity) override { return VfsItemAvailability::AlwaysLocal; }

public slots:
    void fileStatusChanged(const QString &, VRN::SyncFileStatus) override { }

protected:
    // Only the mode's own work is empty.
    void startImpl(const VfsSetupParams &) override { }
};

}
