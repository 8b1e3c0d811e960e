#pragma once

#include "pinstate.h"
#include "platform/cloudfiles.h"
#include "result.h"
#include "vfs.h"

#include <QByteArray>
#include <QFileInfo>
#include <QString>

#include <functional>
#include <utility>
#include <string>
#include <vector>

namespace VRN {

class SyncFileItem;
class VfsCfApi;

// The plug-in's thin layer over the cloud-files service: sync roots and
// single placeholders. Stateless; every call opens and closes its own
// handles on the caller's thread.
namespace CfApiWrapper {

    using NativeHandle = Platform::CloudFiles::Handle;
    using NativeConnectionKey = Platform::CloudFiles::ConnectionKey;

    // Owns a handle and the function that gives it up, which runs exactly
    // once for a held handle. Move-only.
    template <typename Native>
    class UniqueHandle
    {
    public:
        using Releaser = std::function<void(Native)>;

        UniqueHandle()
            : _release([](Native) { })
        {
        }
        UniqueHandle(Native handle, Releaser release)
            : _release(std::move(release))
            , _handle(handle)
        {
        }
        UniqueHandle(UniqueHandle &&other) noexcept
            : _release(std::move(other._release))
            , _handle(std::exchange(other._handle, nullptr))
        {
        }
        UniqueHandle &operator=(UniqueHandle &&other) noexcept
        {
            if (this != &other) {
                reset();
                _release = std::move(other._release);
                _handle = std::exchange(other._handle, nullptr);
            }
            return *this;
        }
        ~UniqueHandle() { reset(); }
        Q_DISABLE_COPY(UniqueHandle)

        Native get() const { return _handle; }
        explicit operator bool() const { return _handle != nullptr; }

    private:
        void reset()
        {
            if (_handle) {
                _release(std::exchange(_handle, nullptr));
            }
        }

        Releaser _release;
        Native _handle = nullptr;
    };

    // An open file or folder and its closer.
    using FileHandle = UniqueHandle<NativeHandle>;
    // A connection key and its releaser.
    using ConnectionKey = UniqueHandle<void *>;

    // A placeholder's basic information; empty when there is none.
    class Q_DECL_EXPORT PlaceHolderInfo
    {
    public:
        PlaceHolderInfo() = default;
        explicit PlaceHolderInfo(const std::vector<char> &buffer);

        const Platform::CloudFiles::PlaceholderBasicInfo *get() const;
        const Platform::CloudFiles::PlaceholderBasicInfo *operator->() const { return get(); }
        explicit operator bool() const { return !_data.empty(); }
        std::size_t size() const { return _data.size(); }
        Optional<PinState> pinState() const;

    private:
        std::vector<char> _data;
    };

    // One placeholder of a batch.
    struct PlaceholdersInfo
    {
        QFileInfo fileInfo;
        QString fileName;
        std::wstring nativeFileName;
        QByteArray fileId;
        qint64 modtime = 0;
        qint64 size = 0;
    };

    enum SetPinRecurseMode {
        NoRecurse = 0,
        Recurse = 1,
        ChildrenOnly = 2,
    };

    Platform::CloudFiles::PinState pinStateToCfPinState(PinState state);
    PinState cfPinStateToPinState(quint32 state);

    // Sync roots.
    Q_DECL_EXPORT Result<void, QString> registerSyncRoot(const QString &path, const QString &providerName, const QString &providerVersion,
        const QString &folderAlias, const QString &navigationPaneClsid, const QString &displayName, const QString &accountDisplayName);
    Result<NativeConnectionKey, QString> connectSyncRoot(const QString &path, VfsCfApi *context);
    Result<void, QString> disconnectSyncRoot(NativeConnectionKey key);
    Q_DECL_EXPORT Result<void, QString> unregisterSyncRoot(const QString &path, const QString &providerName,
        const QString &accountDisplayName);
    // Whether the account still has a sync root of this provider for the
    // current user; with an empty account name, whether any account has one.
    Q_DECL_EXPORT bool isAnySyncRoot(const QString &providerName, const QString &accountDisplayName);

    // Single placeholders.
    Q_DECL_EXPORT FileHandle handleForPath(const QString &path);
    Q_DECL_EXPORT PlaceHolderInfo findPlaceholderInfo(const QString &path);
    Q_DECL_EXPORT Result<Vfs::ConvertToPlaceholderResult, QString> setPinState(const QString &path, PinState state,
        SetPinRecurseMode mode);
    Q_DECL_EXPORT Result<void, QString> createPlaceholderInfo(const QString &path, qint64 modtime, qint64 size,
        const QByteArray &fileId);
    Q_DECL_EXPORT Result<void, QString> createPlaceholdersInfo(const QString &basePath, const QList<PlaceholdersInfo> &entries);
    Q_DECL_EXPORT Result<Vfs::ConvertToPlaceholderResult, QString> updatePlaceholderInfo(const QString &path, const SyncFileItem &item,
        const QString &replacesPath = {});
    Q_DECL_EXPORT Result<Vfs::ConvertToPlaceholderResult, QString> updatePlaceholderMarkInSync(const QString &path,
        const SyncFileItem &item, const QString &replacesPath = {});
    Q_DECL_EXPORT Result<Vfs::ConvertToPlaceholderResult, QString> convertToPlaceholder(const QString &path, const SyncFileItem &item,
        const QString &replacesPath = {});
    Q_DECL_EXPORT Result<Vfs::ConvertToPlaceholderResult, QString> dehydratePlaceholder(const QString &path, qint64 modtime,
        qint64 size, const QByteArray &fileId);
    Q_DECL_EXPORT bool isPlaceHolderInSync(const QString &path);
    Q_DECL_EXPORT bool isSparseFile(const QString &path);
    // Whether `info` is of a placeholder of the server file `fileId`, under
    // either form of identity; one without an identity may be any file's.
    Q_DECL_EXPORT bool hasIdentity(const PlaceHolderInfo &info, const QByteArray &fileId);

    // "WindowsError: <code in hex>: <message>" for a status of the service.
    QString formatError(Platform::CloudFiles::HResult result);

    // The placeholder record that creation and population share; `name`
    // and `fileId` must outlive the record.
    Platform::CloudFiles::PlaceholderCreateInfo makePlaceholderRecord(const std::wstring &name, const QByteArray &fileId,
        qint64 modtime, qint64 size, bool isDirectory);

}
}
