#pragma once

#include "dorvlib.h"
#include "platform/cloudfiles.h"

#include <QString>

#include <functional>
#include <memory>

namespace VRN::Platform::CloudFiles {

// The system's side of the cloud-files stand-in: what a program that opens
// or lists files of a connected sync root causes, and the hooks through
// which tests watch and disturb the service.
//
// Windows asks the provider by itself when a program opens a dehydrated
// placeholder or browses a folder that is populated on demand. This system
// cannot see such an open, so a program (the file manager integration, a
// test) asks here instead; the provider's callbacks then run exactly as they
// would on Windows, each on a thread of the service.

// The program a request is made for.
struct DORV_EXPORT Requester
{
    quint32 processId = 0;
    QString applicationId;
    QString imagePath;
    // The request comes from an open that needs the data (not an explicit
    // hydration request).
    bool implicit = true;
    // Leave the process information out even when the connection asked for it.
    bool withoutProcessInfo = false;
};

// One request to the provider. Thread-safe; shared by the service and the
// requester.
class DORV_EXPORT Request
{
public:
    Request(TransferKey transferKey, CallbackType type);
    ~Request();
    Q_DISABLE_COPY_MOVE(Request)

    TransferKey transferKey() const;
    CallbackType type() const;

    // Whether the provider's callback has returned.
    bool isDone() const;
    // Waits up to `timeoutMs` for the callback to return.
    bool wait(int timeoutMs) const;
    // Success once the provider delivered what was asked: the whole file for
    // a data request, a successful transfer for a listing. Meaningful once
    // done.
    HResult result() const;
    // Bytes of the file the provider transferred so far.
    qint64 bytesTransferred() const;
    // Runs `callback` with the result once the request is done: at once
    // when it is, else on the thread that finishes it. It must be short and
    // must not wait for the service.
    void whenDone(std::function<void(HResult)> callback);

    // For the service.
    void addBytes(qint64 bytes);
    void finish(HResult result);

private:
    struct Private;
    std::unique_ptr<Private> d;
};
using RequestPtr = std::shared_ptr<Request>;

// Asks for the content of the dehydrated file `path`. A file that is
// already full, or empty, is done at once without the provider. Both asks
// read the disk below a front that covers `path`: the front's own threads
// make them, and a request through the mount would need one of those free.
DORV_EXPORT RequestPtr requestData(const QString &path, const Requester &requester, qint64 offset = 0, qint64 length = -1);
// Cancels a running data request: the provider's cancel callback runs and
// further transfers for the request fail.
DORV_EXPORT void cancelRequest(TransferKey transferKey, const Requester &requester);
// Asks the provider for the entries of the folder `path`; a folder whose
// on-demand population has been switched off is done at once.
DORV_EXPORT RequestPtr requestPlaceholders(const QString &path, const Requester &requester, const QString &pattern = {});
// Sends a notification (open or close completion, validate data, cancel of
// a listing) for `path`.
DORV_EXPORT RequestPtr notify(CallbackType type, const QString &path, const Requester &requester);

// Test hooks.
namespace Testing {
    // One call of execute or reportProviderProgress.
    struct ExecuteRecord
    {
        enum Kind {
            TransferData,
            TransferPlaceholders,
            ReportProgress,
        };
        Kind kind = TransferData;
        ConnectionKey connectionKey = 0;
        TransferKey transferKey = 0;
        quint32 flags = 0;
        NtStatus completionStatus = 0;
        bool hasBuffer = false;
        qint64 offset = 0; // transfer data; completed for progress
        qint64 length = 0; // transfer data; total for progress
        quint32 placeholderCount = 0;
        qint64 placeholderTotalCount = 0;
        HResult result = 0;
    };

    // Every call the service serves; the observer runs on the calling thread.
    DORV_EXPORT void setExecuteObserver(std::function<void(const ExecuteRecord &)> observer);

    enum class Operation {
        RegisterSyncRoot,
        UnregisterSyncRoot,
        ConnectSyncRoot,
        DisconnectSyncRoot,
        OpenFile,
        CreatePlaceholders,
        ConvertToPlaceholder,
        UpdatePlaceholder,
        SetPinState,
        GetPlaceholderInfo,
        Execute,
        ReportProgress,
    };
    // The next `times` calls of the operation fail with `result` and change
    // nothing.
    DORV_EXPORT void injectError(Operation operation, HResult result, int times = 1);
    DORV_EXPORT void clearInjectedErrors();
}

}
