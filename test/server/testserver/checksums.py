"""Content checksums as the client names them: "TYPE:hexdigest"."""

import hashlib
import zlib

# Canonical type names, looked up without regard to letter case.
TYPES = ("SHA1", "MD5", "SHA256", "SHA3-256", "Adler32")
_BY_UPPER = {t.upper(): t for t in TYPES}


def canonical_type(name):
    """The canonical spelling of a checksum type, or None when unknown."""
    return _BY_UPPER.get((name or "").strip().upper())


class _Adler32:
    def __init__(self):
        self.value = 1

    def update(self, data):
        self.value = zlib.adler32(data, self.value)

    def hexdigest(self):
        return "%x" % self.value


def _new(kind):
    if kind == "SHA1":
        return hashlib.sha1()
    if kind == "MD5":
        return hashlib.md5()
    if kind == "SHA256":
        return hashlib.sha256()
    if kind == "SHA3-256":
        return hashlib.sha3_256()
    if kind == "Adler32":
        return _Adler32()
    raise ValueError(kind)


class MultiHasher:
    """Computes several checksum types over one stream of bytes."""

    def __init__(self, kinds):
        self._hashers = {}
        for kind in kinds:
            canon = canonical_type(kind)
            if canon and canon not in self._hashers:
                self._hashers[canon] = _new(canon)

    def update(self, data):
        for h in self._hashers.values():
            h.update(data)

    def digests(self):
        """Type name to hex digest."""
        return {k: h.hexdigest() for k, h in self._hashers.items()}


def parse_header(value):
    """Splits "TYPE:digest" into (canonical type, lower-case digest).

    Returns (None, None) for an empty value and raises ValueError for a
    malformed one; an unknown type comes back as (None, digest)."""
    value = (value or "").strip()
    if not value:
        return None, None
    if ":" not in value:
        raise ValueError("checksum header without type: %r" % value)
    kind, digest = value.split(":", 1)
    return canonical_type(kind), digest.strip().lower()


def format_list(digests, order=TYPES):
    """The stored checksum list: "SHA1:... MD5:..." in preference order."""
    return " ".join("%s:%s" % (k, digests[k]) for k in order if k in digests)


def parse_list(text):
    result = {}
    for entry in (text or "").split():
        kind, _, digest = entry.partition(":")
        canon = canonical_type(kind)
        if canon and digest:
            result[canon] = digest
    return result


def file_digests(path, kinds, block=1 << 20):
    hasher = MultiHasher(kinds)
    with open(path, "rb") as f:
        while True:
            data = f.read(block)
            if not data:
                break
            hasher.update(data)
    return hasher.digests()
