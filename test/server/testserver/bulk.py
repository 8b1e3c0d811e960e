"""Bulk upload: POST remote.php/dav/bulk with a multipart/related body.

Every part carries one whole file and its own headers ("X-File-Path",
"X-File-Mtime", "Content-Length", "HF-Checksum", optionally "X-File-MD5" and
"If-Match"). Parts are streamed to disk one after the other. The reply is a
JSON object keyed by each part's "X-File-Path".
"""

import json
import re
from email.message import Message

from . import checksums
from .dav import _unlink, parse_mtime, verify_checksum_header
from .errors import BadRequest, DavError, IncompleteBody, NotFound
from .httpcore import SEND_BLOCK, Response

MAX_HEADER_LINE = 64 * 1024


class _Stream:
    """Line and block reads over a request body."""

    def __init__(self, reader):
        self._reader = reader
        self._buffer = b""

    def _fill(self):
        data = self._reader.read(64 * 1024)
        if not data:
            return False
        self._buffer += data
        return True

    def readline(self):
        while b"\n" not in self._buffer:
            if len(self._buffer) > MAX_HEADER_LINE:
                raise BadRequest("Line too long in multipart body")
            if not self._fill():
                line, self._buffer = self._buffer, b""
                return line
        line, _, self._buffer = self._buffer.partition(b"\n")
        return line + b"\n"

    def read(self, size):
        if not self._buffer:
            self._fill()
        data, self._buffer = self._buffer[:size], self._buffer[size:]
        return data


class _PartRequest:
    """The headers of one part, shaped like a request for the write checks."""

    method = "PUT"

    def __init__(self, user, headers):
        self.user = user
        self._headers = headers

    def header(self, name, default=None):
        value = self._headers.get(name)
        return default if value is None else value


class BulkUpload:
    def __init__(self, app):
        self.app = app
        self.store = app.store

    def handle(self, request):
        if request.method != "POST":
            raise DavError(405, "Only POST is allowed on the bulk endpoint")
        if not self.app.features().bulk_upload:
            raise NotFound("Bulk upload is not enabled")
        content_type = request.header("Content-Type") or ""
        m = re.search(r'boundary="?([^";]+)"?', content_type)
        if not content_type.lower().startswith("multipart/") or not m:
            raise BadRequest("The bulk upload needs a multipart body with a boundary")
        boundary = b"--" + m.group(1).encode("latin-1")
        stream = _Stream(request.body)
        results = {}
        # Skip the preamble up to the first delimiter.
        while True:
            line = stream.readline()
            if not line:
                raise BadRequest("Multipart body without parts")
            if line.rstrip(b"\r\n") == boundary:
                break
            if line.rstrip(b"\r\n") == boundary + b"--":
                return self._reply(results)
        while True:
            headers = self._read_headers(stream)
            path_header = headers.get("X-File-Path")
            length = headers.get("Content-Length")
            if path_header is None or length is None:
                raise BadRequest("Every part needs X-File-Path and Content-Length")
            try:
                length = int(length)
            except ValueError:
                raise BadRequest("Invalid Content-Length in a part")
            results[path_header] = self._store_part(request.user, headers, path_header, stream, length)
            line = stream.readline()
            if line in (b"\r\n", b"\n"):
                line = stream.readline()
            end = line.rstrip(b"\r\n")
            if end == boundary + b"--":
                break
            if end != boundary:
                raise BadRequest("Part body longer than its Content-Length")
        return self._reply(results)

    def _reply(self, results):
        body = json.dumps(results, separators=(",", ":")).encode("utf-8")
        return Response(200, [("Content-Type", "application/json; charset=utf-8")], body)

    def _read_headers(self, stream):
        headers = Message()
        while True:
            line = stream.readline()
            if not line:
                raise IncompleteBody()
            line = line.rstrip(b"\r\n")
            if not line:
                return headers
            name, sep, value = line.decode("utf-8", "replace").partition(":")
            if not sep:
                raise BadRequest("Malformed part header")
            headers[name.strip()] = value.strip()

    def _receive(self, stream, length, kinds):
        hasher = checksums.MultiHasher(kinds)
        temp = self.store.temp_path("bulk")
        left = length
        with open(temp, "wb") as f:
            while left > 0:
                data = stream.read(min(SEND_BLOCK, left))
                if not data:
                    _unlink(temp)
                    raise IncompleteBody()
                hasher.update(data)
                f.write(data)
                left -= len(data)
        return temp, hasher.digests()

    def _store_part(self, user, headers, path_header, stream, length):
        files = self.app.files
        client_sum = headers.get("HF-Checksum")
        try:
            kind = checksums.parse_header(client_sum)[0]
        except ValueError:
            kind = None
        kinds = self.store.checksum_types + [kind, "MD5"]
        temp, digests = self._receive(stream, length, kinds)
        try:
            segments = [s for s in path_header.split("/") if s]
            for seg in segments:
                if seg in (".", "..") or "\0" in seg:
                    raise BadRequest("Invalid path %r" % path_header)
            path = "/".join(segments)
            if not path:
                raise BadRequest("X-File-Path names no file")
            verify_checksum_header(client_sum, digests)
            md5 = headers.get("X-File-MD5")
            if md5 and md5.strip().lower() != digests.get("MD5"):
                raise BadRequest("The computed MD5 does not match X-File-MD5")
            mtime = parse_mtime(headers.get("X-File-Mtime"))
            part_request = _PartRequest(user, headers)
            with self.store.lock:
                node, _ = files._prepare_write(part_request, user, path)
                files.check_quota(user, length, node.size if node is not None else 0)
                stored_digests = {k: v for k, v in digests.items() if k in self.store.checksum_types or k == kind}
                stored, _ = self.store.store_file(user, path, temp, mtime=mtime,
                                                  sums=checksums.format_list(stored_digests))
            file_id = files.file_id(stored)
            result = {
                "error": False,
                "etag": '"%s"' % stored.etag,
                "fileid": file_id,
                "HF-FileID": file_id,
                "permissions": stored.effective_permissions(),
            }
            if mtime is not None:
                result["X-HF-MTime"] = "accepted"
            return result
        except DavError as e:
            return {"error": True, "message": e.message}
        finally:
            _unlink(temp)
