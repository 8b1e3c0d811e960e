/*
 * Answers the cloud-files service's requests for file contents and folder listings. A data request
 * queues the hydration to the VfsCfApi object, waits in a local event loop for the signal with its
 * request id, then reads the bytes from a local socket and passes them on in aligned blocks. A
 * listing request has the account list the remote folder through a promise, sends the entries as
 * placeholders and lets the VfsCfApi finalize them. The transfer key ties the steps together, both
 * as the service's handle and, as text, as the request id. The open, close, validate and
 * cancel-listing callbacks only log.
 */
#include "cfapicallbacks.h"

#include "account.h"
#include "cfapiwrapper.h"
#include "cfapiwrapperlogging.h"
#include "hydrationjob.h"
#include "vfs_cfapi.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QLocalSocket>
#include <QPromise>
#include <QTimer>

#include <vector>

namespace CloudFiles = VRN::Platform::CloudFiles;
using VRN::HydrationJob;
using VRN::lcCfApiWrapper;
using VRN::PlaceholderCreateInfo;
using VRN::VfsCfApi;

// The header declares this array without a size, so the entry with CallbackNone and a null
// function marks its end; new callbacks belong above it.
const CloudFiles::CallbackRegistration cfApiCallbackTable[] = {
    { CloudFiles::CallbackFetchData, cfApiFetchDataCallback },
    { CloudFiles::CallbackCancelFetchData, cfApiCancelFetchData },
    { CloudFiles::CallbackNotifyFileOpenCompletion, cfApiNotifyFileOpenCompletion },
    { CloudFiles::CallbackNotifyFileCloseCompletion, cfApiNotifyFileCloseCompletion },
    { CloudFiles::CallbackValidateData, cfApiValidateData },
    { CloudFiles::CallbackFetchPlaceholders, cfApiFetchPlaceHolders },
    { CloudFiles::CallbackCancelFetchPlaceholders, cfApiCancelFetchPlaceHolders },
    { CloudFiles::CallbackNone, nullptr },
};

namespace {
// Blocks sent while more data may follow are a multiple of this many bytes; only the last piece of
// a transfer may be shorter.
constexpr qint64 transferAlignment = 4096;
// Applies to each connect on its own, so opening the data socket and then the cancellation socket
// can hold a fetch for up to 60 seconds.
constexpr int socketConnectTimeoutMs = 30000;

// Joins the two parts as they come: "C:" and "\Users\f.txt" give "C:\Users\f.txt". A null part
// counts as empty, so the result can be empty too.
QString pathFromInfo(const CfCallbackInfo *info)
{
    const QString volume = info->volumeDosName ? QString::fromWCharArray(info->volumeDosName) : QString();
    const QString path = info->normalizedPath ? QString::fromWCharArray(info->normalizedPath) : QString();
    return QDir::toNativeSeparators(volume + path);
}

qint64 ownProcessId()
{
    return QCoreApplication::applicationPid();
}

// The cast is unchecked: the context given when the sync root is connected has to be exactly this
// pointer, and the object has to outlive the callbacks that use it.
VfsCfApi *vfsOf(const CfCallbackInfo *info)
{
    return reinterpret_cast<VfsCfApi *>(info->callbackContext);
}

// Gives an empty string when the process info or its application id is null, so callers can log it
// without a check of their own.
QString applicationIdOf(const CfCallbackInfo *info)
{
    return info->processInfo && info->processInfo->applicationId ? QString::fromWCharArray(info->processInfo->applicationId) : QString();
}

// Answers the whole required range with a failure status and no buffer. The data callback calls
// this on each early return, so that the request does not stay unanswered.
void sendTransferError(const CfCallbackInfo *info, const CfCallbackParameters *parameters)
{
    cfApiSendTransferInfo(info->connectionKey, info->transferKey, CloudFiles::StatusUnsuccessful, nullptr,
        parameters->fetchData.requiredFileOffset, parameters->fetchData.requiredLength, info->fileSize);
}

// A failed listing is answered with an empty list. It has to be a named variable because the
// sender takes it by non-const reference to write results back.
void sendPlaceholdersError(const CfCallbackInfo *info)
{
    QList<PlaceholderCreateInfo> none;
    cfApiSendPlaceholdersTransferInfo(info->connectionKey, info->transferKey, CloudFiles::StatusUnsuccessful, none, 0, 0);
}

// A name that may become an entry of the folder: a name, never a path.
bool isSafeEntryName(const QString &name)
{
    // The name is joined to the folder being filled, so a separator of either style or a dot name
    // would lead to another place, and a null character would cut the name short in a C string.
    // The listing callback relies on the empty case: it drops an entry by clearing its name.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") && !name.contains(QLatin1Char('/'))
        && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}

// Waits synchronously, since the caller's event loop is not running between its two stages.
bool connectSocket(QLocalSocket &socket, const QString &serverName)
{
    socket.connectToServer(serverName, QIODevice::ReadWrite);
    if (socket.waitForConnected(socketConnectTimeoutMs)) {
        return true;
    }
    qCWarning(lcCfApiWrapper) << "Couldn't connect the socket" << serverName << socket.error() << socket.errorString();
    return false;
}

// Missing process info only shortens the log here, whereas the two fetch callbacks turn such a
// request down.
void logRequest(const char *first, const char *byProcess, const char *byApplication, const CfCallbackInfo *info)
{
    const auto path = pathFromInfo(info);
    const auto requestId = cfApiRequestId(info->transferKey);
    qCDebug(lcCfApiWrapper) << first << path << requestId;
    qCInfo(lcCfApiWrapper) << "Desktop client process id:" << ownProcessId();
    if (info->processInfo) {
        qCInfo(lcCfApiWrapper) << byProcess << info->processInfo->processId;
        qCInfo(lcCfApiWrapper) << byApplication << applicationIdOf(info);
    }
}
}

