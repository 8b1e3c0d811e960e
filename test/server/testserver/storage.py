"""Files as real files in the data folder, their metadata in SQLite beside them.

Layout of the data folder:

    <data>/<user>/files/...      the user's files, as plain files and folders
    <data>/.uploads/<user>/<id>/ chunk folders of the newer chunked upload
    <data>/.chunks-v1/<user>/    chunks of the older chunked upload
    <data>/.tmp/                 bodies being received
    <data>/metadata.sqlite       file ids, ETags, checksums, permissions, locks

Paths inside a user's tree are relative, "/"-separated, without leading or
trailing slash; the user's root folder is "".

Anything may change the files behind the server's back. `rescan()` brings the
metadata up to date for a whole tree (a new ETag for every changed item and
its parents; a renamed item keeps its file id when its inode is unchanged).
Listings and single-item reads also reconcile what they look at.
"""

import contextlib
import os
import secrets
import shutil
import sqlite3
import stat
import threading
import time
from dataclasses import dataclass

from . import checksums

FILE_PERMISSIONS = "RGDNVW"
FOLDER_PERMISSIONS = "RGDNVCK"

_SCHEMA = """
CREATE TABLE IF NOT EXISTS nodes (
    user TEXT NOT NULL,
    path TEXT NOT NULL,
    fileid INTEGER NOT NULL UNIQUE,
    etag TEXT NOT NULL,
    is_dir INTEGER NOT NULL,
    size INTEGER NOT NULL DEFAULT 0,
    mtime_ns INTEGER NOT NULL DEFAULT 0,
    inode INTEGER NOT NULL DEFAULT 0,
    checksums TEXT NOT NULL DEFAULT '',
    permissions TEXT,
    share_types TEXT NOT NULL DEFAULT '',
    encrypted INTEGER NOT NULL DEFAULT 0,
    live_photo TEXT,
    mount_root INTEGER NOT NULL DEFAULT 0,
    upload_time INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (user, path)
);
CREATE INDEX IF NOT EXISTS nodes_inode ON nodes (user, inode);
-- The children of a folder by its path with a trailing "/" ("" for the top):
-- the path up to its last "/".
CREATE INDEX IF NOT EXISTS nodes_parent ON nodes (user, rtrim(path, replace(path, '/', '')));
-- Folder sizes sum files without reading the rows.
CREATE INDEX IF NOT EXISTS nodes_sizes ON nodes (user, is_dir, path, size);
CREATE TABLE IF NOT EXISTS props (
    fileid INTEGER NOT NULL,
    ns TEXT NOT NULL,
    name TEXT NOT NULL,
    value TEXT NOT NULL,
    PRIMARY KEY (fileid, ns, name)
);
CREATE TABLE IF NOT EXISTS locks (
    token TEXT PRIMARY KEY,
    user TEXT NOT NULL,
    path TEXT NOT NULL,
    kind TEXT NOT NULL,
    owner TEXT NOT NULL DEFAULT '',
    owner_displayname TEXT NOT NULL DEFAULT '',
    owner_type INTEGER NOT NULL DEFAULT 0,
    editor TEXT NOT NULL DEFAULT '',
    created INTEGER NOT NULL,
    timeout INTEGER NOT NULL DEFAULT 0,
    scope TEXT NOT NULL DEFAULT 'exclusive',
    depth TEXT NOT NULL DEFAULT 'infinity',
    owner_xml TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS counters (name TEXT PRIMARY KEY, value INTEGER NOT NULL);
"""

_NODE_COLUMNS = ("user, path, fileid, etag, is_dir, size, mtime_ns, inode, checksums, permissions, "
                 "share_types, encrypted, live_photo, mount_root, upload_time")


@dataclass
class Node:
    user: str
    path: str
    fileid: int
    etag: str
    is_dir: bool
    size: int
    mtime_ns: int
    inode: int
    checksums: str
    permissions: str
    share_types: str
    encrypted: bool
    live_photo: str
    mount_root: bool
    upload_time: int

    @property
    def name(self):
        return self.path.rsplit("/", 1)[-1]

    @property
    def mtime(self):
        return self.mtime_ns // 1_000_000_000

    def effective_permissions(self):
        if self.permissions is not None:
            return self.permissions
        return FOLDER_PERMISSIONS if self.is_dir else FILE_PERMISSIONS


