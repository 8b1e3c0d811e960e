/*
 * Stands between programs that want content or a listing and the provider's callbacks. A request
 * becomes a Transfer, kept in the service's table under its key, and runCallback serves it on a
 * detached thread. Meanwhile the provider answers through execute, which finds the Transfer by its
 * keys and writes file data or creates entries; once the callback returns, the thread drops the
 * Transfer and finishes the Request. A root has to be registered, then connected, before fetches
 * reach a provider. One Service holds the shared tables under one mutex, and no function here
 * takes a transfer's mutex while holding that one.
 */
#include "platform/cloudfiles.h"
#include "platform/cloudfilesrequests.h"
#include "platform/cloudfilesstate.h"
#include "platform/filefront.h"
#include "platform/systemerror.h"
#include "platform/xattr.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMap>
#include <QRandomGenerator>
#include <QThread>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace VRN::Platform::CloudFiles {

Q_LOGGING_CATEGORY(lcCloudFilesService, "brightmere.platform.cloudfiles", QtInfoMsg)

using namespace Internal;
using Testing::ExecuteRecord;
using Testing::Operation;

namespace {
    // The registration is stored as JSON on the root folder itself, so it outlives the process,
    // unlike a connection.
    constexpr const char *rootAttribute = "user.quillmoor.cloudfiles.root";
    constexpr qint64 transferAlignment = 4096;
    // Bound of the wait for running callbacks when a root is disconnected.
    constexpr int disconnectWaitMs = 120000;
    // Fetches that run at once: each holds a thread, sockets and a download
    // of the provider. More wait their turn, so that a program opening many
    // online-only files cannot take the descriptors the sync needs.
    constexpr int maxRunningDataFetches = 16;
    // Listings are counted apart from data fetches, so that long downloads filling their own limit
    // do not keep folders from being listed.
    constexpr int maxRunningListings = 8;

    // connectSyncRoot fills this before putting it in the table. After that only `running`
    // changes, under the service's mutex, so callback threads read the rest without a lock.
    // Transfers share ownership, which keeps it alive after a disconnection.
    struct Connection
    {
        ConnectionKey key = 0;
        QString root;
        // A type the provider did not register is simply absent; runCallback then ends the request
        // with ProviderNotRunning.
        std::map<quint32, CallbackFunction> callbacks;
        // Handed back to the callbacks and not owned: it must stay valid until the last callback
        // of the connection has returned.
        void *context = nullptr;
        quint32 flags = 0;
        // Callback threads under way, cancels and notifications included. disconnectSyncRoot waits
        // for it to reach zero.
        int running = 0;
    };
    using ConnectionPtr = std::shared_ptr<Connection>;

    // One request that a callback serves.
    struct Transfer
    {
        RequestPtr request;
        ConnectionPtr connection;
        CallbackType type = CallbackNone;
        // The normalized path as programs see it; followResizedPlaceholder finds the fetch by
        // comparing with it.
        QString path;
        // The file itself, beneath a front that may cover the folder: the
        // content is written there in large writes, not through the front
        // in pieces (its state and permissions still go through it, so that
        // the front's cache follows them).
        QString pathBelow;
        // The size when the request was made, 0 for a listing. Pieces are checked against it, and
        // followResizedPlaceholder may change it until the first piece has arrived.
        qint64 fileSize = 0;
        // The file the fetch was asked for, by its inode: a rename meanwhile
        // may give its path to another file, which must not get its content.
        ino_t inode = 0;

        // Guards what follows, and fileSize once the transfer is in the table. It is held during a
        // whole piece, so pieces sent from several threads are written one after another.
        std::mutex mutex;
        // Set by cancelRequest; from then on the provider's transfers are refused with
        // RequestCanceled.
        bool cancelled = false;
        // The provider reported a failure. It is not reset, so the request cannot end in success
        // even if all the data arrives later.
        bool failed = false;
        // For a file, the content is complete and the state says so; for a listing, one transfer
        // of entries succeeded.
        bool delivered = false;
        // Transferred ranges of the file, start -> end.
        QMap<qint64, qint64> ranges;
        // Opened by the first piece and kept for the following ones; -1 while the file is not
        // open.
        int fd = -1;
        // The file as it was before the first byte arrived: transfers keep
        // its times, and its mode when write permission was lent.
        struct stat before {};
        // Whether the owner's write bit was added to open a read-only file, so that closeFile
        // knows to take it away again.
        bool lentWrite = false;

        // Ends the writing: the file gets back its times and its mode.
        void closeFile()
        {
            // Makes a second call harmless: transferData closes the file when it is complete, and
            // the callback's thread calls this again at the end.
            if (fd < 0) {
                return;
            }
            // The times are set after the last write, which would change them again.
            const struct timespec times[2] = { before.st_atim, before.st_mtim };
            ::futimens(fd, times);
            ::close(fd);
            fd = -1;
            // A file of mode 0444 was lent 0644 and goes back to 0444 here, plus any read bits
            // that transferData has added to before.st_mode meanwhile. The mask drops the file
            // type bits, which chmod does not take.
            if (lentWrite) {
                ::chmod(QFile::encodeName(pathBelow).constData(), before.st_mode & 07777);
            }
        }
    };
    using TransferPtr = std::shared_ptr<Transfer>;

    // A fetch that waits for its turn.
    struct QueuedFetch
    {
        TransferPtr transfer;
        Requester requester;
        // These are copies: the caller that made the request has long returned when the turn
        // comes.
        CallbackParameters parameters;
        QString pattern;
    };