QString cfApiRequestId(CloudFiles::TransferKey transferKey)
{
    // A key of 255 gives "ff". The same text names the sockets and is compared with the ids in the
    // VfsCfApi signals, so the format must be the same wherever an id is made.
    return QString::number(qlonglong(transferKey), 16);
}

// Carries data and failures alike. A failed call is logged and not returned to the caller. The
// data callback shortens its buffer right after this returns, so the bytes must have been taken by
// then.
void cfApiSendTransferInfo(const CloudFiles::ConnectionKey &connectionKey, const CloudFiles::TransferKey &transferKey,
    CloudFiles::NtStatus status, const void *buffer, qint64 offset, qint64 currentBlockLength, qint64 totalLength)
{
    CloudFiles::OperationInfo operationInfo;
    operationInfo.type = CloudFiles::OperationTransferData;
    operationInfo.connectionKey = connectionKey;
    operationInfo.transferKey = transferKey;
    operationInfo.requestKey = 0;

    CloudFiles::OperationParameters operationParameters;
    operationParameters.transferData.flags = 0;
    operationParameters.transferData.completionStatus = status;
    operationParameters.transferData.buffer = buffer;
    operationParameters.transferData.offset = offset;
    operationParameters.transferData.length = currentBlockLength;

    const auto result = CloudFiles::execute(&operationInfo, &operationParameters);
    if (result != CloudFiles::Success) {
        qCCritical(lcCfApiWrapper) << "Couldn't send transfer info" << QString::number(transferKey, 16) << ":" << result
                                   << CloudFiles::errorMessage(result);
    }

    // In a file of 10000 bytes, the block at 0 with length 8192 ends at 8192, so progress is
    // reported with the block's start, 0, as the position. The block at 8192 with length 1808 adds
    // up to 10000 and reports nothing.
    if (offset + currentBlockLength != totalLength) {
        const auto progress = CloudFiles::reportProviderProgress(connectionKey, transferKey, totalLength, offset);
        if (progress != CloudFiles::Success) {
            qCCritical(lcCfApiWrapper) << "Couldn't report provider progress" << QString::number(transferKey, 16) << ":" << progress
                                       << CloudFiles::errorMessage(progress);
        }
    }
}

