"""WebDAV on a user's files: remote.php/dav/files/<user>/..."""

import mimetypes
import os
import re
import time
import uuid
from urllib.parse import quote, unquote, urlsplit

from . import BM_NS, DAV_NS, HF_NS, checksums, davxml, locks, OCS_NS
from .davxml import Raw
from .errors import (BadRequest, Conflict, DavError, Forbidden, IncompleteBody, InsufficientStorage, NotFound,
                     PreconditionFailed)
from .httpcore import Response
from .storage import Lock, join, parent_of
from .storage import is_below

XML_LIMIT = 4 << 20
RANGE_RE = re.compile(r"^bytes=(\d*)-(\d*)$")
USER_LOCK_TIMEOUT = 1800
DAV_LOCK_TIMEOUT = 1800
MAX_LOCK_TIMEOUT = 86400

# DAV: properties that PROPPATCH may not change.
PROTECTED = {
    (DAV_NS, n) for n in ("getetag", "getcontentlength", "getlastmodified", "resourcetype", "lockdiscovery",
                          "supportedlock", "getcontenttype", "quota-available-bytes", "quota-used-bytes",
                          "creationdate")
}


def validate_segments(segments):
    for seg in segments:
        if seg in (".", "..") or "/" in seg or "\0" in seg:
            raise BadRequest("Invalid path segment %r" % seg)
    return "/".join(segments)


def receive_body(app, reader, kinds, hint="body"):
    """Streams the request body into a temporary file of the data folder.
    Returns (temp path, size, {type: digest})."""
    hasher = checksums.MultiHasher(kinds)
    temp = app.store.temp_path(hint)
    size = 0
    try:
        with open(temp, "wb") as f:
            while True:
                data = reader.read()
                if not data:
                    break
                hasher.update(data)
                f.write(data)
                size += len(data)
    except BaseException:
        _unlink(temp)
        raise
    return temp, size, hasher.digests()


def _unlink(path):
    try:
        os.unlink(path)
    except OSError:
        pass


def verify_checksum_header(value, digests):
    """Raises BadRequest when the client's "TYPE:digest" does not match."""
    try:
        kind, digest = checksums.parse_header(value)
    except ValueError:
        raise BadRequest("Invalid checksum header %r" % value)
    if kind and digest and digests.get(kind) != digest:
        raise BadRequest("The computed checksum does not match the one received from the client.")


def parse_mtime(value):
    if value is None or value == "":
        return None
    try:
        mtime = int(float(value))
    except ValueError:
        raise BadRequest("X-HF-Mtime header must be an integer (unix timestamp).")
    if mtime <= 0:
        return None
    return mtime


class ListingLookups:
    """What the properties of the items one PROPFIND lists need from the
    store, read once for all of them when first asked for: the user's locks,
    the sizes of the folders listed, the items' dead properties, the quota."""

    def __init__(self, dav, user, path, nodes, nested=False):
        self._dav = dav
        self._user = user
        self._path = path
        self._nodes = nodes
        self._nested = nested  # the listing goes deeper than the folder's children
        self._locks = self._sizes = self._props = self._quota = None

    def locks_on(self, path):
        if self._locks is None:
            self._locks = self._dav.store.user_locks(self._user)
        return [lock for lock in self._locks if lock.covers(path)]

    def folder_size(self, path):
        listed = path == self._path or (is_below(path, self._path) and
                                        (self._nested or parent_of(path) == self._path))
        if not listed:
            return self._dav.store.folder_size(self._user, path)
        if self._sizes is None:
            self._sizes = self._dav.store.folder_sizes(self._user, self._path, self._nested)
        return self._sizes.get(path, 0)

    def props(self, fileid):
        if self._props is None:
            self._props = self._dav.store.props_of(n.fileid for n in self._nodes)
        return self._props.get(fileid, {})

    def quota_available(self):
        if self._quota is None:
            self._quota = self._dav.quota_available(self._user)
        return self._quota


