#include "backgroundchecksum.h"

#include "checksumstream.h"

#include <QThreadPool>

#include <condition_variable>
#include <deque>
#include <mutex>

namespace VRN {

namespace {
    // Pieces are gathered into blocks of this size before they are handed
    // over: one hand-over per block, not per piece.
    constexpr qint64 blockSize = 256 * 1024;
    // Blocks that may wait for a running hashing; the owner waits beyond,
    // so that memory stays bounded when the hashing is the slower side.
    constexpr size_t maxWaitingBlocks = 8;
}

struct BackgroundChecksum::State
{
    explicit State(const QByteArray &type)
        : stream(type)
    {
    }

    ChecksumStream stream; // used by one pool thread at a time, or after the end
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<QByteArray> waiting;
    bool hashing = false;

    // Hashes what waits, in order, on a pool thread.
    static void drain(const std::shared_ptr<State> &state)
    {
        std::unique_lock lock(state->mutex);
        while (!state->waiting.empty()) {
            const QByteArray block = std::move(state->waiting.front());
            state->waiting.pop_front();
            state->changed.notify_all();
            lock.unlock();
            state->stream.addData(block.constData(), block.size());
            lock.lock();
        }
        state->hashing = false;
        state->changed.notify_all();
    }
};

BackgroundChecksum::BackgroundChecksum(const QByteArray &checksumType)
    : d(std::make_shared<State>(checksumType))
{
}

BackgroundChecksum::~BackgroundChecksum() = default;

bool BackgroundChecksum::isValid() const
{
    return d->stream.isValid();
}

const QByteArray &BackgroundChecksum::checksumType() const
{
    return d->stream.checksumType();
}

void BackgroundChecksum::addData(const char *data, qint64 size)
{
    while (size > 0) {
        if (_block.capacity() < blockSize) {
            _block.reserve(blockSize);
        }
        const qint64 piece = std::min(size, blockSize - _block.size());
        _block.append(data, piece);
        data += piece;
        size -= piece;
        if (_block.size() >= blockSize) {
            handOver();
        }
    }
}

void BackgroundChecksum::handOver()
{
    if (_block.isEmpty()) {
        return;
    }
    std::unique_lock lock(d->mutex);
    // Only a running hashing is waited for: it makes room.
    d->changed.wait(lock, [this] { return !d->hashing || d->waiting.size() < maxWaitingBlocks; });
    d->waiting.push_back(std::move(_block));
    _block = QByteArray();
    if (d->hashing) {
        return;
    }
    d->hashing = true;
    lock.unlock();
    const auto state = d;
    if (!QThreadPool::globalInstance()->tryStart([state] { State::drain(state); })) {
        // No thread free: hashed here rather than left waiting in the pool.
        State::drain(state);
    }
}

QByteArray BackgroundChecksum::result()
{
    handOver();
    std::unique_lock lock(d->mutex);
    d->changed.wait(lock, [this] { return d->waiting.empty() && !d->hashing; });
    return d->stream.result();
}

} // namespace VRN