@dataclass
class Lock:
    token: str
    user: str
    path: str
    kind: str  # "user" (a vendor file lock) or "dav" (a WebDAV lock)
    owner: str
    owner_displayname: str
    owner_type: int  # 0 user, 1 app, 2 token
    editor: str
    created: int
    timeout: int
    scope: str
    depth: str
    owner_xml: str

    def expired(self, now=None):
        return self.timeout > 0 and self.created + self.timeout <= (now or time.time())

    def covers(self, path):
        """Whether the lock applies to `path`: its own item, or below it at depth infinity."""
        return self.path == path or (self.depth == "infinity" and is_below(path, self.path))


class TimedLock:
    """A re-entrant lock that keeps, per thread, how long the thread waited
    for it since `reset_wait()`, so that the request log can tell a request
    queued behind a rescan from a slow one."""

    def __init__(self):
        self._lock = threading.RLock()
        self._local = threading.local()

    def acquire(self, blocking=True, timeout=-1):
        if self._lock.acquire(blocking=False):
            return True
        if not blocking:
            return False
        started = time.monotonic()
        acquired = self._lock.acquire(timeout=timeout)
        self._local.waited = self.waited() + time.monotonic() - started
        return acquired

    def release(self):
        self._lock.release()

    def __enter__(self):
        self.acquire()
        return self

    def __exit__(self, *exc):
        self.release()

    def waited(self):
        """Seconds this thread waited since `reset_wait()`."""
        return getattr(self._local, "waited", 0.0)

    def reset_wait(self):
        self._local.waited = 0.0


def parent_of(path):
    return path.rsplit("/", 1)[0] if "/" in path else ""


def join(parent, name):
    return "%s/%s" % (parent, name) if parent else name


def ancestors(path):
    """The parents of `path`, nearest first, ending with the root ""."""
    result = []
    while path:
        path = parent_of(path)
        result.append(path)
    return result


def is_below(path, root):
    """True when `path` is `root` or lies inside it."""
    return root == "" or path == root or path.startswith(root + "/")


def subtree_clause(path):
    """SQL condition and parameters that match `path` and everything below
    it. The range comes first so that SQLite walks the (user, path) index
    instead of the whole table: "/" sorts right before "0"."""
    return ("path>=? AND path<? AND (path=? OR substr(path, 1, ?)=?)",
            (path, path + "0", path, len(path) + 1, path + "/"))


def new_etag():
    return secrets.token_hex(8)