// Builds one platform record for each acceptable entry, sends them in a single call and leaves the
// outcome in creationState: 1 for an entry whose record reports success, 2 for one that was
// refused or failed.
void cfApiSendPlaceholdersTransferInfo(const CloudFiles::ConnectionKey &connectionKey, const CloudFiles::TransferKey &transferKey,
    CloudFiles::NtStatus status, QList<PlaceholderCreateInfo> &newEntries, qint64 placeholderCount, qint64 placeholderTotalCount)
{
    Q_UNUSED(placeholderCount)
    Q_UNUSED(placeholderTotalCount)
    // The records point into these until the call returns.
    std::vector<std::wstring> names;
    std::vector<QByteArray> fileIds;
    std::vector<CloudFiles::PlaceholderCreateInfo> records;
    // Maps an entry's index to its record, or to -1 if its name was refused. Entries "a", "../b"
    // and "c" give 0, -1 and 1, since a refused name leaves no gap in the records.
    std::vector<qsizetype> recordOf(newEntries.size(), -1);
    // Reserving the full size keeps push_back() from reallocating, which would move the stored
    // names and ids and leave earlier records with dangling pointers. Each entry adds at most one
    // element, so this size is enough.
    names.reserve(newEntries.size());
    fileIds.reserve(newEntries.size());
    records.reserve(newEntries.size());

    for (qsizetype i = 0; i < newEntries.size(); ++i) {
        const auto &entry = newEntries.at(i);
        const auto &info = entry.remoteInfo;
        qCInfo(lcCfApiWrapper) << entry.name << "fileId:" << info.fileId << "fileSize:" << info.size << "fileMtime:" << info.modtime
                               << "fileResourceType:" << (info.isDirectory ? "folder" : "file");
        // Server names become local names only when they are names.
        if (!isSafeEntryName(entry.name)) {
            qCWarning(lcCfApiWrapper) << "Refusing a placeholder with an invalid name" << entry.name;
            continue;
        }
        names.push_back(entry.name.toStdWString());
        fileIds.push_back(info.fileId);
        auto record = VRN::CfApiWrapper::makePlaceholderRecord(names.back(), fileIds.back(), info.modtime, info.size, info.isDirectory);
        // A folder made here is populated on demand in its turn.
        record.flags = CloudFiles::CreateMarkInSync;
        recordOf[i] = qsizetype(records.size());
        records.push_back(record);
    }

    CloudFiles::OperationInfo operationInfo;
    operationInfo.type = CloudFiles::OperationTransferPlaceholders;
    operationInfo.connectionKey = connectionKey;
    operationInfo.transferKey = transferKey;

    CloudFiles::OperationParameters operationParameters;
    auto &transfer = operationParameters.transferPlaceholders;
    transfer.flags = CloudFiles::TransferPlaceholdersDisableOnDemandPopulation;
    transfer.completionStatus = status;
    // Only the entries really handed over count; refused names do not.
    transfer.placeholderTotalCount = qint64(records.size());
    // With nothing to hand over, the array is null and the count 0; errors and empty folders are
    // both answered in this way.
    transfer.placeholderArray = records.empty() ? nullptr : records.data();
    transfer.placeholderCount = quint32(records.size());
    transfer.entriesProcessed = quint32(records.size());

    const auto result = CloudFiles::execute(&operationInfo, &operationParameters);
    if (result != CloudFiles::Success) {
        qCCritical(lcCfApiWrapper).nospace() << "Couldn't send transfer info, consider placeholders to be invalid"
                                             << " transferKey=" << QString::number(transferKey, 16) << " cfExecuteresult=" << result
                                             << " errorMessage=" << CloudFiles::errorMessage(result);
        // When the call as a whole fails, the results in the single records say nothing, so every
        // entry is marked as not created.
        for (auto &entry : newEntries) {
            entry.creationState = 2;
        }
        return;
    }
    for (qsizetype i = 0; i < newEntries.size(); ++i) {
        const auto record = recordOf[i];
        // The records carry a result each, so one entry can fail while its neighbours succeed. The
        // index is tested first because a refused entry has -1, which must not be used to index
        // the records.
        newEntries[i].creationState = record >= 0 && records[record].result == CloudFiles::Success ? 1 : 2;
    }
    qCInfo(lcCfApiWrapper) << "number of processes entries:" << transfer.entriesProcessed;
}

