#pragma once

#include "quillmoorsynclib.h"

#include "result.h"

#include <QByteArray>

namespace VRN::Gzip {

// Whole-buffer gzip (RFC 1952) compression and decompression through zlib.
QUILLMOORSYNC_EXPORT Optional<QByteArray> compress(const QByteArray &data);
// Decompresses one gzip stream; trailing bytes after it are refused.
QUILLMOORSYNC_EXPORT Optional<QByteArray> decompress(const QByteArray &data);

}