    // The mutex guards every other field. Observers, provider callbacks and Request::finish run
    // without it, because they may call back into functions that lock it.
    struct Service
    {
        std::mutex mutex;
        // Notified each time a callback thread is done with its connection, for
        // disconnectSyncRoot.
        std::condition_variable changed;
        std::map<ConnectionKey, ConnectionPtr> connections;
        // Fetches only, waiting or running. Once an entry is erased, execute answers its key with
        // InvalidRequest.
        std::map<TransferKey, TransferPtr> transfers;
        ConnectionKey nextConnectionKey = 0;
        TransferKey nextTransferKey = 0;
        std::function<void(const ExecuteRecord &)> observer;
        // The result to fail with and the number of calls left, by operation.
        std::map<Operation, std::pair<HResult, int>> injections;
        // Running fetches by type, and those that wait.
        std::map<CallbackType, int> runningFetches;
        // Both types share the queue in order of arrival; fetchEnded takes the first one of the
        // type that has a free slot.
        std::deque<QueuedFetch> queuedFetches;

        Service()
        {
            // Keys are not guessable from one run to the next.
            nextConnectionKey = qint64(QRandomGenerator::system()->bounded(1 << 20)) << 8;
            // The shift leaves room to count up: a draw of 5 gives 1280, and the first key is
            // 1281. Keys are incremented before use, so 0 is never handed out here and can stand
            // for requests that never had a transfer.
            nextTransferKey = qint64(QRandomGenerator::system()->bounded(1 << 20)) << 8;
        }
    };

    // The instance is built on first use, which the language does once even when several threads
    // arrive together.
    Service &service()
    {
        static Service instance;
        return instance;
    }

    // Makes the path absolute and folds dots and doubled separators, so "/a/./b/../c/" becomes
    // "/a/c". Links are not resolved. Roots and requested paths both pass through here, which is
    // what lets them be compared as plain strings.
    QString normalized(const QString &path)
    {
        return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    }

    // Whether the connection's sync root is still registered, read below a
    // front that covers it.
    bool isRootRegistered(const ConnectionPtr &connection)
    {
        return connection && isRegisteredSyncRoot(FileFront::pathBelow(connection->root));
    }

    // The separator matters: "/sync" holds "/sync/a" but not "/sync2/a". The root "/" already ends
    // with one, and adding another would match nothing.
    bool isBelow(const QString &path, const QString &root)
    {
        return path == root || path.startsWith(root == QLatin1String("/") ? root : root + QLatin1Char('/'));
    }

    // Gives the first connection, in key order, whose root holds the path, or null. `path` must be
    // normalized, and the shared pointer stays usable after a disconnection.
    ConnectionPtr connectionFor(const QString &path)
    {
        auto &s = service();
        std::lock_guard lock(s.mutex);
        for (const auto &[key, connection] : s.connections) {
            if (isBelow(path, connection->root)) {
                return connection;
            }
        }
        return {};
    }

    // Owns the text that CallbackInfo and ProcessInfo only point into. It lives on the callback
    // thread's stack, so a provider that needs a string after its callback returns has to copy it.
    struct WideStrings
    {
        std::wstring path;
        std::wstring empty;
        std::wstring applicationId;
        std::wstring imagePath;
        std::wstring pattern;
    };

    // Declared early because fetchEnded and runCallback call each other.
    void runCallback(const TransferPtr &transfer, CallbackType type, const Requester &requester, const CallbackParameters &parameters,
        const QString &pattern);

    // The types that execute can answer and that are limited in number. Cancels and notifications
    // are neither.
    bool isFetch(CallbackType type)
    {
        return type == CallbackFetchData || type == CallbackFetchPlaceholders;
    }

    // Starts the next fetch of `type` that waits, now that one has ended.
    void fetchEnded(CallbackType type)
    {
        auto &s = service();
        std::optional<QueuedFetch> next;
        {
            std::lock_guard lock(s.mutex);
            // Only gives the slot back; runCallback counts the next fetch itself. If another
            // request takes the slot in between, the waiting fetch is queued again, at the end.
            --s.runningFetches[type];
            for (auto it = s.queuedFetches.begin(); it != s.queuedFetches.end(); ++it) {
                // Fetches of the other type are passed over, since their own limit holds them.
                if (it->transfer->type == type) {
                    next = std::move(*it);
                    s.queuedFetches.erase(it);
                    break;
                }
            }
        }
        // Called after the lock is released, because runCallback takes the same non-recursive
        // mutex.
        if (next) {
            runCallback(next->transfer, type, next->requester, next->parameters, next->pattern);
        }
    }

    // Takes a fetch out of the queue; false when it is not waiting there.
    bool unqueue(const TransferPtr &transfer)
    {
        auto &s = service();
        // fetchEnded removes entries under the same lock, so a waiting fetch is either started or
        // taken out here, not both. On true the caller has to finish the request, as no thread
        // will.
        std::lock_guard lock(s.mutex);
        for (auto it = s.queuedFetches.begin(); it != s.queuedFetches.end(); ++it) {
            if (it->transfer == transfer) {
                s.queuedFetches.erase(it);
                s.transfers.erase(transfer->request->transferKey());
                return true;
            }
        }
        return false;
    }