// Works in three stages: request the hydration and wait until it is ready, stream the data from
// the socket, then finalize the job on the VfsCfApi's thread. The lambdas share their state
// through locals captured by reference, which is why their lifetime is tied to this call.
void cfApiFetchDataCallback(const CfCallbackInfo *callbackInfo, const CfCallbackParameters *callbackParameters)
{
    qCDebug(lcCfApiWrapper) << "Fetch data callback called. File size:" << callbackInfo->fileSize;
    qCInfo(lcCfApiWrapper) << "Desktop client process id:" << ownProcessId();

    const auto path = pathFromInfo(callbackInfo);
    const auto requestId = cfApiRequestId(callbackInfo->transferKey);

    if (!callbackInfo->processInfo) {
        qCCritical(lcCfApiWrapper)
            << "Callback parameters did not contain required process info required for the implicit hydration check, aborting" << path
            << requestId;
        sendTransferError(callbackInfo, callbackParameters);
        return;
    }
    qCInfo(lcCfApiWrapper) << "Fetch data requested by process id:" << callbackInfo->processInfo->processId;
    qCInfo(lcCfApiWrapper) << "Fetch data requested by application id:" << applicationIdOf(callbackInfo);

    // Has to come before anything is queued: a read by this process may be holding the thread that
    // would have to serve the hydration.
    if (qint64(callbackInfo->processInfo->processId) == ownProcessId()) {
        qCCritical(lcCfApiWrapper) << "implicit hydration triggered by the client itself. Will lead to a deadlock. Cancel" << path << requestId;
        sendTransferError(callbackInfo, callbackParameters);
        return;
    }

    auto vfs = vfsOf(callbackInfo);
    const int timeoutMs = HydrationJob::timeoutMs();

    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    bool timedOut = false;
    bool hydrationRequestResult = false;
    // Remembers an end that is delivered while the first loop is still handling events, so that
    // the second loop does not wait for a signal that has already come.
    bool requestFinished = false;
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        loop.quit();
    });
    // With the loop as context object the lambda runs on this thread, so the flags need no lock.
    // The signal is not addressed to one request, hence the comparison of ids before anything is
    // changed.
    QObject::connect(vfs, &VfsCfApi::hydrationRequestReady, &loop, [&](const QString &id) {
        if (id == requestId) {
            hydrationRequestResult = true;
            qCDebug(lcCfApiWrapper) << "Hydration request ready for" << path << requestId;
            loop.quit();
        }
    });
    QObject::connect(vfs, &VfsCfApi::hydrationRequestFailed, &loop, [&](const QString &id) {
        if (id == requestId) {
            hydrationRequestResult = false;
            qCWarning(lcCfApiWrapper) << "Hydration request failed for" << path << requestId;
            loop.quit();
        }
    });
    // Connected from the start so that an end that comes early is not lost.
    QObject::connect(vfs, &VfsCfApi::hydrationRequestFinished, &loop, [&](const QString &id) {
        qCDebug(lcCfApiWrapper) << "Hydration finished for request" << id;
        if (id == requestId) {
            requestFinished = true;
            loop.quit();
        }
    });

    qCDebug(lcCfApiWrapper) << "Request hydration for" << path << requestId;
    // The signals are connected before this call so that a quick reply is not missed. The lambda
    // copies the id and the path because it may run after this callback has given up and returned.
    const bool invoked = QMetaObject::invokeMethod(
        vfs, [=] { vfs->requestHydration(requestId, path); }, Qt::QueuedConnection);
    if (!invoked) {
        qCCritical(lcCfApiWrapper) << "Failed to trigger hydration for" << path << requestId;
        // The connected lambdas refer to locals of this call, so each way out from here on cuts
        // the connections first.
        QObject::disconnect(vfs, nullptr, &loop, nullptr);
        sendTransferError(callbackInfo, callbackParameters);
        return;
    }

    qCDebug(lcCfApiWrapper) << "Successfully triggered hydration for" << path << requestId;
    qCDebug(lcCfApiWrapper) << "Starting event loop 1";
    // One timer serves both stages: here it limits the wait for an answer to the request, later
    // the time without new data.
    timer.start(timeoutMs);
    loop.exec();
    qCInfo(lcCfApiWrapper) << "VFS replied for hydration of" << path << requestId << "status was:" << hydrationRequestResult;

    // The timer can fire in the same pass of the loop as the ready signal, so a timeout counts as
    // a failure even when the result is already true.
    if (!hydrationRequestResult || timedOut) {
        QObject::disconnect(vfs, nullptr, &loop, nullptr);
        qCCritical(lcCfApiWrapper) << "Failed to trigger hydration for" << path << requestId;
        sendTransferError(callbackInfo, callbackParameters);
        return;
    }

    QLocalSocket socket;
    QLocalSocket signalSocket;
    // Both server names are derived from the request id, which keeps parallel requests apart. The
    // cancellation socket is tried only once the data socket is connected.
    if (!connectSocket(socket, HydrationJob::dataServerName(requestId))
        || !connectSocket(signalSocket, HydrationJob::cancellationServerName(requestId))) {
        QObject::disconnect(vfs, nullptr, &loop, nullptr);
        sendTransferError(callbackInfo, callbackParameters);
        return;
    }

    bool cancelled = false;
    bool emptyRead = false;
    // Holds bytes that were received but not yet sent.
    QByteArray protrudingData;
    // The file position of the first held byte. It starts at 0, the beginning of the file,
    // whatever range the request named, and grows by exactly the bytes taken from the front of the
    // buffer.
    qint64 dataOffset = 0;

    const auto sendAlignedData = [&] {
        if (protrudingData.size() < transferAlignment) {
            return;
        }
        // With 10000 bytes held, keep is 1808 and send is 8192. The 1808 bytes move to the front
        // and wait for more data, so dataOffset stays a multiple of 4096.
        const qint64 keep = protrudingData.size() % transferAlignment;
        const qint64 send = protrudingData.size() - keep;
        cfApiSendTransferInfo(callbackInfo->connectionKey, callbackInfo->transferKey, CloudFiles::StatusSuccess, protrudingData.constData(),
            dataOffset, send, callbackInfo->fileSize);
        dataOffset += send;
        protrudingData.remove(0, send);
    };
    const auto readData = [&] {
        if (cancelled) {
            qCDebug(lcCfApiWrapper) << "Don't transfer data because request" << requestId << "was cancelled";
            return;
        }
        const auto data = socket.readAll();
        // This is called when data is expected, so an empty read counts as a failure: the request
        // is answered with an error, the held bytes are dropped, and emptyRead stops the later
        // stages from sending more.
        if (data.isEmpty()) {
            qCWarning(lcCfApiWrapper) << "Unexpected empty data received" << requestId;
            sendTransferError(callbackInfo, callbackParameters);
            protrudingData.clear();
            emptyRead = true;
            loop.quit();
            return;
        }
        // Each piece that arrives restarts the limit, so it bounds a stall and not the length of
        // the whole download.
        timer.start(timeoutMs);
        protrudingData.append(data);
        sendAlignedData();
    };

    // Any data on this socket means cancel; its content is not read. Only the flag is set, which
    // makes readData() pass nothing on, while the loop runs until the finish signal or the timer
    // ends it.
    QObject::connect(&signalSocket, &QLocalSocket::readyRead, &loop, [&] {
        cancelled = true;
        qCCritical(lcCfApiWrapper) << "Hydration canceled for " << path << requestId;
    });
    QObject::connect(&socket, &QLocalSocket::readyRead, &loop, readData);

    qCDebug(lcCfApiWrapper) << "Starting event loop 2";
    timer.start(timeoutMs);
    // Data that arrived before readyRead was connected may bring no further signal, so it is
    // fetched here by hand.
    if (socket.bytesAvailable() > 0) {
        readData();
    }
    // A quit() made before exec() has no effect. If the end or an empty read has already been
    // seen, entering the loop would only wait for the timer.
    if (!requestFinished && !emptyRead) {
        loop.exec();
    }
    timer.stop();
    if (timedOut) {
        qCWarning(lcCfApiWrapper) << "Hydration timed out for" << path << requestId;
    }

    // Bytes that arrived after the end was signalled are still the file's.
    while (!cancelled && !emptyRead && !timedOut) {
        // Checked ahead of each read, so that a cancellation already received wins over data still
        // waiting.
        if (signalSocket.bytesAvailable() > 0) {
            cancelled = true;
            break;
        }
        if (socket.bytesAvailable() > 0) {
            readData();
            continue;
        }
        // The data ends when the sender has disconnected or stays silent for the whole timeout.
        // waitForReadyRead() can itself emit readyRead, in which case readData() has already taken
        // the bytes and the next turn simply waits again.
        if (socket.state() != QLocalSocket::ConnectedState || !socket.waitForReadyRead(timeoutMs)) {
            break;
        }
    }
    QObject::disconnect(vfs, nullptr, &loop, nullptr);

    // Less than 4096 bytes can be left here, as readData() sends full blocks at once. In the
    // example of 10000 bytes this is the piece of 1808 bytes at offset 8192.
    if (!cancelled && !emptyRead && !protrudingData.isEmpty()) {
        qCDebug(lcCfApiWrapper) << "Send remaining protruding data. Size:" << protrudingData.size();
        cfApiSendTransferInfo(callbackInfo->connectionKey, callbackInfo->transferKey, CloudFiles::StatusSuccess, protrudingData.constData(),
            dataOffset, protrudingData.size(), callbackInfo->fileSize);
    }

    // Starts as Error so that a finalization that could not be invoked is treated as a failed job.
    int hydrationJobResult = HydrationJob::Error;
    // Also runs after a cancellation, an empty read or a timeout, so the job is finalized in those
    // cases too. The call blocks, which makes capturing by reference valid, but it would deadlock
    // if the VfsCfApi lived on this thread.
    const bool finalized = QMetaObject::invokeMethod(
        vfs, [&] { return vfs->finalizeHydrationJob(requestId); }, Qt::BlockingQueuedConnection, &hydrationJobResult);
    if (!finalized) {
        qCCritical(lcCfApiWrapper) << "Failed to finalize hydration job for" << path << requestId;
    }

    // The job's own verdict decides here, not the flags set during the transfer.
    if (static_cast<HydrationJob::Status>(hydrationJobResult) != HydrationJob::Success) {
        sendTransferError(callbackInfo, callbackParameters);
    }
}

