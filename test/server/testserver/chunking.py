"""Chunked uploads.

Newer scheme: an upload folder remote.php/dav/uploads/<user>/<id>/ made with
MKCOL, one PUT per chunk into it, PROPFIND to list what arrived, and a final
MOVE of "<id>/.file" to the file's real location, which assembles the chunks
in the order of their (numeric) names.

Older scheme: PUTs with "HF-Chunked: 1" to "<path>-chunking-<id>-<count>-<index>";
the PUT that completes the set assembles the file and is answered with the
file's ETag, the others without one.
"""

import hashlib
import json
import os
import re
import shutil
import time
from urllib.parse import quote

from . import DAV_NS, checksums, davxml
from .dav import XML_LIMIT, _unlink, parse_mtime, receive_body, validate_segments, verify_checksum_header
from .davxml import Raw
from .errors import BadRequest, Conflict, DavError, Forbidden, NotFound, PreconditionFailed
from .httpcore import SEND_BLOCK, Response
from .storage import join, parent_of

CHUNK_NAME_RE = re.compile(r"^(.+)-chunking-(\d+)-(\d+)-(\d+)$")
INFO_FILE = ".upload-info.json"


def assemble(parts, kinds, temp):
    """Concatenates the files `parts` into `temp`; returns (size, digests)."""
    hasher = checksums.MultiHasher(kinds)
    size = 0
    with open(temp, "wb") as out:
        for part in parts:
            with open(part, "rb") as f:
                while True:
                    data = f.read(SEND_BLOCK)
                    if not data:
                        break
                    hasher.update(data)
                    out.write(data)
                    size += len(data)
    return size, hasher.digests()


def _checksum_kind(header):
    try:
        return checksums.parse_header(header)[0]
    except ValueError:
        raise BadRequest("Invalid checksum header %r" % header)


def _int_header(request, name):
    value = request.header(name)
    if value is None or value == "":
        return None
    try:
        return int(value)
    except ValueError:
        raise BadRequest("Invalid %s header" % name)