    // Runs the connection's callback of `type` on a thread of its own, then
    // ends the transfer. A fetch beyond the running ones waits its turn.
    void runCallback(const TransferPtr &transfer, CallbackType type, const Requester &requester, const CallbackParameters &parameters,
        const QString &pattern)
    {
        auto &s = service();
        const ConnectionPtr connection = transfer->connection;
        CallbackFunction callback = nullptr;
        // A cancel or notification takes no slot and never waits, so a cancel reaches the provider
        // even while all the data fetches are busy.
        const bool fetch = isFetch(type) && transfer->type == type;
        {
            std::unique_lock lock(s.mutex);
            if (fetch && !s.connections.count(connection->key)) {
                // Disconnected while it waited its turn.
                s.transfers.erase(transfer->request->transferKey());
                // Unlocked first, as finish runs the whenDone callbacks and one of them may make a
                // new request, which needs this mutex.
                lock.unlock();
                transfer->request->finish(ProviderNotRunning);
                return;
            }
            if (fetch) {
                int &running = s.runningFetches[type];
                // With 16 data fetches running, the 17th is queued and its requester simply holds
                // a request that is not done yet. The check and the count share one lock, so two
                // requests cannot both take the last slot.
                if (running >= (type == CallbackFetchData ? maxRunningDataFetches : maxRunningListings)) {
                    s.queuedFetches.push_back({ transfer, requester, parameters, pattern });
                    return;
                }
                ++running;
            }
            const auto found = connection->callbacks.find(type);
            callback = found == connection->callbacks.end() ? nullptr : found->second;
            // Counted before the thread exists, so that a disconnection looking at this moment
            // already waits for it.
            ++connection->running;
        }

        // Everything is captured by value: the detached thread outlives this call, and its shared
        // pointers keep the transfer and connection alive.
        std::thread([transfer, connection, callback, type, requester, parameters, pattern, fetch] {
            WideStrings strings;
            strings.path = transfer->path.toStdWString();
            strings.applicationId = requester.applicationId.toStdWString();
            strings.imagePath = requester.imagePath.toStdWString();
            strings.pattern = pattern.toStdWString();

            ProcessInfo process;
            process.processId = requester.processId;
            process.applicationId = strings.applicationId.c_str();
            process.imagePath = strings.imagePath.c_str();

            CallbackInfo info;
            info.connectionKey = connection->key;
            info.callbackContext = connection->context;
            info.volumeDosName = strings.empty.c_str();
            info.normalizedPath = strings.path.c_str();
            info.transferKey = transfer->request->transferKey();
            info.fileSize = transfer->fileSize;
            // Null unless the connection asked for process information and the requester does not
            // withhold it.
            info.processInfo = (connection->flags & ConnectRequireProcessInfo) && !requester.withoutProcessInfo ? &process : nullptr;

            CallbackParameters callbackParameters = parameters;
            if (type == CallbackFetchPlaceholders) {
                // Set here and not by the requester, since it must point into this thread's
                // strings. A null QString, the default, gives a null pointer; an empty one that is
                // not null gives a pointer to an empty string.
                callbackParameters.fetchPlaceholders.pattern = pattern.isNull() ? nullptr : strings.pattern.c_str();
            }
            if (callback) {
                // Runs with no lock held, as the provider calls execute from inside it or from
                // other threads meanwhile. Its return ends the request, so a provider that hands
                // work to other threads must wait for them before returning.
                callback(&info, &callbackParameters);
            }

            auto &s = service();
            // A cancel callback shares the transfer of the fetch it cancels. Its return must not
            // end that fetch, which is left to the fetch's own thread.
            if (transfer->type == type) {
                // The request's own callback returned: it is answered.
                {
                    std::lock_guard lock(s.mutex);
                    // Removed before the file is closed and the request finished, so that an
                    // execute arriving from now on is refused.
                    s.transfers.erase(transfer->request->transferKey());
                }
                HResult result = Success;
                {
                    std::lock_guard lock(transfer->mutex);
                    transfer->closeFile();
                    if (!callback) {
                        result = ProviderNotRunning;
                    } else if (type == CallbackFetchData || type == CallbackFetchPlaceholders) {
                        // Delivery is looked at first: a cancel that comes after the last byte
                        // still gives Success. A callback that returned without delivering
                        // everything gives Unsuccessful. Notifications have nothing to deliver and
                        // keep Success.
                        result = transfer->delivered && !transfer->failed ? Success
                            : transfer->cancelled                         ? RequestCanceled
                                                                          : Unsuccessful;
                    }
                }
                // The whenDone callbacks run in here, while this thread still counts in
                // connection->running. One that disconnected the root would wait for itself until
                // the timeout.
                transfer->request->finish(result);
            }
            {
                std::lock_guard lock(s.mutex);
                --connection->running;
            }
            // Sent after the count went down, so a woken disconnection sees the new value.
            s.changed.notify_all();
            if (fetch) {
                fetchEnded(type);
            }
        }).detach();
    }

    TransferPtr newTransfer(const ConnectionPtr &connection, CallbackType type, const QString &path, qint64 fileSize)
    {
        auto &s = service();
        auto transfer = std::make_shared<Transfer>();
        std::lock_guard lock(s.mutex);
        const TransferKey key = ++s.nextTransferKey;
        transfer->request = std::make_shared<Request>(key, type);
        transfer->connection = connection;
        transfer->type = type;
        transfer->path = path;
        transfer->pathBelow = FileFront::pathBelow(path);
        transfer->fileSize = fileSize;
        struct stat asked {};
        // Read when the request is made and not when its turn comes, so a fetch that waited in the
        // queue is still tied to the file it was asked for. If this fails the inode stays 0, and
        // isFileAskedFor makes no comparison.
        if (type == CallbackFetchData && ::lstat(QFile::encodeName(transfer->pathBelow).constData(), &asked) == 0) {
            transfer->inode = asked.st_ino;
        }
        // Only fetches enter the table, so execute cannot answer a notification and cancelRequest
        // cannot find one.
        if (type == CallbackFetchData || type == CallbackFetchPlaceholders) {
            s.transfers[key] = transfer;
        }
        return transfer;
    }

    // For requests settled without the provider. Their key 0 matches no transfer, so cancelling
    // one does nothing.
    RequestPtr finishedRequest(CallbackType type, HResult result)
    {
        auto request = std::make_shared<Request>(0, type);
        request->finish(result);
        return request;
    }