// Does not touch the waiting data callback; it only queues the request to the VfsCfApi. Both
// callbacks build the id from the same transfer key, so it names the same job.
void cfApiCancelFetchData(const CfCallbackInfo *callbackInfo, const CfCallbackParameters *)
{
    const auto path = pathFromInfo(callbackInfo);
    qCInfo(lcCfApiWrapper) << "Cancel fetch data of" << path;
    qCInfo(lcCfApiWrapper) << "Desktop client process id:" << ownProcessId();
    if (callbackInfo->processInfo) {
        qCInfo(lcCfApiWrapper) << "Cancel fetch data requested by process id:" << callbackInfo->processInfo->processId;
        qCInfo(lcCfApiWrapper) << "Cancel fetch data requested by application id:" << applicationIdOf(callbackInfo);
    }

    const auto requestId = cfApiRequestId(callbackInfo->transferKey);
    auto vfs = vfsOf(callbackInfo);
    // The lambda holds copies because it runs after this callback may have returned.
    const bool invoked = QMetaObject::invokeMethod(
        vfs, [=] { vfs->cancelHydration(requestId, path); }, Qt::QueuedConnection);
    if (!invoked) {
        qCCritical(lcCfApiWrapper) << "Failed to cancel hydration for" << path << requestId;
    }
}