class ChunkingNg:
    """remote.php/dav/uploads/<user>/..."""

    def __init__(self, app):
        self.app = app
        self.store = app.store

    def handle(self, request, user, segments):
        if user != request.user:
            raise Forbidden("Upload folders of other users are not accessible")
        path = validate_segments(segments)
        if len(segments) > 2:
            raise NotFound("Upload folders hold no sub-folders")
        method = request.method
        if method == "MKCOL":
            return self.mkcol(request, user, segments)
        if method == "PUT":
            return self.put(request, user, segments)
        if method == "PROPFIND":
            return self.propfind(request, user, segments)
        if method == "DELETE":
            return self.delete(user, segments)
        if method == "MOVE":
            return self.move(request, user, segments)
        if method == "OPTIONS":
            return Response(200, [("DAV", "1, 2, 3"), ("Allow", "OPTIONS, MKCOL, PUT, PROPFIND, DELETE, MOVE")])
        raise DavError(405, "%s is not allowed on upload folders (%s)" % (method, path))

    def folder(self, user, transfer):
        return os.path.join(self.store.uploads_root(user), transfer)

    def read_info(self, user, transfer):
        try:
            with open(os.path.join(self.folder(user, transfer), INFO_FILE), encoding="utf-8") as f:
                return json.load(f)
        except (OSError, ValueError):
            return {}

    def mkcol(self, request, user, segments):
        if len(segments) != 1:
            raise Conflict("Upload folders are created one level below the user's upload root")
        if request.body.present and request.body.read_all(XML_LIMIT):
            raise DavError(415, "The request body for the MKCOL request must be empty")
        total = _int_header(request, "HF-Total-Length")
        if total is not None:
            self.app.files.check_quota(user, total)
        folder = self.folder(user, segments[0])
        os.makedirs(self.store.uploads_root(user), exist_ok=True)
        try:
            os.mkdir(folder)
        except FileExistsError:
            raise DavError(405, "The resource you tried to create already exists")
        info = {"destination": request.header("Destination"), "total": total, "created": int(time.time())}
        with open(os.path.join(folder, INFO_FILE), "w", encoding="utf-8") as f:
            json.dump(info, f)
        return Response(201)

    def put(self, request, user, segments):
        if len(segments) != 2:
            raise Conflict("Chunks go into an upload folder")
        transfer, name = segments
        if name in (".file", INFO_FILE):
            raise BadRequest("Invalid chunk name %r" % name)
        folder = self.folder(user, transfer)
        if not os.path.isdir(folder):
            raise Conflict("Upload folder %s does not exist" % transfer)
        temp, size, _ = receive_body(self.app, request.body, [], "chunk")
        try:
            target = os.path.join(folder, name)
            existed = os.path.exists(target)
            if not os.path.isdir(folder):
                raise Conflict("Upload folder %s was removed" % transfer)
            os.replace(temp, target)
        finally:
            _unlink(temp)
        return Response(204 if existed else 201, [("ETag", '"%s"' % self._etag(target))])

    @staticmethod
    def _etag(path):
        st = os.stat(path)
        return hashlib.sha1(("%d-%d" % (st.st_mtime_ns, st.st_size)).encode()).hexdigest()[:16]

    def _href(self, user, segments, is_dir):
        text = "%s/remote.php/dav/uploads/%s/%s" % (self.app.prefix(), user, "/".join(segments))
        if is_dir and not text.endswith("/"):
            text += "/"
        return quote(text, safe="/")

    def _entry_props(self, path, is_dir):
        st = os.stat(path)
        props = [(DAV_NS, "resourcetype", Raw("<d:collection/>") if is_dir else ""),
                 (DAV_NS, "getlastmodified", davxml.http_date(int(st.st_mtime))),
                 (DAV_NS, "getetag", '"%s"' % self._etag(path))]
        if not is_dir:
            props.append((DAV_NS, "getcontentlength", str(st.st_size)))
        return props

    def propfind(self, request, user, segments):
        request.body.read_all(XML_LIMIT)
        depth = (request.header("Depth") or "1").strip()
        root = self.store.uploads_root(user)
        os.makedirs(root, exist_ok=True)
        path = os.path.join(root, *segments)
        if not os.path.exists(path):
            raise NotFound("Upload %s does not exist" % "/".join(segments))
        ms = davxml.Multistatus()
        is_dir = os.path.isdir(path)
        ms.add(self._href(user, segments, is_dir), {200: self._entry_props(path, is_dir)})
        if is_dir and depth != "0":
            for name in sorted(os.listdir(path)):
                if name == INFO_FILE:
                    continue
                child = os.path.join(path, name)
                child_dir = os.path.isdir(child)
                ms.add(self._href(user, segments + [name], child_dir), {200: self._entry_props(child, child_dir)})
        return Response(207, [("Content-Type", davxml.XML_CONTENT_TYPE)], ms.body())

    def delete(self, user, segments):
        if not segments:
            raise Forbidden("The upload root cannot be deleted")
        path = os.path.join(self.store.uploads_root(user), *segments)
        if os.path.isdir(path):
            shutil.rmtree(path, ignore_errors=True)
        elif os.path.exists(path) and segments[-1] != INFO_FILE:
            os.unlink(path)
        else:
            raise NotFound("%s does not exist" % "/".join(segments))
        return Response(204)

    def move(self, request, user, segments):
        if len(segments) != 2 or segments[1] != ".file":
            raise Forbidden("Only the virtual file .file of an upload folder can be moved")
        transfer = segments[0]
        folder = self.folder(user, transfer)
        if not os.path.isdir(folder):
            raise NotFound("Upload folder %s does not exist" % transfer)
        files = self.app.files
        dest = files.destination(request, user)
        if not dest:
            raise Forbidden("The root folder cannot be replaced")
        overwrite = files.overwrite(request)
        info = self.read_info(user, transfer)
        total = _int_header(request, "HF-Total-Length")
        if total is None:
            total = info.get("total")
        with self.store.lock:
            node, _ = files._prepare_write(request, user, dest)
            if node is not None and not overwrite:
                raise PreconditionFailed("The destination exists and Overwrite is F")
        names = [n for n in os.listdir(folder) if n != INFO_FILE]
        names.sort(key=lambda n: (0, int(n), n) if n.isdigit() else (1, 0, n))
        client_sum = request.header("HF-Checksum")
        kinds = self.store.checksum_types + [_checksum_kind(client_sum)]
        temp = self.store.temp_path("assemble")
        try:
            size, digests = assemble([os.path.join(folder, n) for n in names], kinds, temp)
            if total is not None and total != size:
                raise BadRequest("Chunks on server do not sum up to %d but to %d bytes" % (total, size))
            verify_checksum_header(client_sum, digests)
            mtime = parse_mtime(request.header("X-HF-Mtime"))
            response = files.commit_upload(request, user, dest, temp, mtime, digests)
        finally:
            _unlink(temp)
        shutil.rmtree(folder, ignore_errors=True)
        return response


