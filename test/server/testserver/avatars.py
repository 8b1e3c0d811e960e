"""User avatars: a square PNG in one colour per user, in the asked size."""

import hashlib
import struct
import zlib

from .errors import DavError
from .httpcore import Response

MAX_SIZE = 1024


def _chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def png(size, rgb):
    """An RGB PNG of `size` x `size` pixels filled with `rgb`."""
    row = b"\x00" + bytes(rgb) * size
    header = struct.pack(">IIBBBBB", size, size, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + _chunk(b"IHDR", header) + _chunk(b"IDAT", zlib.compress(row * size))
            + _chunk(b"IEND", b""))


def avatar_response(users, user, size_text, suffix=""):
    """The avatar of `user`; `size_text` is the size, followed by `suffix`."""
    if suffix:
        if not size_text.endswith(suffix):
            raise DavError(404, "Not found")
        size_text = size_text[:-len(suffix)]
    if users.get(user) is None or not size_text.isdigit() or not 0 < int(size_text) <= MAX_SIZE:
        raise DavError(404, "Not found")
    colour = hashlib.sha1(user.encode("utf-8")).digest()[:3]
    return Response(200, [("Content-Type", "image/png")], png(int(size_text), colour))