// Fills one folder: it checks that the path lies in the sync root and is a recorded folder,
// collects the entries from the account, sends them and has them finalized. Each early return
// still sends an answer, either an error or an empty list.
void cfApiFetchPlaceHolders(const CfCallbackInfo *callbackInfo, const CfCallbackParameters *callbackParameters)
{
    const auto path = pathFromInfo(callbackInfo);
    const auto requestId = cfApiRequestId(callbackInfo->transferKey);
    qCDebug(lcCfApiWrapper) << "Fetch placeholders callback called. File size:" << callbackInfo->fileSize;
    qCDebug(lcCfApiWrapper) << "Desktop client proccess id:" << ownProcessId();

    if (!callbackInfo->processInfo) {
        qCCritical(lcCfApiWrapper)
            << "Callback parameters did not contain required process info required for the implicit hydration check, aborting" << path
            << requestId;
        sendPlaceholdersError(callbackInfo);
        return;
    }
    qCDebug(lcCfApiWrapper) << "Fetch placeholders requested by proccess id:" << callbackInfo->processInfo->processId;
    qCDebug(lcCfApiWrapper) << "Fetch placeholders requested by application id:" << applicationIdOf(callbackInfo);
    qCDebug(lcCfApiWrapper) << "Fetch placeholders requested for path" << path;
    // The pattern only reaches the log; the listing covers the whole folder.
    if (callbackParameters->fetchPlaceholders.pattern) {
        qCDebug(lcCfApiWrapper) << "Fetch placeholders requested with pattern:"
                                << QString::fromWCharArray(callbackParameters->fetchPlaceholders.pattern);
    }

    if (qint64(callbackInfo->processInfo->processId) == ownProcessId()) {
        qCCritical(lcCfApiWrapper) << "implicit hydration triggered by the client itself. Will lead to a deadlock. Cancel" << path << requestId;
        sendPlaceholdersError(callbackInfo);
        return;
    }

    auto vfs = vfsOf(callbackInfo);
    const auto &params = vfs->params();
    // Both paths are resolved, so links and ".." parts cannot make a folder elsewhere look as if
    // it lay below the root. A path that does not exist resolves to an empty string, which the
    // check below turns down.
    const auto canonicalPath = QFileInfo(QDir::fromNativeSeparators(path)).canonicalFilePath();
    const auto canonicalRoot = QFileInfo(params.localPath).canonicalFilePath();
    // The folder itself or a folder below it, never a sibling with a longer name.
    if (canonicalPath.isEmpty() || canonicalRoot.isEmpty()
        || (canonicalPath != canonicalRoot && !canonicalPath.startsWith(canonicalRoot + QLatin1Char('/')))) {
        qCCritical(lcCfApiWrapper) << "wrong path" << canonicalPath << canonicalRoot;
        sendPlaceholdersError(callbackInfo);
        return;
    }

    // The extra 1 skips the slash after the root: with root "C:/Sync" and path "C:/Sync/a/b",
    // mid(8) leaves "a/b". For the root itself the start lies past the end and the result is
    // empty.
    const auto relativePath = canonicalPath.mid(canonicalRoot.size() + 1);
    // Drops the leading slash: target "/Docs/" and "a/b" give "Docs/a/b". No separator is added
    // between the two, so the target path has to end with one.
    const auto serverPath = QString(params.targetPath + relativePath).mid(1);
    qCDebug(lcCfApiWrapper) << "fetch placeholder:" << path << serverPath << relativePath << requestId;

    const auto account = params.account;
    if (!account) {
        qCCritical(lcCfApiWrapper) << "No account to list" << serverPath;
        sendPlaceholdersError(callbackInfo);
        return;
    }

    // A folder the user moved here (onto a file's name, or a server folder
    // no run saw yet) is not the server's entry at this path: listing that
    // would put another entry's content into it and take its record. It
    // gets nothing until the next run has taken the move up and updated it.
    bool recorded = false;
    // If the call cannot be made, the flag stays false and the folder is treated as not recorded.
    QMetaObject::invokeMethod(
        vfs, [&] { return vfs->isRecordedFolder(relativePath); }, Qt::BlockingQueuedConnection, &recorded);
    if (!recorded) {
        qCInfo(lcCfApiWrapper) << "Not listing" << serverPath << "into" << path << "which the journal records as another entry";
        QList<PlaceholderCreateInfo> none;
        cfApiSendPlaceholdersTransferInfo(callbackInfo->connectionKey, callbackInfo->transferKey, CloudFiles::StatusSuccess, none, 0, 0);
        return;
    }

    QEventLoop loop;
    QList<PlaceholderCreateInfo> newEntries;
    // The promise outlives this call until the listing has finished it.
    auto promise = new QPromise<PlaceholderCreateInfo>();
    QFutureWatcher<PlaceholderCreateInfo> watcher;
    QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, [&] {
        qCInfo(lcCfApiWrapper) << "ls prop finished";
        loop.quit();
    });
    QObject::connect(&watcher, &QFutureWatcherBase::resultReadyAt, &loop, [&](int index) {
        qCInfo(lcCfApiWrapper) << "ls prop result at index" << index;
        newEntries.append(watcher.resultAt(index));
    });
    QObject::connect(&watcher, &QFutureWatcherBase::started, &loop, [] {
        qCInfo(lcCfApiWrapper) << "ls prop started";
    });
    // Set only after the handlers are connected, so that no result or end is reported before
    // someone listens.
    watcher.setFuture(promise->future());

    // These are copied because params is a reference into the VfsCfApi, while the lambda below and
    // the listing it starts may outlast this call.
    const auto remotePath = params.targetPath;
    const auto journal = params.journal;
    QMetaObject::invokeMethod(
        account.data(),
        [promise, account, remotePath, serverPath, journal] {
            // This second watcher belongs to the account's side and frees the promise when the
            // listing ends, even if the callback has timed out and returned by then. It is set up
            // before the listing starts, so an immediate end is noticed as well.
            auto cleanup = new QFutureWatcher<PlaceholderCreateInfo>();
            QObject::connect(cleanup, &QFutureWatcherBase::finished, cleanup, [promise, cleanup] {
                delete promise;
                cleanup->deleteLater();
            });
            cleanup->setFuture(promise->future());
            account->listRemoteFolder(promise, remotePath, serverPath, journal);
        },
        Qt::AutoConnection);
    qCInfo(lcCfApiWrapper) << "ls prop requested" << path << serverPath;

    QTimer timer;
    timer.setSingleShot(true);
    bool timedOut = false;
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        loop.quit();
    });
    // Nothing restarts this timer, so unlike in the data transfer the limit covers the listing as
    // a whole.
    timer.start(HydrationJob::timeoutMs());
    if (!watcher.isFinished()) {
        loop.exec();
    }
    // The listing may still be running. Its lambda holds only copies, so returning here leaves it
    // nothing dangling.
    if (timedOut) {
        qCCritical(lcCfApiWrapper) << "Listing timed out" << path << serverPath;
        sendPlaceholdersError(callbackInfo);
        return;
    }
    // Results reported in the same turn as the end are still due.
    const int available = watcher.future().resultCount();
    // Starts at the number already taken: with 3 entries appended by the signal and 5 results
    // available, it adds indexes 3 and 4.
    for (int index = newEntries.size(); index < available; ++index) {
        newEntries.append(watcher.future().resultAt(index));
    }

    qCInfo(lcCfApiWrapper) << "ls prop finished" << path << serverPath << "discovered new entries:" << newEntries.size();

    // Every entry below must belong to this folder.
    for (auto &entry : newEntries) {
        // In folder "a/b" an entry named "c" must carry the path "a/b/c"; in the root it is just
        // "c".
        const QString expected = relativePath.isEmpty() ? entry.name : relativePath + QLatin1Char('/') + entry.name;
        if (entry.relativePath != expected) {
            qCWarning(lcCfApiWrapper) << "Refusing a placeholder outside the listed folder" << entry.relativePath;
            // The empty name makes the sender refuse the entry and mark it 2, while the entry
            // keeps its place in the list.
            entry.name.clear();
        }
    }

    cfApiSendPlaceholdersTransferInfo(callbackInfo->connectionKey, callbackInfo->transferKey, CloudFiles::StatusSuccess, newEntries,
        newEntries.size(), newEntries.size());

    // Zero means failure and is also the starting value, so a call that could not be made is
    // answered with an error too.
    int finalizeResult = 0;
    // Has to follow the transfer, which has just written each entry's creationState into the list
    // passed on here.
    const bool invoked = QMetaObject::invokeMethod(
        vfs, [&] { return vfs->finalizeNewPlaceholders(newEntries, relativePath); }, Qt::BlockingQueuedConnection, &finalizeResult);
    if (!invoked) {
        qCCritical(lcCfApiWrapper) << "Failed to finalize hydration job for" << path << requestId;
    }
    qCInfo(lcCfApiWrapper) << "call for finalizeNewPlaceholders was done";

    if (finalizeResult == 0) {
        sendPlaceholdersError(callbackInfo);
    } else {
        qCInfo(lcCfApiWrapper) << "call for finalizeNewPlaceholders succeeded";
    }
}

void cfApiNotifyFileOpenCompletion(const CfCallbackInfo *callbackInfo, const CfCallbackParameters *)
{
    logRequest("Open file completion:", "Open file completed by process id:", "Open file completed by application id:", callbackInfo);
}

void cfApiNotifyFileCloseCompletion(const CfCallbackInfo *callbackInfo, const CfCallbackParameters *)
{
    logRequest("Close file completion:", "Close file completion by process id:", "Close file completion by application id:", callbackInfo);
}

void cfApiValidateData(const CfCallbackInfo *callbackInfo, const CfCallbackParameters *)
{
    logRequest("Validate data:", "Validate data requested by process id:", "Validate data requested by application id:", callbackInfo);
}

// Does not stop a listing in progress, which goes on until the account finishes it or its timer
// fires.
void cfApiCancelFetchPlaceHolders(const CfCallbackInfo *callbackInfo, const CfCallbackParameters *)
{
    logRequest("Cancel fetch placeholder:", "Cancel fetch placeholder requested by process id:",
        "Cancel fetch placeholder requested by application id:", callbackInfo);
}