class ChunkingV1:
    """PUT <path>-chunking-<id>-<count>-<index> with "HF-Chunked: 1"."""

    def __init__(self, app):
        self.app = app
        self.store = app.store

    def put_chunk(self, request, user, path):
        name = path.rsplit("/", 1)[-1]
        m = CHUNK_NAME_RE.match(name)
        if not m:
            raise BadRequest("Chunked upload without a chunk name: %s" % name)
        base, transfer, count, index = m.group(1), m.group(2), int(m.group(3)), int(m.group(4))
        if count < 1 or index >= count:
            raise BadRequest("Invalid chunk index %d of %d" % (index, count))
        target = join(parent_of(path), base)
        files = self.app.files
        with self.store.lock:
            node, _ = files._prepare_write(request, user, target)
        total = _int_header(request, "HF-Total-Length")
        if total is not None:
            files.check_quota(user, total, node.size if node is not None else 0)
        key = hashlib.sha1(("%s\0%s" % (user, target)).encode()).hexdigest()[:12]
        folder = os.path.join(self.store.chunks_v1_root(user), "%s-%d-%s" % (transfer, count, key))
        os.makedirs(folder, exist_ok=True)
        temp, _, _ = receive_body(self.app, request.body, [], "chunk")
        try:
            os.replace(temp, os.path.join(folder, "%06d" % index))
        finally:
            _unlink(temp)
        client_sum = request.header("HF-Checksum")
        if client_sum:
            with open(os.path.join(folder, "checksum"), "w", encoding="utf-8") as f:
                f.write(client_sum)
        with self.store.lock:
            present = {n for n in os.listdir(folder) if n.isdigit()}
            if len(present) < count or not all("%06d" % i in present for i in range(count)):
                return Response(201)
            claimed = folder + ".assembling-" + os.urandom(4).hex()
            os.rename(folder, claimed)
        try:
            try:
                with open(os.path.join(claimed, "checksum"), encoding="utf-8") as f:
                    client_sum = f.read()
            except OSError:
                client_sum = None
            kinds = self.store.checksum_types + [_checksum_kind(client_sum)]
            temp = self.store.temp_path("assemble")
            try:
                size, digests = assemble([os.path.join(claimed, "%06d" % i) for i in range(count)], kinds, temp)
                if total is not None and total != size:
                    raise BadRequest("Chunks sum up to %d bytes, expected %d" % (size, total))
                verify_checksum_header(client_sum, digests)
                mtime = parse_mtime(request.header("X-HF-Mtime"))
                return files.commit_upload(request, user, target, temp, mtime, digests)
            finally:
                _unlink(temp)
        finally:
            shutil.rmtree(claimed, ignore_errors=True)
