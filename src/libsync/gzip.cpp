#include "gzip.h"

#include <zlib.h>

namespace VRN::Gzip {

namespace {
    constexpr int gzipWindowBits = 15 + 16;
    constexpr qsizetype pieceSize = 64 * 1024;
}

Optional<QByteArray> compress(const QByteArray &data)
{
    z_stream stream{};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, gzipWindowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        return {};
    }
    QByteArray result;
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = static_cast<uInt>(data.size());
    int status = Z_OK;
    while (status == Z_OK) {
        const auto used = result.size();
        result.resize(used + pieceSize);
        stream.next_out = reinterpret_cast<Bytef *>(result.data() + used);
        stream.avail_out = static_cast<uInt>(pieceSize);
        status = deflate(&stream, Z_FINISH);
        result.resize(used + pieceSize - stream.avail_out);
    }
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
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = static_cast<uInt>(data.size());
    int status = Z_OK;
    while (status == Z_OK) {
        const auto used = result.size();
        result.resize(used + pieceSize);
        stream.next_out = reinterpret_cast<Bytef *>(result.data() + used);
        stream.avail_out = static_cast<uInt>(pieceSize);
        status = inflate(&stream, Z_NO_FLUSH);
        result.resize(used + pieceSize - stream.avail_out);
        if (status == Z_BUF_ERROR && stream.avail_in == 0) {
            break; // truncated input
        }
    }
    const bool complete = status == Z_STREAM_END && stream.avail_in == 0;
    inflateEnd(&stream);
    if (!complete) {
        return {};
    }
    return result;
}

}
