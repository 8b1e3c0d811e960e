#pragma once

#include "dorvlib.h"

#include <QByteArray>

#include <memory>

namespace VRN {

// A checksum of bytes given piece by piece, computed on Qt's global thread
// pool in the order the pieces came, so that whoever hands them over (a
// download on the GUI thread) does not wait for the hashing.
//
// Thread affinity: one owner thread calls every method; the hashing runs on
// pool threads, one piece after the other.
class DORV_EXPORT BackgroundChecksum
{
public:
    // `checksumType` as for ChecksumStream; any other leaves it invalid.
    explicit BackgroundChecksum(const QByteArray &checksumType);
    ~BackgroundChecksum();
    BackgroundChecksum(const BackgroundChecksum &) = delete;
    BackgroundChecksum &operator=(const BackgroundChecksum &) = delete;

    bool isValid() const;
    const QByteArray &checksumType() const;

    // Copies the bytes; they are hashed later.
    void addData(const char *data, qint64 size);
    // Waits until every byte given is hashed; the checksum as
    // ChecksumStream::result() gives it. Nothing may be added afterwards.
    QByteArray result();

private:
    struct State;
    void handOver();

    std::shared_ptr<State> d;
    QByteArray _block;
};

} // namespace VRN