    // Adds [start, end) to disjoint ranges, merging what touches it, so that
    // pieces that follow each other stay one range.
    void addRange(QMap<qint64, qint64> &ranges, qint64 start, qint64 end)
    {
        // Only the range just before `start`'s upper bound can hold or touch `start`. Adding
        // [4096, 8192) to {0-4096, 8192-12288}: the range before ends at 4096, so start becomes 0
        // and it is erased; the loop then takes in the one starting at 8192, and 0-12288 is
        // inserted.
        auto it = ranges.upperBound(start);
        if (it != ranges.begin() && std::prev(it).value() >= start) {
            --it;
            start = it.key();
            end = qMax(end, it.value());
            it = ranges.erase(it);
        }
        // Equality counts as touching, which joins a piece to the one that starts exactly where it
        // ends.
        while (it != ranges.end() && it.key() <= end) {
            end = qMax(end, it.value());
            it = ranges.erase(it);
        }
        ranges.insert(start, end);
    }

    // Whether the ranges cover [0, size).
    bool covers(const QMap<qint64, qint64> &ranges, qint64 size)
    {
        // Relies on addRange merging neighbours: a complete file is then one range from 0, and the
        // first range is all that needs a look. {0-4096, 8192-12288} does not cover 12288, because
        // its first range ends at 4096.
        return size <= 0 || (!ranges.isEmpty() && ranges.firstKey() == 0 && ranges.first() >= size);
    }

    // Whether the file at the transfer's path is still the one it was asked
    // for; none else takes its content.
    bool isFileAskedFor(const Transfer &transfer)
    {
        struct stat now {};
        // Inode 0 means none was recorded, and any file is accepted. With one recorded, a path
        // that no longer exists is refused as well.
        if (transfer.inode == 0 || (::lstat(QFile::encodeName(transfer.pathBelow).constData(), &now) == 0 && now.st_ino == transfer.inode)) {
            return true;
        }
        qCWarning(lcCloudFilesService) << "Not delivering the content of" << transfer.path << "to another file that took its name";
        return false;
    }