class FilesDav:
    """The WebDAV methods on one user's tree."""

    def __init__(self, app):
        self.app = app
        self.store = app.store

    # ------------------------------------------------------------ utilities

    def href(self, base, path, is_dir):
        text = base + "/" + path if path else base + "/"
        if is_dir and path:
            text += "/"
        return quote(text, safe="/")

    def file_id(self, node):
        return "%08d%s" % (node.fileid, self.app.config.instance_id)

    def quota_available(self, user):
        account = self.app.users.get(user)
        if account is None or account.quota is None:
            return -3
        return max(0, account.quota - self.store.used_bytes(user))

    def check_quota(self, user, new_bytes, replaced_bytes=0):
        account = self.app.users.get(user)
        if account is None or account.quota is None:
            return
        if self.store.used_bytes(user) - replaced_bytes + new_bytes > account.quota:
            raise InsufficientStorage("Insufficient space in %s, %d required" % (user, new_bytes))

    def node_headers(self, node):
        quoted = '"%s"' % node.etag
        return [("ETag", quoted), ("HF-ETag", quoted), ("HF-FileId", self.file_id(node))]

    def resolve_url(self, url):
        """(user, path) of an absolute URL or path into a files tree, else None."""
        split = urlsplit(url)
        raw = [s for s in split.path.split("/") if s]
        try:
            segments = [unquote(s, errors="strict") for s in raw]
        except UnicodeDecodeError:
            return None
        prefix = [s for s in self.app.config.url_prefix.split("/") if s]
        if segments[:len(prefix)] != prefix:
            return None
        segments = segments[len(prefix):]
        if segments[:3] == ["remote.php", "dav", "files"] and len(segments) >= 4:
            return segments[3], validate_segments(segments[4:])
        if segments[:2] == ["remote.php", "webdav"]:
            return None, validate_segments(segments[2:])
        return None

    def preconditions(self, request, user, node):
        def resolve(resource):
            target = self.resolve_url(resource)
            if target is None:
                return None
            return self.store.node(target[0] or user, target[1])

        def token_valid(token):
            lock = self.store.lock_by_token(token)
            return lock is not None and lock.user == user

        pre = locks.Preconditions(request.header("If"), node, resolve, token_valid)
        pre.check()
        return pre

    def check_writable(self, request, user, path, tokens, subtree=False):
        found = self.store.locks_on(user, path)
        if subtree:
            found += self.store.locks_below(user, path)
        lock = locks.blocking_lock(found, request.user, tokens)
        if lock is not None:
            locks.raise_locked(lock, lambda l: self.lock_prop_document(l, self.store.node(user, l.path)))

    def check_permission(self, node, letter):
        if node is not None and letter not in node.effective_permissions():
            raise Forbidden("Missing permission %s on %s" % (letter, node.path or "/"))

    # ------------------------------------------------------------- dispatch

    def handle(self, request, user, path, base):
        method = request.method
        handler = getattr(self, "do_" + method.lower(), None)
        if handler is None:
            raise DavError(501, "Method %s is not implemented" % method)
        return handler(request, user, path, base)

    # ------------------------------------------------------------ OPTIONS

    def do_options(self, request, user, path, base):
        return Response(200, [
            ("DAV", "1, 2, 3"),
            ("MS-Author-Via", "DAV"),
            ("Allow", "OPTIONS, GET, HEAD, DELETE, PROPFIND, PUT, PROPPATCH, COPY, MOVE, MKCOL, LOCK, UNLOCK, PATCH"),
            ("Accept-Ranges", "bytes"),
        ])

    # ----------------------------------------------------------- PROPFIND

    def live_property(self, user, node, ns, name, lookups=None):
        """The value of a live property, or NotImplemented when the item has
        none (reported as 404)."""
        missing = NotImplemented
        if lookups is None:
            lookups = ListingLookups(self, user, node.path, [node])
        if ns == DAV_NS:
            if name == "resourcetype":
                return Raw("<d:collection/>") if node.is_dir else ""
            if name == "getlastmodified":
                return davxml.http_date(node.mtime)
            if name == "getcontentlength":
                return missing if node.is_dir else str(node.size)
            if name == "getetag":
                return '"%s"' % node.etag
            if name == "getcontenttype":
                return "httpd/unix-directory" if node.is_dir else self.content_type(node.path)
            if name == "quota-used-bytes":
                return str(lookups.folder_size(node.path)) if node.is_dir else missing
            if name == "quota-available-bytes":
                return str(lookups.quota_available()) if node.is_dir else missing
            if name == "creationdate":
                return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(node.upload_time or node.mtime))
            if name == "displayname":
                return node.name or user
            if name == "lockdiscovery":
                return Raw("".join(self.activelock_xml(l) for l in lookups.locks_on(node.path)
                                   if l.kind == "dav"))
            if name == "supportedlock":
                return Raw("<d:lockentry><d:lockscope><d:exclusive/></d:lockscope><d:locktype><d:write/>"
                           "</d:locktype></d:lockentry><d:lockentry><d:lockscope><d:shared/></d:lockscope>"
                           "<d:locktype><d:write/></d:locktype></d:lockentry>")
            return missing
        if ns == HF_NS:
            if name == "id":
                return self.file_id(node)
            if name == "fileid":
                return str(node.fileid)
            if name == "permissions":
                return node.effective_permissions()
            if name == "size":
                return str(lookups.folder_size(node.path) if node.is_dir else node.size)
            if name == "checksums":
                if node.is_dir or not node.checksums:
                    return missing
                return Raw("<hf:checksum>%s</hf:checksum>" % davxml.escape(node.checksums))
            if name == "data-fingerprint":
                return self.app.runtime.data_fingerprint
            if name == "share-types":
                return Raw("".join("<hf:share-type>%s</hf:share-type>" % davxml.escape(t)
                                   for t in node.share_types.split(",") if t))
            if name in ("downloadURL", "dDC"):
                return ""
            if name == "privatelink":
                return "%s/index.php/f/%d" % (self.app.base_url(), node.fileid)
            if name == "owner-id":
                return user
            if name == "owner-display-name":
                account = self.app.users.get(user)
                return account.display_name if account else user
            if name == "favorite":
                return "0"
            return missing
        if ns == BM_NS:
            if name == "is-encrypted":
                return "1" if node.encrypted else "0"
            if name == "metadata-files-live-photo":
                return node.live_photo if node.live_photo else missing
            if name == "share-attributes":
                return "[]"
            if name == "is-mount-root":
                return "true" if node.mount_root else "false"
            if name == "has-preview":
                return "false"
            if name == "upload_time":
                return str(node.upload_time)
            if name == "creation_time":
                return "0"
            if name == "note":
                return ""
            if name.startswith("lock"):
                return self.user_lock_property(node, name, lookups)
            return missing
        if ns == OCS_NS and name == "share-permissions":
            return str(self.share_permissions(node))
        return missing

    @staticmethod
    def share_permissions(node):
        """What the user may grant on the item: read 1, update 2, create 4,
        delete 8, share 16, from its permission letters."""
        letters = node.effective_permissions()
        value = 1
        if any(c in letters for c in "WNV"):
            value |= 2
        if node.is_dir and any(c in letters for c in "CK"):
            value |= 4
        if "D" in letters:
            value |= 8
        if "R" in letters:
            value |= 16
        return value

    def user_lock_property(self, node, name, lookups):
        lock = next((l for l in lookups.locks_on(node.path) if l.kind == "user" and l.path == node.path), None)
        if name == "lock":
            return "1" if lock else "0"
        if lock is None:
            return NotImplemented
        values = {
            "lock-owner": lock.owner,
            "lock-owner-displayname": lock.owner_displayname,
            "lock-owner-type": str(lock.owner_type),
            "lock-owner-editor": lock.editor,
            "lock-time": str(lock.created),
            "lock-timeout": str(lock.timeout),
            "lock-token": lock.token,
        }
        return values.get(name, NotImplemented)

    ALLPROP = [(DAV_NS, "resourcetype"), (DAV_NS, "getlastmodified"), (DAV_NS, "getcontentlength"),
               (DAV_NS, "getetag"), (DAV_NS, "getcontenttype"), (DAV_NS, "creationdate"),
               (DAV_NS, "displayname"), (DAV_NS, "lockdiscovery"), (DAV_NS, "supportedlock")]

    def content_type(self, path):
        return mimetypes.guess_type(path)[0] or "application/octet-stream"

    def parse_propfind(self, body):
        root = davxml.parse(body)
        if root is None:
            return "allprop", []
        if davxml.split_tag(root.tag) != (DAV_NS, "propfind"):
            raise BadRequest("The root element must be DAV:propfind")
        mode, names, include = None, [], []
        for child in root:
            tag = davxml.split_tag(child.tag)
            if tag == (DAV_NS, "prop"):
                mode = "prop"
                names = [davxml.split_tag(p.tag) for p in child]
            elif tag == (DAV_NS, "allprop"):
                mode = "allprop"
            elif tag == (DAV_NS, "propname"):
                mode = "propname"
            elif tag == (DAV_NS, "include"):
                include = [davxml.split_tag(p.tag) for p in child]
        if mode is None:
            raise BadRequest("PROPFIND body names no properties")
        return mode, (names if mode == "prop" else include)

    def propstats(self, user, node, mode, names, lookups):
        found, missing = [], []
        dead = lookups.props(node.fileid)
        if mode == "propname":
            for ns, name in self.ALLPROP:
                if self.live_property(user, node, ns, name, lookups) is not NotImplemented:
                    found.append((ns, name, None))
            found.extend((ns, name, None) for ns, name in dead)
            return {200: found}
        if mode == "allprop":
            names = self.ALLPROP + [n for n in names if n not in self.ALLPROP] + [k for k in dead]
        seen = set()
        for ns, name in names:
            if (ns, name) in seen:
                continue
            seen.add((ns, name))
            if (ns, name) in dead:
                found.append((ns, name, Raw(dead[(ns, name)])))
                continue
            value = self.live_property(user, node, ns, name, lookups)
            if value is NotImplemented:
                if mode != "allprop":
                    missing.append((ns, name, None))
            else:
                found.append((ns, name, value))
        return {200: found, 404: missing}

    def do_propfind(self, request, user, path, base):
        depth = (request.header("Depth") or "infinity").strip().lower()
        if depth not in ("0", "1", "infinity"):
            raise BadRequest("Invalid Depth header %r" % depth)
        mode, names = self.parse_propfind(request.body.read_all(XML_LIMIT))
        node = self.store.node(user, path)
        if node is None:
            raise NotFound("File with name %s could not be located" % (path or "/"))
        nodes = [node]
        if node.is_dir and depth == "1":
            nodes += self.store.children(user, path)
        elif node.is_dir and depth == "infinity":
            self.store.rescan(user)
            nodes = self.store.subtree(user, path)
        lookups = ListingLookups(self, user, path, nodes, nested=depth == "infinity")
        ms = davxml.Multistatus()
        for n in nodes:
            ms.add(self.href(base, n.path, n.is_dir), self.propstats(user, n, mode, names, lookups))
        return Response(207, [("Content-Type", davxml.XML_CONTENT_TYPE), ("Vary", "Brief,Prefer"),
                              ("DAV", "1, 2, 3")], ms.body())

    # ---------------------------------------------------------- PROPPATCH

    def do_proppatch(self, request, user, path, base):
        root = davxml.parse(request.body.read_all(XML_LIMIT))
        if root is None or davxml.split_tag(root.tag) != (DAV_NS, "propertyupdate"):
            raise BadRequest("The root element must be DAV:propertyupdate")
        with self.store.lock:
            node = self.store.node(user, path)
            if node is None:
                raise NotFound("File with name %s could not be located" % (path or "/"))
            pre = self.preconditions(request, user, node)
            self.check_writable(request, user, path, pre.submitted_tokens)
            operations = []
            for action in root:
                kind = davxml.split_tag(action.tag)
                if kind not in ((DAV_NS, "set"), (DAV_NS, "remove")):
                    continue
                for prop in action:
                    if davxml.split_tag(prop.tag) != (DAV_NS, "prop"):
                        continue
                    for item in prop:
                        ns, name = davxml.split_tag(item.tag)
                        value = davxml.element_text(item) if kind[1] == "set" else None
                        operations.append((ns, name, value))
            results = {}
            for ns, name, value in operations:
                if (ns, name) == (DAV_NS, "lastmodified") and value is not None:
                    results[(ns, name)] = 200 if self._valid_mtime(value) else 409
                elif (ns, name) in PROTECTED or (ns in (HF_NS, BM_NS) and
                                                 self.live_property(user, node, ns, name) is not NotImplemented
                                                 and name not in ("favorite",)):
                    results[(ns, name)] = 403
                else:
                    results[(ns, name)] = 200
            failed = any(code != 200 for code in results.values())
            if not failed:
                for ns, name, value in operations:
                    if (ns, name) == (DAV_NS, "lastmodified"):
                        self.store.set_mtime(user, path, self._valid_mtime(value))
                    else:
                        self.store.set_prop(node.fileid, ns, name, value)
            stats = {}
            for (ns, name), code in results.items():
                if failed and code == 200:
                    code = 424
                stats.setdefault(code, []).append((ns, name, None))
        ms = davxml.Multistatus()
        ms.add(self.href(base, path, node.is_dir), stats)
        return Response(207, [("Content-Type", davxml.XML_CONTENT_TYPE)], ms.body())

    @staticmethod
    def _valid_mtime(value):
        from email.utils import parsedate_to_datetime
        text = (value or "").strip()
        try:
            return int(float(text))
        except ValueError:
            pass
        try:
            return int(parsedate_to_datetime(text).timestamp())
        except (TypeError, ValueError):
            return None

    # -------------------------------------------------------------- MKCOL

    def do_mkcol(self, request, user, path, base):
        if request.body.present:
            body = request.body.read_all(XML_LIMIT)
            if body:
                raise DavError(415, "The request body for the MKCOL request must be empty")
        with self.store.lock:
            if self.store.node(user, path) is not None:
                raise DavError(405, "The resource you tried to create already exists")
            parent = self.store.node(user, parent_of(path))
            if parent is None or not parent.is_dir:
                raise Conflict("Parent node does not exist")
            self.check_permission(parent, "K")
            pre = self.preconditions(request, user, None)
            self.check_writable(request, user, parent.path, pre.submitted_tokens)
            node = self.store.mkdir(user, path)
        return Response(201, self.node_headers(node))

    # ---------------------------------------------------------- GET, HEAD

    def do_head(self, request, user, path, base):
        return self.do_get(request, user, path, base)

    def do_get(self, request, user, path, base):
        with self.store.lock:
            node = self.store.node(user, path)
            if node is None:
                raise NotFound("File with name %s could not be located" % (path or "/"))
            status = locks.check_if_match(request, node)
            if status == 304:
                return Response(304, self.node_headers(node))
            headers = self.node_headers(node) + [("Last-Modified", davxml.http_date(node.mtime))]
            if node.is_dir:
                if request.method == "HEAD":
                    return Response(200, headers)
                raise DavError(405, "GET is not allowed on a folder")
            try:
                f = open(self.store.fs_path(user, path), "rb")
            except OSError:
                raise NotFound("File with name %s could not be located" % path)
        size = os.fstat(f.fileno()).st_size
        sums = checksums.parse_list(node.checksums)
        best = next((k for k in checksums.TYPES if k in sums), None)
        headers += [("Content-Type", self.content_type(path)), ("Accept-Ranges", "bytes")]
        if best:
            headers.append(("HF-Checksum", "%s:%s" % (best, sums[best])))
        rng = request.header("Range")
        if rng:
            m = RANGE_RE.match(rng.strip())
            if m and (m.group(1) or m.group(2)):
                if m.group(1):
                    start = int(m.group(1))
                    end = int(m.group(2)) if m.group(2) else size - 1
                else:
                    start = max(0, size - int(m.group(2)))
                    end = size - 1
                end = min(end, size - 1)
                if start >= size or start > end:
                    f.close()
                    raise DavError(416, "The start offset is beyond the end of the file",
                                   headers=[("Content-Range", "bytes */%d" % size)])
                headers.append(("Content-Range", "bytes %d-%d/%d" % (start, end, size)))
                return Response(206, headers, file=f, offset=start, length=end - start + 1)
        return Response(200, headers, file=f, offset=0, length=size)

    # ---------------------------------------------------------------- PUT

    def do_put(self, request, user, path, base):
        if not path:
            raise DavError(405, "PUT is not allowed on the root folder")
        if request.header("HF-Chunked") == "1":
            return self.app.chunking_v1.put_chunk(request, user, path)
        with self.store.lock:
            node, parent = self._prepare_write(request, user, path)
        expected = request.body.length
        total = request.header("HF-Total-Length")
        if total is not None:
            try:
                total = int(total)
            except ValueError:
                raise BadRequest("Invalid HF-Total-Length header")
        self.check_quota(user, expected if expected is not None else (total or 0),
                         node.size if node is not None else 0)
        mtime = parse_mtime(request.header("X-HF-Mtime"))
        client_sum = request.header("HF-Checksum")
        kinds = self.store.checksum_types + [self._checksum_kind(client_sum)]
        temp, size, digests = receive_body(self.app, request.body, kinds, "put")
        try:
            if total is not None and total != size:
                raise BadRequest("Expected filesize of %d bytes but read and wrote %d bytes. Could either be a "
                                 "network problem on the sending side or a problem writing to the storage on the "
                                 "server side." % (total, size))
            verify_checksum_header(client_sum, digests)
            return self.commit_upload(request, user, path, temp, mtime, digests)
        finally:
            _unlink(temp)

    @staticmethod
    def _checksum_kind(header):
        try:
            return checksums.parse_header(header)[0]
        except ValueError:
            return None

    def _prepare_write(self, request, user, path):
        """Checks done before a body is received (and again before the file
        is stored): parent, type, preconditions, locks. Returns (node, parent)."""
        parent = self.store.node(user, parent_of(path))
        if parent is None or not parent.is_dir:
            raise Conflict("Parent node does not exist")
        node = self.store.node(user, path)
        if node is not None and node.is_dir:
            raise DavError(405, "A folder exists with the name %s" % path)
        if node is None:
            self.check_permission(parent, "C")
        else:
            self.check_permission(node, "W")
        locks.check_if_match(request, node)
        pre = self.preconditions(request, user, node)
        self.check_writable(request, user, path, pre.submitted_tokens)
        return node, parent

    def commit_upload(self, request, user, path, temp, mtime, digests, extra_headers=()):
        """Stores a received file at `path` and builds the upload reply."""
        with self.store.lock:
            node, _ = self._prepare_write(request, user, path)
            sums = checksums.format_list(digests)
            stored, created = self.store.store_file(user, path, temp, mtime=mtime, sums=sums)
        headers = self.node_headers(stored) + [("HF-FileID", self.file_id(stored))]
        headers = [h for h in headers if h[0] != "HF-FileId"]
        if mtime is not None:
            headers.append(("X-HF-MTime", "accepted"))
        headers.extend(extra_headers)
        return Response(201 if created else 204, headers)

    # ------------------------------------------------------------- DELETE

    def do_delete(self, request, user, path, base):
        if not path:
            raise Forbidden("The root folder cannot be deleted")
        with self.store.lock:
            node = self.store.node(user, path)
            if node is None:
                raise NotFound("File with name %s could not be located" % path)
            self.check_permission(node, "D")
            locks.check_if_match(request, node)
            pre = self.preconditions(request, user, node)
            self.check_writable(request, user, path, pre.submitted_tokens, subtree=True)
            self.store.delete(user, path)
        return Response(204)

    # --------------------------------------------------------- MOVE, COPY

    def destination(self, request, user):
        header = request.header("Destination")
        if not header:
            raise BadRequest("The Destination header was not supplied")
        target = self.resolve_url(header)
        if target is None:
            raise DavError(502, "The destination is not on this server")
        dest_user, dest_path = target
        if dest_user is None:
            dest_user = user
        if dest_user != user:
            raise Forbidden("The destination lies in another user's folder")
        return dest_path

    def overwrite(self, request):
        value = (request.header("Overwrite") or "T").strip().upper()
        if value not in ("T", "F"):
            raise BadRequest("The Overwrite header must be T or F")
        return value == "T"

    def do_move(self, request, user, path, base):
        return self._move_or_copy(request, user, path, move=True)

    def do_copy(self, request, user, path, base):
        return self._move_or_copy(request, user, path, move=False)

    def _move_or_copy(self, request, user, path, move):
        dest = self.destination(request, user)
        overwrite = self.overwrite(request)
        depth = (request.header("Depth") or "infinity").strip().lower()
        with self.store.lock:
            node = self.store.node(user, path)
            if node is None:
                raise NotFound("File with name %s could not be located" % (path or "/"))
            if move and not path:
                raise Forbidden("The root folder cannot be moved")
            if dest == path:
                raise Forbidden("Source and destination are the same")
            if is_below(dest, path):
                raise Conflict("A folder cannot be moved or copied into itself")
            parent = self.store.node(user, parent_of(dest))
            if parent is None or not parent.is_dir:
                raise Conflict("The destination's parent does not exist")
            existing = self.store.node(user, dest)
            if existing is not None and not overwrite:
                raise PreconditionFailed("The destination exists and Overwrite is F")
            if move:
                self.check_permission(node, "V" if parent_of(dest) != parent_of(path) else "N")
            locks.check_if_match(request, node)
            pre = self.preconditions(request, user, node)
            tokens = pre.submitted_tokens
            if move:
                self.check_writable(request, user, path, tokens, subtree=True)
            self.check_writable(request, user, dest, tokens, subtree=True)
            if existing is None:
                self.check_writable(request, user, parent.path, tokens)
                self.check_permission(parent, "K" if node.is_dir else "C")
            else:
                self.check_permission(existing, "D")
                self.store.delete(user, dest)
            if move:
                result = self.store.move(user, path, dest)
            else:
                result = self.store.copy(user, path, dest, recursive=depth != "0")
        return Response(201 if existing is None else 204, self.node_headers(result))

    # -------------------------------------------------------------- PATCH

    def do_patch(self, request, user, path, base):
        kind = checksums.canonical_type(request.header("X-Recalculate-Hash"))
        if kind is None:
            raise BadRequest("PATCH needs an X-Recalculate-Hash header with a known checksum type")
        with self.store.lock:
            node = self.store.node(user, path)
            if node is None or node.is_dir:
                raise NotFound("File with name %s could not be located" % path)
            digest = checksums.file_digests(self.store.fs_path(user, path), [kind])[kind]
            sums = checksums.parse_list(node.checksums)
            sums[kind] = digest
            self.store.set_meta(user, path, checksums=checksums.format_list(sums))
        return Response(200, [("HF-Checksum", "%s:%s" % (kind, digest))])

    # ------------------------------------------------------- LOCK, UNLOCK

    def do_lock(self, request, user, path, base):
        if request.header("X-User-Lock"):
            return self.user_lock(request, user, path)
        return self.dav_lock(request, user, path, base)

    def do_unlock(self, request, user, path, base):
        if request.header("X-User-Lock"):
            return self.user_unlock(request, user, path)
        token = locks.strip_token(request.header("Lock-Token"))
        if not token:
            raise BadRequest("The Lock-Token header is missing")
        with self.store.lock:
            lock = self.store.lock_by_token(token)
            if lock is None or lock.kind != "dav" or lock.user != user or not is_below(path, lock.path):
                raise Conflict("The lock token does not match a lock on this resource")
            self.store.remove_lock(token)
        return Response(204)

    def lock_props(self, lock, node):
        props = [(BM_NS, "lock", "1" if lock else "0")]
        if lock is not None:
            props += [
                (BM_NS, "lock-owner-type", str(lock.owner_type)),
                (BM_NS, "lock-owner", lock.owner),
                (BM_NS, "lock-owner-displayname", lock.owner_displayname),
                (BM_NS, "lock-owner-editor", lock.editor),
                (BM_NS, "lock-time", str(lock.created)),
                (BM_NS, "lock-timeout", str(lock.timeout)),
                (BM_NS, "lock-token", lock.token),
            ]
        if node is not None:
            props.append((DAV_NS, "getetag", '"%s"' % node.etag))
        return props

    def lock_prop_document(self, lock, node):
        return davxml.prop_document(self.lock_props(lock, node))

    def _xml_response(self, status, body):
        return Response(status, [("Content-Type", davxml.XML_CONTENT_TYPE)], body)

    def user_lock(self, request, user, path):
        if not self.app.features().locking:
            raise DavError(405, "File locking is not enabled")
        try:
            owner_type = int(request.header("X-User-Lock-Type") or "0")
        except ValueError:
            raise BadRequest("Invalid X-User-Lock-Type")
        if owner_type not in (0, 2):
            raise BadRequest("Unsupported lock type %d" % owner_type)
        with self.store.lock:
            node = self.store.node(user, path)
            if node is None:
                raise NotFound("File with name %s could not be located" % path)
            if node.is_dir:
                raise DavError(405, "Folders cannot be locked")
            existing = [l for l in self.store.locks_on(user, path)]
            mine = next((l for l in existing if l.kind == "user" and l.path == path and l.owner == request.user
                         and l.owner_type == owner_type), None)
            others = [l for l in existing if l is not mine]
            if others:
                holder = next((l for l in others if l.kind == "user"), None)
                return self._xml_response(423, self.lock_prop_document(holder, node) if holder else
                                          davxml.error_document("Sabre\\DAV\\Exception\\Locked", "Locked"))
            if_match = request.header("If-Match")
            if if_match and locks.normalize_etag(if_match) != node.etag:
                return self._xml_response(412, self.lock_prop_document(mine, node))
            if mine is not None:
                self.store.refresh_lock(mine.token, mine.timeout)
                lock = self.store.lock_by_token(mine.token)
            else:
                account = self.app.users.get(request.user)
                lock = Lock(token=str(uuid.uuid4()), user=user, path=path, kind="user", owner=request.user,
                            owner_displayname=account.display_name if account else request.user,
                            owner_type=owner_type, editor="", created=int(time.time()),
                            timeout=USER_LOCK_TIMEOUT, scope="exclusive", depth="0", owner_xml="")
                self.store.add_lock(lock)
        return self._xml_response(200, self.lock_prop_document(lock, node))

    def user_unlock(self, request, user, path):
        if not self.app.features().locking:
            raise DavError(405, "File locking is not enabled")
        with self.store.lock:
            node = self.store.node(user, path)
            if node is None:
                raise NotFound("File with name %s could not be located" % path)
            lock = next((l for l in self.store.locks_on(user, path) if l.kind == "user" and l.path == path), None)
            if lock is None:
                return self._xml_response(412, self.lock_prop_document(None, node))
            tokens = locks.Preconditions(request.header("If"), node, lambda r: None,
                                         lambda t: True).submitted_tokens if request.header("If") else set()
            allowed = (lock.owner_type == 0 and lock.owner == request.user) or \
                      (lock.owner_type == 2 and (lock.owner == request.user or lock.token in tokens))
            if not allowed:
                return self._xml_response(423, self.lock_prop_document(lock, node))
            self.store.remove_lock(lock.token)
        return self._xml_response(200, self.lock_prop_document(None, node))

    def activelock_xml(self, lock):
        timeout = "Infinite" if lock.timeout <= 0 else "Second-%d" % max(0, lock.created + lock.timeout - int(time.time()))
        return ("<d:activelock><d:locktype><d:write/></d:locktype><d:lockscope><d:%s/></d:lockscope>"
                "<d:depth>%s</d:depth>%s<d:timeout>%s</d:timeout><d:locktoken><d:href>opaquelocktoken:%s</d:href>"
                "</d:locktoken><d:lockroot><d:href>%s</d:href></d:lockroot></d:activelock>"
                % (lock.scope, "infinity" if lock.depth == "infinity" else "0",
                   "<d:owner>%s</d:owner>" % lock.owner_xml if lock.owner_xml else "", timeout, lock.token,
                   davxml.escape(self.href(self.app.files_base(lock.user), lock.path, False))))

    def _timeout(self, request):
        header = request.header("Timeout") or ""
        for part in header.split(","):
            part = part.strip()
            if part.lower() == "infinite":
                return MAX_LOCK_TIMEOUT
            if part.lower().startswith("second-"):
                try:
                    return max(1, min(MAX_LOCK_TIMEOUT, int(part[7:])))
                except ValueError:
                    pass
        return DAV_LOCK_TIMEOUT

    def dav_lock(self, request, user, path, base):
        body = davxml.parse(request.body.read_all(XML_LIMIT))
        timeout = self._timeout(request)
        with self.store.lock:
            node = self.store.node(user, path)
            if body is None:
                return self._refresh_dav_lock(request, user, path, node, timeout)
            if davxml.split_tag(body.tag) != (DAV_NS, "lockinfo"):
                raise BadRequest("The root element must be DAV:lockinfo")
            scope, owner_xml = "exclusive", ""
            for child in body:
                tag = davxml.split_tag(child.tag)
                if tag == (DAV_NS, "lockscope"):
                    for s in child:
                        scope = davxml.split_tag(s.tag)[1]
                elif tag == (DAV_NS, "owner"):
                    owner_xml = davxml.element_text(child)
            if scope not in ("exclusive", "shared"):
                raise BadRequest("Unknown lock scope")
            depth = (request.header("Depth") or "infinity").strip().lower()
            depth = "0" if depth == "0" else "infinity"
            covering = self.store.locks_on(user, path)
            below = self.store.locks_below(user, path) if depth == "infinity" else []
            for other in covering + below:
                if other.kind == "user" or other.scope == "exclusive" or scope == "exclusive":
                    raise DavError(423, "The resource is already locked")
            created = False
            if node is None:
                parent = self.store.node(user, parent_of(path))
                if parent is None or not parent.is_dir:
                    raise Conflict("Parent node does not exist")
                temp = self.store.temp_path("lock")
                open(temp, "wb").close()
                node, created = self.store.store_file(user, path, temp)
            lock = Lock(token=str(uuid.uuid4()), user=user, path=path, kind="dav", owner=request.user,
                        owner_displayname=request.user, owner_type=2, editor="", created=int(time.time()),
                        timeout=timeout, scope=scope, depth=depth, owner_xml=owner_xml)
            self.store.add_lock(lock)
        body = davxml.prop_document([(DAV_NS, "lockdiscovery", Raw(self.activelock_xml(lock)))])
        return Response(201 if created else 200, [("Content-Type", davxml.XML_CONTENT_TYPE),
                                                  ("Lock-Token", "<opaquelocktoken:%s>" % lock.token)], body)

    def _refresh_dav_lock(self, request, user, path, node, timeout):
        if node is None:
            raise NotFound("File with name %s could not be located" % path)
        pre = self.preconditions(request, user, node)
        lock = None
        for token in pre.submitted_tokens:
            candidate = self.store.lock_by_token(token)
            if candidate is not None and candidate.kind == "dav" and is_below(path, candidate.path):
                lock = candidate
        if lock is None:
            raise PreconditionFailed("No lock token of this resource was submitted for the refresh")
        self.store.refresh_lock(lock.token, timeout)
        lock = self.store.lock_by_token(lock.token)
        body = davxml.prop_document([(DAV_NS, "lockdiscovery", Raw(self.activelock_xml(lock)))])
        return Response(200, [("Content-Type", davxml.XML_CONTENT_TYPE)], body)

    # -------------------------------------------------------------- POST

    def do_post(self, request, user, path, base):
        raise DavError(405, "POST is not allowed here")
