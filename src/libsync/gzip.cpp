/*
 * Compresses and decompresses whole buffers in the gzip format with zlib. Both directions set up a
 * stream, run it through the shared pump() loop with their own step function, release the stream
 * and return an empty Optional unless zlib reached the end of the stream.
 */
#include "gzip.h"

#include <zlib.h>

namespace VRN::Gzip {

namespace {
    // 15 is zlib's largest window, 32 KiB; the added 16 selects the gzip header and trailer
    // instead of zlib's own.
    constexpr int gzipWindowBits = 15 + 16;
    constexpr qsizetype pieceSize = 64 * 1024;

    // Feeds data to the stream and collects its output in pieces until
    // step stops answering Z_OK; returns the last answer.
    template <typename StepFunction>
    int pump(z_stream &stream, const QByteArray &data, QByteArray &result, StepFunction step)
    {
        stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
        stream.avail_in = static_cast<uInt>(data.size());
        int status = Z_OK;
        // Output of 100000 bytes takes two rounds: the first fills 65536, the second uses 34464
        // and trims the rest. Truncated input ends the loop too, as zlib answers Z_BUF_ERROR once
        // it can make no progress.
        while (status == Z_OK) {
            const auto used = result.size();
            result.resize(used + pieceSize);
            stream.next_out = reinterpret_cast<Bytef *>(result.data() + used);
            stream.avail_out = static_cast<uInt>(pieceSize);
            status = step(&stream);
            result.resize(used + pieceSize - stream.avail_out);
        }
        return status;
    }
}

Optional<QByteArray> compress(const QByteArray &data)
{
    z_stream stream{};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, gzipWindowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        return {};
    }
    QByteArray result;
    const int status = pump(stream, data, result, [](z_stream *s) { return deflate(s, Z_FINISH); });
    deflateEnd(&stream);
    if (status != Z_STREAM_END) {
        return {};
    }
    return result;
}

Optional<QByteArray> decompress(const QByteArray &data)
{
    z_stream stream{};
    if (inflateInit2(&stream, gzipWindowBits) != Z_OK) {
        return {};
    }
    QByteArray result;
    const int status = pump(stream, data, result, [](z_stream *s) { return inflate(s, Z_NO_FLUSH); });
    const bool complete = status == Z_STREAM_END && stream.avail_in == 0;
    inflateEnd(&stream);
    if (!complete) {
        return {};
    }
    return result;
}

}