class Store:
    def __init__(self, data_dir, users, checksum_types=("SHA1",)):
        self.data_dir = os.path.abspath(data_dir)
        self.checksum_types = list(checksum_types)
        self.lock = TimedLock()
        os.makedirs(self.data_dir, exist_ok=True)
        # Bodies left over by a server that was stopped while receiving them.
        shutil.rmtree(os.path.join(self.data_dir, ".tmp"), ignore_errors=True)
        for sub in (".tmp", ".uploads", ".chunks-v1"):
            os.makedirs(os.path.join(self.data_dir, sub), exist_ok=True)
        self._db = sqlite3.connect(os.path.join(self.data_dir, "metadata.sqlite"),
                                   check_same_thread=False, isolation_level=None)
        self._db.execute("PRAGMA journal_mode=WAL")
        self._db.execute("PRAGMA synchronous=NORMAL")
        self._db.executescript(_SCHEMA)
        self._last_fileid = None  # the counter's value, read once; see _next_fileid
        self._sizes_cache = {}  # (user, path, nested) -> sizes, while no row changes; see folder_sizes
        self._sizes_cache_changes = -1
        self.users = []
        for user in users:
            self.add_user(user)

    # ----------------------------------------------------------------- basics

    def close(self):
        with self.lock:
            self._db.close()

    def add_user(self, user):
        with self.lock:
            if user not in self.users:
                self.users.append(user)
            os.makedirs(self.user_root(user), exist_ok=True)
            self.rescan(user)

    def user_root(self, user):
        return os.path.join(self.data_dir, user, "files")

    def fs_path(self, user, path):
        if not path:
            return self.user_root(user)
        return os.path.join(self.user_root(user), *path.split("/"))

    def uploads_root(self, user):
        return os.path.join(self.data_dir, ".uploads", user)

    def chunks_v1_root(self, user):
        return os.path.join(self.data_dir, ".chunks-v1", user)

    def temp_path(self, hint="body"):
        return os.path.join(self.data_dir, ".tmp", "%s-%s" % (hint, secrets.token_hex(8)))

    def _next_fileid(self):
        """A new file id. Inside a transaction the counter is stored once, when it commits."""
        if self._last_fileid is None:
            row = self._db.execute("SELECT value FROM counters WHERE name='fileid'").fetchone()
            self._last_fileid = row[0] if row else 0
        self._last_fileid += 1
        if not self._db.in_transaction:
            self._store_fileid()
        return self._last_fileid

    def _store_fileid(self):
        self._db.execute("INSERT OR REPLACE INTO counters (name, value) VALUES ('fileid', ?)", (self._last_fileid,))

    @contextlib.contextmanager
    def _transaction(self):
        """One transaction for many statements (the connection commits each
        statement on its own otherwise); nested uses join the outer one."""
        if self._db.in_transaction:
            yield
            return
        start = self._last_fileid
        self._db.execute("BEGIN")
        try:
            yield
            if self._last_fileid != start:
                self._store_fileid()
        except BaseException:
            if self._db.in_transaction:
                self._db.execute("ROLLBACK")
            self._last_fileid = None
            raise
        self._db.execute("COMMIT")

    def _row_to_node(self, row):
        if row is None:
            return None
        (user, path, fileid, etag, is_dir, size, mtime_ns, inode, sums, perms, shares, enc, live,
         mount_root, upload_time) = row
        return Node(user, path, fileid, etag, bool(is_dir), size, mtime_ns, inode, sums, perms,
                    shares, bool(enc), live, bool(mount_root), upload_time)

    def _db_node(self, user, path):
        row = self._db.execute("SELECT %s FROM nodes WHERE user=? AND path=?" % _NODE_COLUMNS,
                               (user, path)).fetchone()
        return self._row_to_node(row)

    def _db_subtree(self, user, path):
        if path == "":
            rows = self._db.execute("SELECT %s FROM nodes WHERE user=?" % _NODE_COLUMNS, (user,))
        else:
            clause, params = subtree_clause(path)
            rows = self._db.execute("SELECT %s FROM nodes WHERE user=? AND %s" % (_NODE_COLUMNS, clause), (user,) + params)
        return [self._row_to_node(r) for r in rows]

    def _db_children(self, user, path):
        # The expression is the one of the index nodes_parent.
        rows = self._db.execute(
            "SELECT %s FROM nodes WHERE user=? AND rtrim(path, replace(path, '/', ''))=? AND path<>''" % _NODE_COLUMNS,
            (user, path + "/" if path else ""))
        return [self._row_to_node(r) for r in rows]

    @staticmethod
    def _rows(nodes):
        return {n.path: n for n in nodes if n is not None}

    def _lstat(self, user, path):
        try:
            st = os.lstat(self.fs_path(user, path))
        except (FileNotFoundError, NotADirectoryError):
            return None
        if not (stat.S_ISDIR(st.st_mode) or stat.S_ISREG(st.st_mode)):
            return None  # symlinks and special files are not served
        return st

    # -------------------------------------------------------- etag bookkeeping

    def _touch_folder(self, user, path):
        """A new ETag for a folder whose contents changed, and its modification time from the disk."""
        st = self._lstat(user, path) if path else None
        if st is None:
            self._db.execute("UPDATE nodes SET etag=? WHERE user=? AND path=?", (new_etag(), user, path))
        else:
            self._db.execute("UPDATE nodes SET etag=?, mtime_ns=? WHERE user=? AND path=?",
                             (new_etag(), st.st_mtime_ns, user, path))

    def _touch_ancestors(self, user, path):
        for parent in ancestors(path):
            self._touch_folder(user, parent)

    def touch(self, user, path):
        """A new ETag for the item and every folder above it."""
        with self.lock:
            self._db.execute("UPDATE nodes SET etag=? WHERE user=? AND path=?", (new_etag(), user, path))
            self._touch_ancestors(user, path)

    # ----------------------------------------------------------- reconciling

    def _insert_from_stat(self, user, path, st, sums=None, fileid=None):
        is_dir = stat.S_ISDIR(st.st_mode)
        if not is_dir and sums is None:
            sums = checksums.format_list(
                checksums.file_digests(self.fs_path(user, path), self.checksum_types))
        self._db.execute(
            "INSERT OR REPLACE INTO nodes (user, path, fileid, etag, is_dir, size, mtime_ns, inode, checksums, "
            "upload_time) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            (user, path, fileid or self._next_fileid(), new_etag(), int(is_dir), 0 if is_dir else st.st_size,
             st.st_mtime_ns, st.st_ino, sums or "", int(time.time())))

    def _changed(self, node, st):
        if node.is_dir != stat.S_ISDIR(st.st_mode) or node.inode != st.st_ino:
            return True
        return not node.is_dir and (node.size != st.st_size or node.mtime_ns != st.st_mtime_ns)

    def _delete_rows(self, user, path):
        if path == "":
            self._db.execute("DELETE FROM props WHERE fileid IN (SELECT fileid FROM nodes WHERE user=?)", (user,))
            self._db.execute("DELETE FROM nodes WHERE user=?", (user,))
            self._db.execute("DELETE FROM locks WHERE user=?", (user,))
        else:
            clause, params = subtree_clause(path)
            self._db.execute("DELETE FROM props WHERE fileid IN (SELECT fileid FROM nodes WHERE user=? AND %s)"
                             % clause, (user,) + params)
            self._db.execute("DELETE FROM nodes WHERE user=? AND " + clause, (user,) + params)
            self._db.execute("DELETE FROM locks WHERE user=? AND " + clause, (user,) + params)

    def _move_rows(self, user, src, dst):
        self._delete_rows(user, dst)
        clause, params = subtree_clause(src)
        for table in ("nodes", "locks"):
            self._db.execute("UPDATE %s SET path = ? || substr(path, ?) WHERE user=? AND %s" % (table, clause),
                             (dst, len(src) + 1, user) + params)

    def _reconcile(self, user, disk, known, read_rows, moves_anywhere):
        """Brings the rows `known` (path -> Node: every row there is for the
        paths `disk` covers) in line with `disk` (path -> stat result).
        Returns the set of paths whose parents need new ETags.

        Rows are read again (`read_rows()`, the same query as `known`) only
        after rows were moved; rows dropped with a deleted folder are told by
        their folder."""
        changed = set()
        stale = False
        dropped = set()
        new_paths = sorted((p for p in disk if p not in known), key=lambda p: p.count("/"))
        missing = {p: n for p, n in known.items() if p not in disk}
        # Rows that arrived with a moved folder: what changed in them is
        # looked at below like any other known row.
        carried = set()
        for path in new_paths:
            if stale and self._db_node(user, path) is not None:
                carried.add(path)
                continue  # arrived with a moved folder
            st = disk[path]
            candidates = [n for n in missing.values() if n.inode == st.st_ino]
            if not candidates and moves_anywhere:
                rows = self._db.execute("SELECT %s FROM nodes WHERE user=? AND inode=? AND path<>''"
                                        % _NODE_COLUMNS, (user, st.st_ino))
                candidates = [n for n in map(self._row_to_node, rows)
                              if n.path != path and not self._same_inode_on_disk(user, n)]
            candidates = [n for n in candidates if self._same_item(n, st)]
            if candidates:
                old = candidates[0]
                self._move_rows(user, old.path, path)
                stale = True
                for p in list(missing):
                    if is_below(p, old.path):
                        # Its row moved along; what is not on disk at the
                        # new place either was deleted there.
                        node = missing.pop(p)
                        moved_path = path + p[len(old.path):]
                        if moved_path not in disk:
                            missing[moved_path] = node
                changed.add(old.path)
                changed.add(path)
                moved = self._db_node(user, path)
                if moved is not None and self._changed(moved, st):
                    self._refresh(user, moved, st)
            else:
                self._insert_from_stat(user, path, st)
                changed.add(path)
        rows = read_rows() if stale else known
        stale = False
        # Parents first: rows below a dropped folder go with it, whatever order the rows came in.
        for path in sorted(missing, key=lambda p: (p.count("/"), p)):
            if path in rows and not any(parent in dropped for parent in ancestors(path)):
                self._delete_rows(user, path)
                dropped.add(path)
                changed.add(path)
        for path, st in disk.items():
            if (path not in known and path not in carried) or path in missing:
                continue
            current = self._db_node(user, path) if stale else rows.get(path)
            if current is not None and self._changed(current, st):
                stale = stale or current.is_dir != stat.S_ISDIR(st.st_mode)  # replacing drops its rows below
                self._refresh(user, current, st)
                changed.add(path)
        return changed

    @staticmethod
    def _same_item(node, st):
        """Whether a vanished item and a new one are the same, renamed: same
        inode, and for files also the same size and modification time (a
        deleted file's inode is often reused at once by a new file)."""
        if node.is_dir != stat.S_ISDIR(st.st_mode) or node.inode != st.st_ino:
            return False
        return node.is_dir or (node.size == st.st_size and node.mtime_ns == st.st_mtime_ns)

    def _same_inode_on_disk(self, user, node):
        st = self._lstat(user, node.path)
        return st is not None and st.st_ino == node.inode

    def _refresh(self, user, node, st):
        is_dir = stat.S_ISDIR(st.st_mode)
        if node.is_dir != is_dir:
            fileid = node.fileid
            self._delete_rows(user, node.path)
            self._insert_from_stat(user, node.path, st, fileid=fileid)
            return
        sums = node.checksums
        if not is_dir:
            sums = checksums.format_list(checksums.file_digests(self.fs_path(user, node.path), self.checksum_types))
        self._db.execute(
            "UPDATE nodes SET etag=?, size=?, mtime_ns=?, inode=?, checksums=? WHERE user=? AND path=?",
            (new_etag(), 0 if is_dir else st.st_size, st.st_mtime_ns, st.st_ino, sums, user, node.path))

    def _apply_changes(self, user, changed):
        """New ETags for the folders above the changed paths, each folder once."""
        folders = set()
        for path in changed:
            folders.update(ancestors(path))
        for folder in folders:
            self._touch_folder(user, folder)

    def _walk(self, rel, folder, disk):
        """Adds the served items below `folder` (relative path `rel`) to
        `disk`: each folder's subfolders, then its files, then the same for
        each subfolder."""
        folders, files = [], []
        try:
            with os.scandir(folder) as entries:
                for entry in entries:
                    try:
                        st = entry.stat(follow_symlinks=False)
                    except OSError:
                        continue
                    if stat.S_ISDIR(st.st_mode):
                        folders.append((entry, st))
                    elif stat.S_ISREG(st.st_mode):
                        files.append((entry.name, st))
        except OSError:
            return
        for entry, st in folders:
            disk[join(rel, entry.name)] = st
        for name, st in files:
            disk[join(rel, name)] = st
        for entry, _ in folders:
            self._walk(join(rel, entry.name), entry.path, disk)

    def rescan(self, user=None):
        """Reconciles whole trees with the disk. Returns the number of changes."""
        with self.lock:
            total = 0
            for name in ([user] if user else list(self.users)):
                root = self.user_root(name)
                os.makedirs(root, exist_ok=True)
                disk = {"": os.lstat(root)}
                self._walk("", root, disk)
                with self._transaction():
                    read_rows = lambda: self._rows(self._db_subtree(name, ""))
                    changed = self._reconcile(name, disk, read_rows(), read_rows, moves_anywhere=False)
                    self._apply_changes(name, changed)
                total += len(changed)
            return total

    def _reconcile_item(self, user, path):
        st = self._lstat(user, path)
        node = self._db_node(user, path)
        if st is None and node is None:
            return
        disk = {path: st} if st is not None else {}
        changed = self._reconcile(user, disk, self._rows([node]), lambda: self._rows([self._db_node(user, path)]),
                                  moves_anywhere=True)
        self._apply_changes(user, changed)

    def _reconcile_children(self, user, path):
        base = self.fs_path(user, path)
        disk = {}
        try:
            names = os.listdir(base)
        except OSError:
            return
        for name in names:
            child = join(path, name)
            st = self._lstat(user, child)
            if st is not None:
                disk[child] = st
        with self._transaction():
            read_rows = lambda: self._rows(self._db_children(user, path))
            self._apply_changes(user, self._reconcile(user, disk, read_rows(), read_rows, moves_anywhere=True))

    # ---------------------------------------------------------------- reading

    def node(self, user, path):
        with self.lock:
            self._reconcile_item(user, path)
            if path:
                # A missing parent means a missing item, whatever the rows say.
                parent = self._db_node(user, parent_of(path))
                if parent is None or not parent.is_dir:
                    return None
            return self._db_node(user, path)

    def node_by_fileid(self, user, fileid):
        with self.lock:
            row = self._db.execute("SELECT %s FROM nodes WHERE user=? AND fileid=?" % _NODE_COLUMNS,
                                   (user, fileid)).fetchone()
            return self._row_to_node(row)

    def children(self, user, path):
        with self.lock:
            self._reconcile_children(user, path)
            return sorted(self._db_children(user, path), key=lambda n: n.path)

    def subtree(self, user, path):
        with self.lock:
            return sorted(self._db_subtree(user, path), key=lambda n: n.path)

    def folder_size(self, user, path):
        with self.lock:
            if path == "":
                row = self._db.execute("SELECT COALESCE(SUM(size), 0) FROM nodes WHERE user=? AND is_dir=0",
                                       (user,)).fetchone()
            else:
                row = self._db.execute(
                    "SELECT COALESCE(SUM(size), 0) FROM nodes WHERE user=? AND is_dir=0 AND path>=? AND path<?",
                    (user, path + "/", path + "0")).fetchone()
            return row[0]

    def folder_sizes(self, user, path, nested=False):
        """Sizes of `path` and of the folders directly in it (with `nested`:
        of all folders below it), in one query: path -> bytes. Folders
        without files are left out."""
        prefix = path + "/" if path else ""
        below = "path>=? AND path<?" if path else "path<>''"
        params = (user, prefix, path + "0") if path else (user,)
        with self.lock:
            # A server keeps folder sizes with its folders; here they are
            # summed again after any row changed.
            if self._sizes_cache_changes != self._db.total_changes:
                self._sizes_cache = {}
                self._sizes_cache_changes = self._db.total_changes
            key = (user, path, nested)
            sizes = self._sizes_cache.get(key)
            if sizes is None:
                sizes = self._folder_sizes(user, path, nested, prefix, below, params)
                self._sizes_cache[key] = sizes
            return dict(sizes)

    def _folder_sizes(self, user, path, nested, prefix, below, params):
        sizes = {path: 0}
        if nested:
            for file_path, size in self._db.execute(
                    "SELECT path, size FROM nodes WHERE user=? AND is_dir=0 AND " + below, params):
                folder = file_path
                while folder != path:
                    folder = parent_of(folder)
                    sizes[folder] = sizes.get(folder, 0) + size
            return sizes
        start = len(prefix) + 1
        rows = self._db.execute(
            "SELECT substr(path, ?, instr(substr(path, ?) || '/', '/') - 1), SUM(size) FROM nodes "
            "WHERE user=? AND is_dir=0 AND %s GROUP BY 1" % below, (start, start) + params)
        for name, size in rows:
            sizes[join(path, name)] = size
            sizes[path] += size
        return sizes

    def used_bytes(self, user):
        return self.folder_size(user, "")

    # ---------------------------------------------------------------- writing

    def mkdir(self, user, path):
        with self.lock:
            os.mkdir(self.fs_path(user, path))
            self._insert_from_stat(user, path, os.lstat(self.fs_path(user, path)))
            self._touch_ancestors(user, path)
            return self._db_node(user, path)

    def store_file(self, user, path, temp, mtime=None, sums=None):
        """Moves the received body `temp` into place. The file keeps its id
        when it replaces a file. Returns (node, created)."""
        with self.lock:
            target = self.fs_path(user, path)
            old = self._db_node(user, path)
            if old is not None and old.is_dir:
                raise IsADirectoryError(path)
            os.replace(temp, target)
            if mtime is not None:
                os.utime(target, ns=(time.time_ns(), int(mtime) * 1_000_000_000))
            st = os.lstat(target)
            if sums is None:
                sums = checksums.format_list(checksums.file_digests(target, self.checksum_types))
            if old is None:
                self._insert_from_stat(user, path, st, sums=sums)
            else:
                self._db.execute(
                    "UPDATE nodes SET etag=?, size=?, mtime_ns=?, inode=?, checksums=?, upload_time=? "
                    "WHERE user=? AND path=?",
                    (new_etag(), st.st_size, st.st_mtime_ns, st.st_ino, sums, int(time.time()), user, path))
            self._touch_ancestors(user, path)
            return self._db_node(user, path), old is None

    def set_mtime(self, user, path, mtime):
        with self.lock:
            target = self.fs_path(user, path)
            os.utime(target, ns=(time.time_ns(), int(mtime) * 1_000_000_000))
            st = os.lstat(target)
            self._db.execute("UPDATE nodes SET mtime_ns=?, etag=? WHERE user=? AND path=?",
                             (st.st_mtime_ns, new_etag(), user, path))
            self._touch_ancestors(user, path)

    def delete(self, user, path):
        with self.lock:
            target = self.fs_path(user, path)
            if os.path.isdir(target) and not os.path.islink(target):
                shutil.rmtree(target)
            elif os.path.lexists(target):
                os.unlink(target)
            self._delete_rows(user, path)
            self._touch_ancestors(user, path)

    def move(self, user, src, dst):
        """Renames `src` to `dst` (which must not exist). File ids and the
        moved items' ETags stay; both parents get new ETags."""
        with self.lock:
            os.rename(self.fs_path(user, src), self.fs_path(user, dst))
            self._move_rows(user, src, dst)
            self._touch_ancestors(user, src)
            self._touch_ancestors(user, dst)
            return self._db_node(user, dst)

    def copy(self, user, src, dst, recursive=True):
        """Copies `src` to `dst` (which must not exist); copies get new ids."""
        with self.lock:
            source = self.fs_path(user, src)
            target = self.fs_path(user, dst)
            if os.path.isdir(source):
                if recursive:
                    shutil.copytree(source, target, symlinks=False)
                else:
                    os.mkdir(target)
            else:
                shutil.copy2(source, target)
            originals = {n.path: n for n in self._db_subtree(user, src)}
            for original in sorted(originals.values(), key=lambda n: n.path):
                rel = original.path[len(src):]
                new_path = dst + rel
                st = self._lstat(user, new_path)
                if st is None:
                    continue
                self._insert_from_stat(user, new_path, st, sums=original.checksums if not original.is_dir else "")
                copied = self._db_node(user, new_path)
                self._db.execute(
                    "INSERT INTO props (fileid, ns, name, value) SELECT ?, ns, name, value FROM props WHERE fileid=?",
                    (copied.fileid, original.fileid))
            self._touch_ancestors(user, dst)
            return self._db_node(user, dst)

    def set_meta(self, user, path, **fields):
        """Sets metadata columns (permissions, share_types, encrypted,
        live_photo, mount_root) of one item."""
        allowed = {"permissions", "share_types", "encrypted", "live_photo", "mount_root", "checksums"}
        with self.lock:
            for key, value in fields.items():
                if key not in allowed:
                    raise KeyError(key)
                if isinstance(value, bool):
                    value = int(value)
                self._db.execute("UPDATE nodes SET %s=? WHERE user=? AND path=?" % key, (value, user, path))

    def renumber(self, user, path):
        """Gives one item a new file id and keeps every ETag, as a server
        whose storage was scanned anew may; its dead properties follow."""
        with self.lock:
            node = self.node(user, path)
            if node is None:
                raise KeyError(path)
            fileid = self._next_fileid()
            self._db.execute("UPDATE nodes SET fileid=? WHERE user=? AND path=?", (fileid, user, path))
            self._db.execute("UPDATE props SET fileid=? WHERE fileid=?", (fileid, node.fileid))
            return fileid

    # ----------------------------------------------------------- dead props

    def props(self, fileid):
        with self.lock:
            return {(ns, name): value for ns, name, value in
                    self._db.execute("SELECT ns, name, value FROM props WHERE fileid=?", (fileid,))}

    def props_of(self, fileids, batch=500):
        """The dead properties of many items: fileid -> {(ns, name): value};
        items without any are left out."""
        fileids = list(fileids)
        result = {}
        with self.lock:
            for start in range(0, len(fileids), batch):
                chunk = fileids[start:start + batch]
                rows = self._db.execute("SELECT fileid, ns, name, value FROM props WHERE fileid IN (%s)"
                                        % ",".join("?" * len(chunk)), chunk)
                for fileid, ns, name, value in rows:
                    result.setdefault(fileid, {})[(ns, name)] = value
        return result

    def set_prop(self, fileid, ns, name, value):
        with self.lock:
            if value is None:
                self._db.execute("DELETE FROM props WHERE fileid=? AND ns=? AND name=?", (fileid, ns, name))
            else:
                self._db.execute("INSERT OR REPLACE INTO props (fileid, ns, name, value) VALUES (?, ?, ?, ?)",
                                 (fileid, ns, name, value))

    # ------------------------------------------------------------------ locks

    def _expire_locks(self):
        now = int(time.time())
        self._db.execute("DELETE FROM locks WHERE timeout > 0 AND created + timeout <= ?", (now,))

    def user_locks(self, user):
        """All live locks in a user's tree."""
        with self.lock:
            self._expire_locks()
            return [Lock(*row) for row in self._db.execute("SELECT * FROM locks WHERE user=?", (user,))]

    def locks_on(self, user, path):
        """Locks that cover `path`: its own, and depth-infinity locks above it."""
        return [lock for lock in self.user_locks(user) if lock.covers(path)]

    def locks_below(self, user, path):
        return [lock for lock in self.user_locks(user) if is_below(lock.path, path)]

    def lock_by_token(self, token):
        with self.lock:
            self._expire_locks()
            row = self._db.execute("SELECT * FROM locks WHERE token=?", (token,)).fetchone()
            return Lock(*row) if row else None

    def add_lock(self, lock):
        with self.lock:
            self._db.execute("INSERT INTO locks VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                             (lock.token, lock.user, lock.path, lock.kind, lock.owner, lock.owner_displayname,
                              lock.owner_type, lock.editor, lock.created, lock.timeout, lock.scope, lock.depth,
                              lock.owner_xml))

    def refresh_lock(self, token, timeout):
        with self.lock:
            self._db.execute("UPDATE locks SET created=?, timeout=? WHERE token=?", (int(time.time()), timeout, token))

    def remove_lock(self, token):
        with self.lock:
            self._db.execute("DELETE FROM locks WHERE token=?", (token,))

    def remove_user_locks(self, user, path):
        with self.lock:
            self._db.execute("DELETE FROM locks WHERE user=? AND path=? AND kind='user'", (user, path))

    # ------------------------------------------------------------------ reset

    def reset(self, keep_files=False):
        """Forgets all metadata and, unless `keep_files`, all files and uploads."""
        with self.lock:
            for table in ("nodes", "props", "locks", "counters"):
                self._db.execute("DELETE FROM %s" % table)
            self._last_fileid = None
            for sub in (".tmp", ".uploads", ".chunks-v1"):
                shutil.rmtree(os.path.join(self.data_dir, sub), ignore_errors=True)
                os.makedirs(os.path.join(self.data_dir, sub), exist_ok=True)
            for user in self.users:
                if not keep_files:
                    shutil.rmtree(self.user_root(user), ignore_errors=True)
                os.makedirs(self.user_root(user), exist_ok=True)
                self.rescan(user)