    // Writes one piece and opens the file if it is the first. The caller must hold the transfer's
    // mutex.
    HResult writeData(Transfer &transfer, const char *data, qint64 offset, qint64 length)
    {
        if (transfer.fd < 0) {
            const QByteArray file = QFile::encodeName(transfer.pathBelow);
            // Taken before the mode is changed and before anything is written, because closeFile
            // restores the times and mode from it.
            if (::lstat(file.constData(), &transfer.before) != 0) {
                SystemError::setLastErrorFromErrno();
                return lastErrorResult();
            }
            if (!isFileAskedFor(transfer)) {
                return Unsuccessful;
            }
            // O_NOFOLLOW makes the open fail if a link has taken the file's place, instead of
            // writing to the link's target.
            transfer.fd = ::open(file.constData(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
            // Write permission is lent only when the open failed for lack of it and the file is
            // the user's own, since changing the mode of another user's file is normally refused.
            // Mode 0444 becomes 0644 until closeFile.
            if (transfer.fd < 0 && errno == EACCES && transfer.before.st_uid == ::geteuid()) {
                // A read-only placeholder still receives its content.
                transfer.lentWrite = ::chmod(file.constData(), (transfer.before.st_mode & 07777) | S_IWUSR) == 0;
                transfer.fd = ::open(file.constData(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
            }
            if (transfer.fd < 0) {
                SystemError::setLastErrorFromErrno();
                return lastErrorResult();
            }
        }
        while (length > 0) {
            // pwrite may write less than asked, so the loop goes on from where it stopped. The
            // offset is passed each time, which lets pieces arrive in any order on one descriptor.
            const ssize_t written = ::pwrite(transfer.fd, data, size_t(length), offset);
            if (written < 0) {
                if (errno == EINTR) {
                    continue;
                }
                SystemError::setLastErrorFromErrno();
                return lastErrorResult();
            }
            data += written;
            offset += written;
            length -= written;
        }
        return Success;
    }

    HResult transferData(const TransferPtr &transfer, const OperationParameters &parameters)
    {
        const auto &data = parameters.transferData;
        std::lock_guard lock(transfer->mutex);
        if (transfer->cancelled) {
            return RequestCanceled;
        }
        if (data.completionStatus != StatusSuccess) {
            // The provider says that it cannot deliver. The call itself is accepted, and the
            // failure shows in the request's result once the callback returns.
            transfer->failed = true;
            return Success;
        }
        if (!data.buffer || data.offset < 0 || data.length <= 0) {
            return InvalidArgument;
        }
        // Pieces are whole pages, except the one that ends the file.
        const qint64 end = data.offset + data.length;
        // For a file of 10000 bytes, [0, 8192) and [8192, 10000) are accepted; [0, 5000) is
        // refused because it neither fills whole pages nor ends the file.
        if (end > transfer->fileSize || data.offset % transferAlignment != 0
            || (data.length % transferAlignment != 0 && end != transfer->fileSize)) {
            return InvalidRequest;
        }
        const HResult written = writeData(*transfer, static_cast<const char *>(data.buffer), data.offset, data.length);
        if (written != Success) {
            return written;
        }
        // Counts bytes written, not bytes covered: a piece sent twice is counted twice.
        transfer->request->addBytes(data.length);
        addRange(transfer->ranges, data.offset, end);
        // The state is changed once, by the piece that closes the last gap, whichever piece that
        // is.
        if (!transfer->delivered && covers(transfer->ranges, transfer->fileSize)) {
            // Asked again although the first piece was checked: the descriptor follows the file
            // through a rename, but the state below is read and written by path.
            if (!isFileAskedFor(*transfer)) {
                return Unsuccessful;
            }
            PlaceholderState state;
            bool found = false;
            HResult result = readState(transfer->path, &state, &found);
            if (result == Success && found) {
                // The content is readable before its state says so.
                const mode_t hidden = hiddenReadBits(state);
                // Also noted in `before`, so that closeFile does not remove these bits when it
                // takes back a lent write permission. In that case the chmod here is skipped and
                // closeFile's single one does both.
                transfer->before.st_mode |= hidden;
                if (hidden && !transfer->lentWrite) {
                    ::chmod(QFile::encodeName(transfer->path).constData(), transfer->before.st_mode & 07777);
                }
                state.set(PlaceholderState::Dehydrated, false);
                setHiddenReadBits(&state, 0);
                result = writeState(transfer->path, state);
            }
            if (result != Success) {
                // The ranges are kept and `delivered` stays false, so a further accepted piece
                // tries the state again; without one the request does not succeed.
                return result;
            }
            transfer->delivered = true;
            // Closed now and not when the callback returns, so the old times and mode are back by
            // the time execute returns to the provider.
            transfer->closeFile();
        }
        return Success;
    }

    HResult transferPlaceholders(const TransferPtr &transfer, OperationParameters &parameters)
    {
        auto &placeholders = parameters.transferPlaceholders;
        std::lock_guard lock(transfer->mutex);
        if (transfer->cancelled) {
            return RequestCanceled;
        }
        if (placeholders.completionStatus != StatusSuccess) {
            transfer->failed = true;
            return Success;
        }
        if (placeholders.placeholderCount > 0 && !placeholders.placeholderArray) {
            return InvalidArgument;
        }
        // Made in the real folder: a program's look-up in the folder may be
        // what waits for these entries, and it holds the folder meanwhile.
        const QString folder = FileFront::pathBelow(transfer->path);
        // No entries at all is a valid answer: the loop does nothing and the listing still counts
        // as delivered.
        for (quint32 i = 0; i < placeholders.placeholderCount; ++i) {
            createPlaceholderEntry(folder, placeholders.placeholderArray[i]);
        }
        placeholders.entriesProcessed = placeholders.placeholderCount;
        if (placeholders.flags & TransferPlaceholdersDisableOnDemandPopulation) {
            PlaceholderState state;
            bool found = false;
            if (readState(folder, &state, &found) == Success && found) {
                // From now on requestPlaceholders answers for this folder by itself, without
                // asking the provider.
                state.set(PlaceholderState::PopulationDisabled, true);
                writeState(folder, state);
            }
        }
        // One successful call is enough for the request to succeed, but more may follow until the
        // callback returns.
        transfer->delivered = true;
        return Success;
    }

    // Both keys must fit: an unknown or ended transfer gives InvalidRequest, one of another
    // connection InvalidArgument. `result` is left alone on success, and the returned pointer
    // keeps the transfer alive after the lock is gone.
    TransferPtr findTransfer(ConnectionKey connectionKey, TransferKey transferKey, HResult *result)
    {
        auto &s = service();
        std::lock_guard lock(s.mutex);
        const auto found = s.transfers.find(transferKey);
        if (found == s.transfers.end()) {
            *result = InvalidRequest;
            return {};
        }
        if (found->second->connection->key != connectionKey) {
            *result = InvalidArgument;
            return {};
        }
        return found->second;
    }
}

// --- Internal hooks ---------------------------------------------------------

namespace Internal {
    // Uses up one injected failure. `result` is written only when this returns true, so callers
    // start theirs with Success.
    bool takeInjectedError(Operation operation, HResult *result)
    {
        auto &s = service();
        std::lock_guard lock(s.mutex);
        const auto found = s.injections.find(operation);
        if (found == s.injections.end()) {
            return false;
        }
        *result = found->second.first;
        // With 2 injected, two calls fail and the second erases the entry. The count is lowered
        // before it is compared, so an injection of 0 still fails one call.
        if (--found->second.second <= 0) {
            s.injections.erase(found);
        }
        return true;
    }

    void followResizedPlaceholder(const QString &path, qint64 size)
    {
        const QString file = normalized(path);
        // Collected under the service's mutex and changed after it is released, so that the two
        // kinds of mutex are not nested.
        std::vector<TransferPtr> fetches;
        {
            auto &s = service();
            std::lock_guard lock(s.mutex);
            for (const auto &[key, transfer] : s.transfers) {
                if (transfer->type == CallbackFetchData && transfer->path == file) {
                    fetches.push_back(transfer);
                }
            }
        }
        for (const auto &transfer : fetches) {
            std::lock_guard transferLock(transfer->mutex);
            // Once a piece has arrived the size stays, since that piece was checked against the
            // old one and the ranges are measured by it.
            if (transfer->ranges.isEmpty() && !transfer->delivered) {
                transfer->fileSize = size;
            }
        }
    }

    void recordExecute(const ExecuteRecord &record)
    {
        std::function<void(const ExecuteRecord &)> observer;
        {
            auto &s = service();
            std::lock_guard lock(s.mutex);
            // Copied so that the observer runs unlocked and may use the service itself. A call
            // already under way can therefore still reach an observer that has just been replaced.
            observer = s.observer;
        }
        if (observer) {
            observer(record);
        }
    }
}

namespace Testing {
    void setExecuteObserver(std::function<void(const ExecuteRecord &)> observer)
    {
        auto &s = service();
        std::lock_guard lock(s.mutex);
        // An empty function turns the observation off.
        s.observer = std::move(observer);
    }

    void injectError(Operation operation, HResult result, int times)
    {
        auto &s = service();
        std::lock_guard lock(s.mutex);
        // Replaces what was still pending for the operation; counts do not add up.
        s.injections[operation] = { result, times };
    }

    void clearInjectedErrors()
    {
        auto &s = service();
        std::lock_guard lock(s.mutex);
        s.injections.clear();
    }
}

// --- Sync roots ------------------------------------------------------------

HResult registerSyncRoot(const QString &path, const SyncRegistration *registration, const SyncPolicies *policies, quint32 registerFlags)
{
    HResult result = Success;
    if (takeInjectedError(Operation::RegisterSyncRoot, &result)) {
        return result;
    }
    if (!registration || !policies || !registration->providerName) {
        return InvalidArgument;
    }
    const QString root = normalized(path);
    // isDir follows links, so a link to a folder has to be refused separately.
    if (!QFileInfo(root).isDir() || QFileInfo(root).isSymLink()) {
        return hresultFromWin32(SystemError::Directory);
    }
    // The search starts at the parent, so that the folder's own registration does not count as an
    // outer one. "/" is its own parent, hence the exception below.
    const QString outer = syncRootOf(QFileInfo(root).path());
    if (!outer.isEmpty() && root != QLatin1String("/")) {
        // Sync roots do not nest.
        return InvalidRequest;
    }
    if (isRegisteredSyncRoot(root) && !(registerFlags & RegisterUpdate)) {
        return AlreadyExists;
    }

    QJsonObject description {
        { QStringLiteral("providerName"), QString::fromWCharArray(registration->providerName) },
        { QStringLiteral("providerVersion"),
            registration->providerVersion ? QString::fromWCharArray(registration->providerVersion) : QString() },
        { QStringLiteral("providerId"), registration->providerId.toString() },
        { QStringLiteral("hydration"), int(policies->hydration.primary) },
        { QStringLiteral("population"), int(policies->population.primary) },
        { QStringLiteral("inSync"), qint64(policies->inSync) },
    };
    if (!ExtendedAttributes::write(root, rootAttribute, QJsonDocument(description).toJson(QJsonDocument::Compact))) {
        return lastErrorResult();
    }
    // The root is a placeholder folder of its own: it has a pin state.
    PlaceholderState state;
    bool found = false;
    // A state that is already there is kept, so registering again with RegisterUpdate does not
    // reset it.
    result = readState(root, &state, &found);
    if (result == Success && !found) {
        state.set(PlaceholderState::InSync, true);
        result = writeState(root, state);
    }
    return result;
}

// Does not end a connection of the root. It stays in the table, but requestData and
// requestPlaceholders check the registration each time and answer ProviderNotRunning from then on.
HResult unregisterSyncRoot(const QString &path)
{
    HResult result = Success;
    if (takeInjectedError(Operation::UnregisterSyncRoot, &result)) {
        return result;
    }
    const QString root = normalized(path);
    if (!isRegisteredSyncRoot(root)) {
        return NotASyncRoot;
    }
    if (!ExtendedAttributes::write(root, rootAttribute, QByteArray())) {
        return lastErrorResult();
    }
    return removeState(root);
}

HResult connectSyncRoot(const QString &path, const CallbackRegistration *callbackTable, const void *context, quint32 connectFlags,
    ConnectionKey *connectionKey)
{
    HResult result = Success;
    if (takeInjectedError(Operation::ConnectSyncRoot, &result)) {
        return result;
    }
    if (!callbackTable || !connectionKey) {
        return InvalidArgument;
    }
    const QString root = normalized(path);
    if (!isRegisteredSyncRoot(root)) {
        return NotASyncRoot;
    }
    auto connection = std::make_shared<Connection>();
    connection->root = root;
    connection->context = const_cast<void *>(context);
    connection->flags = connectFlags;
    // The table has no length: its last entry must be of type CallbackNone, or the loop runs past
    // the end.
    for (auto entry = callbackTable; entry->type != CallbackNone; ++entry) {
        connection->callbacks[entry->type] = entry->callback;
    }

    auto &s = service();
    std::lock_guard lock(s.mutex);
    // Searched and inserted under one lock, so two threads cannot both connect the same root.
    for (const auto &[key, other] : s.connections) {
        if (other->root == root) {
            return AlreadyConnected;
        }
    }
    connection->key = ++s.nextConnectionKey;
    s.connections[connection->key] = connection;
    *connectionKey = connection->key;
    return Success;
}

// Must not be called from a callback of the same connection: that callback counts as running, so
// the wait could only end in TimedOut.
HResult disconnectSyncRoot(ConnectionKey connectionKey)
{
    HResult result = Success;
    if (takeInjectedError(Operation::DisconnectSyncRoot, &result)) {
        return result;
    }
    auto &s = service();
    ConnectionPtr connection;
    {
        std::lock_guard lock(s.mutex);
        const auto found = s.connections.find(connectionKey);
        if (found == s.connections.end()) {
            return InvalidArgument;
        }
        connection = found->second;
        // New requests no longer find the connection, but callbacks under way can still deliver:
        // findTransfer compares with the connection held by the transfer, not with this table.
        s.connections.erase(found);
    }
    // Fetches that never started end here: their provider is gone.
    std::vector<TransferPtr> dropped;
    {
        std::lock_guard lock(s.mutex);
        for (auto it = s.queuedFetches.begin(); it != s.queuedFetches.end();) {
            if (it->transfer->connection == connection) {
                dropped.push_back(it->transfer);
                s.transfers.erase(it->transfer->request->transferKey());
                it = s.queuedFetches.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Finished after the lock is released, as this runs the requesters' whenDone callbacks.
    for (const auto &transfer : dropped) {
        transfer->request->finish(ProviderNotRunning);
    }

    // Callbacks may wait for the application's thread: keep it serving them.
    const bool onApplicationThread = QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        {
            std::unique_lock lock(s.mutex);
            if (connection->running == 0) {
                return Success;
            }
            if (!onApplicationThread) {
                // Woken by each callback that ends; the 20 ms bound makes sure the overall timeout
                // is looked at even when none does.
                s.changed.wait_for(lock, std::chrono::milliseconds(20));
            }
        }
        if (onApplicationThread) {
            // Runs without the service's mutex, because the events handled here may themselves
            // call the service.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        if (waited.hasExpired(disconnectWaitMs)) {
            qCWarning(lcCloudFilesService) << "Callbacks of" << connection->root << "still run after the disconnection";
            // The connection is already gone from the table, yet callbacks still run: the caller
            // must keep the context alive.
            return TimedOut;
        }
    }
}

// --- Answers ---------------------------------------------------------------

HResult execute(const OperationInfo *operationInfo, OperationParameters *operationParameters)
{
    // Filled before anything is checked, so the observer also sees calls that are refused, even
    // ones with null arguments.
    ExecuteRecord record;
    if (operationInfo) {
        record.kind = operationInfo->type == OperationTransferPlaceholders ? ExecuteRecord::TransferPlaceholders : ExecuteRecord::TransferData;
        record.connectionKey = operationInfo->connectionKey;
        record.transferKey = operationInfo->transferKey;
    }
    if (operationParameters) {
        if (record.kind == ExecuteRecord::TransferData) {
            record.flags = operationParameters->transferData.flags;
            record.completionStatus = operationParameters->transferData.completionStatus;
            record.hasBuffer = operationParameters->transferData.buffer;
            record.offset = operationParameters->transferData.offset;
            record.length = operationParameters->transferData.length;
        } else {
            record.flags = operationParameters->transferPlaceholders.flags;
            record.completionStatus = operationParameters->transferPlaceholders.completionStatus;
            record.hasBuffer = operationParameters->transferPlaceholders.placeholderArray;
            record.placeholderCount = operationParameters->transferPlaceholders.placeholderCount;
            record.placeholderTotalCount = operationParameters->transferPlaceholders.placeholderTotalCount;
        }
    }

    HResult result = Success;
    if (!takeInjectedError(Operation::Execute, &result)) {
        if (!operationInfo || !operationParameters) {
            // When no transfer is found, findTransfer has already put the reason in `result`, so
            // this chain needs no further branch.
            result = InvalidArgument;
        } else if (const auto transfer = findTransfer(operationInfo->connectionKey, operationInfo->transferKey, &result)) {
            // The answer has to fit the question: entries cannot be sent for a data request, nor
            // data for a listing.
            if (operationInfo->type == OperationTransferData && transfer->type == CallbackFetchData) {
                result = transferData(transfer, *operationParameters);
            } else if (operationInfo->type == OperationTransferPlaceholders && transfer->type == CallbackFetchPlaceholders) {
                result = transferPlaceholders(transfer, *operationParameters);
            } else {
                result = InvalidRequest;
            }
        }
    }
    record.result = result;
    recordExecute(record);
    return result;
}

HResult reportProviderProgress(ConnectionKey connectionKey, TransferKey transferKey, qint64 providerProgressTotal,
    qint64 providerProgressCompleted)
{
    ExecuteRecord record;
    record.kind = ExecuteRecord::ReportProgress;
    record.connectionKey = connectionKey;
    record.transferKey = transferKey;
    record.offset = providerProgressCompleted;
    record.length = providerProgressTotal;
    HResult result = Success;
    if (!takeInjectedError(Operation::ReportProgress, &result)) {
        // Only the keys are checked, as for execute. The figures change neither the transfer nor
        // the request; they go to the observer.
        findTransfer(connectionKey, transferKey, &result);
    }
    record.result = result;
    recordExecute(record);
    return result;
}

// --- Requests --------------------------------------------------------------

struct Request::Private
{
    // Key and type are set by the constructor and do not change, so they are read without the
    // mutex.
    TransferKey transferKey = 0;
    CallbackType type = CallbackNone;
    // Mutable because the const getters lock it too.
    mutable std::mutex mutex;
    mutable std::condition_variable finished;
    bool done = false;
    // What result() gives while the request is still running.
    HResult result = Unsuccessful;
    qint64 bytes = 0;
    std::vector<std::function<void(HResult)>> whenDone;
};

Request::Request(TransferKey transferKey, CallbackType type)
    : d(std::make_unique<Private>())
{
    d->transferKey = transferKey;
    d->type = type;
}

Request::~Request() = default;

TransferKey Request::transferKey() const
{
    return d->transferKey;
}

CallbackType Request::type() const
{
    return d->type;
}

bool Request::isDone() const
{
    std::lock_guard lock(d->mutex);
    return d->done;
}

bool Request::wait(int timeoutMs) const
{
    std::unique_lock lock(d->mutex);
    // The predicate handles a request finished before the wait as well as spurious wake-ups. The
    // result is false on timeout, so wait(0) merely polls. Inside the callback that serves this
    // request the wait can only run out, since the request is finished after that callback
    // returns.
    return d->finished.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return d->done; });
}

HResult Request::result() const
{
    std::lock_guard lock(d->mutex);
    return d->result;
}

qint64 Request::bytesTransferred() const
{
    std::lock_guard lock(d->mutex);
    return d->bytes;
}

void Request::addBytes(qint64 bytes)
{
    std::lock_guard lock(d->mutex);
    d->bytes += bytes;
}

void Request::whenDone(std::function<void(HResult)> callback)
{
    HResult result = Unsuccessful;
    {
        std::lock_guard lock(d->mutex);
        // finish sets `done` and takes the list under the same lock, so a callback is either in
        // that list or run below, and runs once in both cases.
        if (!d->done) {
            d->whenDone.push_back(std::move(callback));
            return;
        }
        result = d->result;
    }
    callback(result);
}

void Request::finish(HResult result)
{
    std::vector<std::function<void(HResult)>> callbacks;
    {
        std::lock_guard lock(d->mutex);
        // The first result stands; later calls change nothing and run no callbacks.
        if (d->done) {
            return;
        }
        d->result = result;
        d->done = true;
        // Moved out so that the callbacks run unlocked and can ask this request for its result.
        // Waiting threads are woken first, so wait() may return before the callbacks have run.
        callbacks.swap(d->whenDone);
    }
    d->finished.notify_all();
    for (const auto &callback : callbacks) {
        callback(result);
    }
}

RequestPtr requestData(const QString &path, const Requester &requester, qint64 offset, qint64 length)
{
    const QString file = normalized(path);
    const QString onDisk = FileFront::pathBelow(file);
    struct stat st {};
    // lstat does not follow links: a link, like a folder, is answered as a file not found.
    if (::lstat(QFile::encodeName(onDisk).constData(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return finishedRequest(CallbackFetchData, hresultFromWin32(SystemError::FileNotFound));
    }
    PlaceholderState state;
    bool found = false;
    if (readState(onDisk, &state, &found) != Success || !found) {
        return finishedRequest(CallbackFetchData, NotACloudFile);
    }
    if (!state.has(PlaceholderState::Dehydrated)) {
        return finishedRequest(CallbackFetchData, Success);
    }
    // Looked up by the path programs see, since connections are kept by that one and not by the
    // path below a front.
    const auto connection = connectionFor(file);
    if (!isRootRegistered(connection)) {
        return finishedRequest(CallbackFetchData, ProviderNotRunning);
    }
    // No piece could ever arrive for an empty file, so the change of state that transferData makes
    // at the last byte is made here.
    if (st.st_size == 0) {
        if (const mode_t hidden = hiddenReadBits(state)) {
            ::chmod(QFile::encodeName(onDisk).constData(), (st.st_mode & 07777) | hidden);
        }
        state.set(PlaceholderState::Dehydrated, false);
        setHiddenReadBits(&state, 0);
        return finishedRequest(CallbackFetchData, writeState(onDisk, state));
    }
    // Keeps a provider that opens its own online-only file from waiting for itself. An explicit
    // hydration request from the same process is let through.
    if ((connection->flags & ConnectBlockSelfImplicitHydration) && requester.implicit && requester.processId == quint32(::getpid())) {
        return finishedRequest(CallbackFetchData, AccessDenied);
    }

    const auto transfer = newTransfer(connection, CallbackFetchData, file, st.st_size);
    CallbackParameters parameters;
    // For 10000 bytes, offset 4096 with length -1 asks for 5904 bytes, and offset 12000 is brought
    // back to 10000, leaving 0. The range only tells the provider what is needed first; the
    // request succeeds once the whole file is there.
    parameters.fetchData.requiredFileOffset = qBound(qint64(0), offset, qint64(st.st_size));
    parameters.fetchData.requiredLength = length < 0 ? st.st_size - parameters.fetchData.requiredFileOffset : length;
    runCallback(transfer, CallbackFetchData, requester, parameters, {});
    return transfer->request;
}

void cancelRequest(TransferKey transferKey, const Requester &requester)
{
    TransferPtr transfer;
    {
        auto &s = service();
        std::lock_guard lock(s.mutex);
        const auto found = s.transfers.find(transferKey);
        if (found == s.transfers.end() || found->second->type != CallbackFetchData) {
            return;
        }
        transfer = found->second;
    }
    if (unqueue(transfer)) {
        // The provider never heard of it.
        transfer->request->finish(RequestCanceled);
        return;
    }
    CallbackParameters parameters;
    {
        std::lock_guard lock(transfer->mutex);
        // Set before the cancel callback starts, so later pieces are already refused while it
        // runs. The request is not finished here but when the fetch callback returns.
        transfer->cancelled = true;
        parameters.cancel.fileOffset = 0;
        // The cancel names the whole file, whatever range was asked for.
        parameters.cancel.length = transfer->fileSize;
    }
    runCallback(transfer, CallbackCancelFetchData, requester, parameters, {});
}

RequestPtr requestPlaceholders(const QString &path, const Requester &requester, const QString &pattern)
{
    const QString folder = normalized(path);
    const QString onDisk = FileFront::pathBelow(folder);
    if (!QFileInfo(onDisk).isDir()) {
        return finishedRequest(CallbackFetchPlaceholders, hresultFromWin32(SystemError::Directory));
    }
    const auto connection = connectionFor(folder);
    // Comes before the look at the population state, so a folder without a connected provider
    // gives ProviderNotRunning even when it is fully populated.
    if (!isRootRegistered(connection)) {
        return finishedRequest(CallbackFetchPlaceholders, ProviderNotRunning);
    }
    PlaceholderState state;
    bool found = false;
    // A folder without a state, or whose state cannot be read, is still passed on to the provider.
    if (readState(onDisk, &state, &found) == Success && found && state.has(PlaceholderState::PopulationDisabled)) {
        return finishedRequest(CallbackFetchPlaceholders, Success);
    }
    const auto transfer = newTransfer(connection, CallbackFetchPlaceholders, folder, 0);
    runCallback(transfer, CallbackFetchPlaceholders, requester, CallbackParameters(), pattern);
    return transfer->request;
}

RequestPtr notify(CallbackType type, const QString &path, const Requester &requester)
{
    const QString file = normalized(path);
    const auto connection = connectionFor(file);
    // Only the connection is needed here; unlike the two fetches, a notification does not check
    // the registration.
    if (!connection) {
        return finishedRequest(type, ProviderNotRunning);
    }
    const auto transfer = newTransfer(connection, type, file, QFileInfo(file).size());
    CallbackParameters parameters;
    // Filled in whatever the type, with the file's current size as the length.
    parameters.validateData.requiredLength = transfer->fileSize;
    runCallback(transfer, type, requester, parameters, {});
    return transfer->request;
}

}
