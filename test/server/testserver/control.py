"""The control interface for tests: /__control/..., loopback peers only.

All bodies and replies are JSON.

  GET    /__control/health                      {"ok": true}
  GET    /__control/info                        url, users, data folder, features
  POST   /__control/reset      {"keep_files"}   files, metadata, faults, log, settings back to the start
  POST   /__control/rescan     {"user"}         take up changes made directly in the data folder
  GET    /__control/log?since=N                 request log entries after sequence number N
  DELETE /__control/log
  GET    /__control/faults                      the fault rules (see faults.py)
  POST   /__control/faults     {rule}           add a rule; answers {"id": N}
  DELETE /__control/faults                      remove all rules
  DELETE /__control/faults/N                    remove one rule
  GET    /__control/tree?user=U[&path=P]        the metadata of a tree
  POST   /__control/node       {...}            set metadata of one item (permissions, share_types,
                                                encrypted, live_photo, mount_root, props, lock, touch)
  POST   /__control/fs         {"op", ...}      change files the way the server itself does:
                                                write, mkdir, delete, move; with "expect_md5"
                                                ({relative path: md5}, "" the item itself) only
                                                while the files there are those, else 412
  GET    /__control/config                      the run-time settings
  PATCH  /__control/config     {...}            maintenance, version, version_string,
                                                data_fingerprint, features, capabilities, quota,
                                                direct_editors
  POST   /__control/app-password {"user", "password"}  add an app password
  GET    /__control/e2ee                        end-to-end keys per user, the server key and its CA
  POST   /__control/e2ee       {"user", "public_key", "private_key"}  set keys; null removes one
  POST   /__control/e2ee       {"folder", "metadata", "signature", "counter", "unlock"}  change a folder's state
  GET|POST /__control/push, user-status, diagnostics, assistant, hovercard, activity,
           notifications: the server services
                                                (see their modules)
"""

import base64
import copy
import hashlib
import os
import json
import time
import uuid

from . import capabilities
from .errors import BadRequest, DavError, NotFound, PreconditionFailed
from .httpcore import Response
from .storage import Lock, parent_of


def json_response(data, status=200):
    return Response(status, [("Content-Type", "application/json; charset=utf-8")],
                    json.dumps(data, separators=(",", ":")).encode("utf-8"))


class Control:
    def __init__(self, app):
        self.app = app

    def handle(self, request):
        if not request.is_loopback:
            return json_response({"error": "the control interface is open to loopback peers only"}, 403)
        try:
            response = self._route(request)
            name = request.segments[1] if len(request.segments) > 1 else ""
            for service in self.app.services:
                if hasattr(service, "after_control"):
                    service.after_control(name, getattr(request, "control_body", {}), response.status)
            return response
        except DavError as e:
            return json_response({"error": e.message}, e.status)
        except (KeyError, ValueError, TypeError) as e:
            return json_response({"error": "bad control request: %s" % e}, 400)

    def _body(self, request):
        raw = request.body.read_all(64 << 20)
        if not raw.strip():
            return {}
        try:
            data = json.loads(raw)
        except ValueError as e:
            raise BadRequest("invalid JSON: %s" % e)
        if not isinstance(data, dict):
            raise BadRequest("the body must be a JSON object")
        request.control_body = data
        return data

    def _route(self, request):
        parts = request.segments[1:]
        method = request.method
        name = parts[0] if parts else ""
        app = self.app
        if name == "health":
            return json_response({"ok": True})
        if name == "info" and method == "GET":
            return json_response(app.info())
        if name == "reset" and method == "POST":
            body = self._body(request)
            app.reset(keep_files=bool(body.get("keep_files")))
            return json_response({"ok": True})
        if name == "rescan" and method == "POST":
            body = self._body(request)
            return json_response({"changes": app.store.rescan(body.get("user"))})
        if name == "log":
            if method == "DELETE":
                app.log.clear()
                return json_response({"ok": True})
            entries, last = app.log.since(int(request.query_value("since", "0")))
            return json_response(dict({"entries": entries, "last": last, "connections": request.handler.server.open_connections()},
                                      **app.log.counters()))
        if name == "faults":
            return self._faults(request, parts[1:])
        if name == "tree" and method == "GET":
            return self._tree(request)
        if name == "node" and method == "POST":
            return self._node(self._body(request))
        if name == "fs" and method == "POST":
            return self._fs(self._body(request))
        if name == "config":
            if method == "PATCH":
                self._patch_config(self._body(request))
            return json_response(app.runtime.to_json(app))
        if name == "app-password" and method == "POST":
            body = self._body(request)
            self._user(body["user"])
            app.users.add_app_password(body["user"], body["password"])
            return json_response({"ok": True})
        if name == "e2ee":
            if method == "POST":
                body = self._body(request)
                if "folder" in body:
                    app.e2ee.set_folder(str(body["folder"]), body)
                else:
                    app.e2ee.set_keys(self._user(body["user"]), body)
            return json_response(app.e2ee.to_json())
        # The body can be read once only: both kinds of extension share it.
        body = self._body(request) if method in ("POST", "PATCH") else {}
        extension = app.control_extensions.get(name)
        if extension is not None and method in ("GET", "POST"):
            return json_response(extension(method, body if method == "POST" else {}))
        for extension in app.extensions:
            answer = extension.control(name, method, body)
            if answer is not None:
                return json_response(answer)
        raise NotFound("no control endpoint %s %s" % (method, "/".join(parts)))

    def _user(self, name):
        if name not in self.app.store.users:
            raise NotFound("no user %r" % name)
        return name

    def _path(self, text):
        segments = [s for s in (text or "").split("/") if s]
        for seg in segments:
            if seg in (".", "..") or "\0" in seg:
                raise BadRequest("invalid path %r" % text)
        return "/".join(segments)

    def _faults(self, request, rest):
        faults = self.app.faults
        if request.method == "GET":
            return json_response({"faults": faults.list()})
        if request.method == "POST":
            rule = faults.add(self._body(request))
            return json_response({"id": rule.id})
        if request.method == "DELETE":
            if rest:
                if not faults.remove(int(rest[0])):
                    raise NotFound("no fault %s" % rest[0])
            else:
                faults.clear()
            return json_response({"ok": True})
        raise DavError(405, "unsupported method")

    def _node_json(self, user, node):
        files = self.app.files
        locks = [l for l in self.app.store.locks_on(user, node.path) if l.path == node.path]
        return {
            "path": node.path,
            "is_dir": node.is_dir,
            "fileid": node.fileid,
            "id": files.file_id(node),
            "etag": node.etag,
            "size": node.size,
            "mtime": node.mtime,
            "checksums": node.checksums,
            "permissions": node.effective_permissions(),
            "share_types": node.share_types,
            "encrypted": node.encrypted,
            "locks": [{"token": l.token, "kind": l.kind, "owner": l.owner, "owner_type": l.owner_type}
                      for l in locks],
        }

    def _tree(self, request):
        user = self._user(request.query_value("user"))
        path = self._path(request.query_value("path", ""))
        self.app.store.rescan(user)
        nodes = self.app.store.subtree(user, path)
        return json_response({"nodes": [self._node_json(user, n) for n in nodes]})

    def _node(self, body):
        store = self.app.store
        user = self._user(body["user"])
        path = self._path(body.get("path", ""))
        with store.lock:
            node = store.node(user, path)
            if node is None:
                raise NotFound("no item %r" % path)
            fields = {}
            for key in ("permissions", "encrypted", "live_photo", "mount_root", "checksums"):
                if key in body:
                    fields[key] = body[key]
            if "share_types" in body:
                fields["share_types"] = ",".join(str(t) for t in body["share_types"])
            if fields:
                store.set_meta(user, path, **fields)
            for key, value in body.get("props", {}).items():
                if not key.startswith("{") or "}" not in key:
                    raise BadRequest("property names are written {namespace}name")
                ns, name = key[1:].split("}", 1)
                store.set_prop(node.fileid, ns, name, value)
            if "lock" in body:
                store.remove_user_locks(user, path)
                spec = body["lock"]
                if spec:
                    owner = spec.get("owner", user)
                    account = self.app.users.get(owner)
                    store.add_lock(Lock(
                        token=spec.get("token", str(uuid.uuid4())), user=user, path=path, kind="user",
                        owner=owner, owner_displayname=spec.get("displayname",
                                                                account.display_name if account else owner),
                        owner_type=int(spec.get("owner_type", 0)), editor=spec.get("editor", ""),
                        created=int(spec.get("time", time.time())), timeout=int(spec.get("timeout", 1800)),
                        scope="exclusive", depth="0", owner_xml=""))
            if body.get("new_fileid"):
                store.renumber(user, path)
            if body.get("touch"):
                store.touch(user, path)
            return json_response(self._node_json(user, store.node(user, path)))

    def _fs(self, body):
        store = self.app.store
        user = self._user(body["user"])
        path = self._path(body["path"])
        op = body["op"]
        with store.lock:
            parent = store.node(user, parent_of(path))
            if parent is None or not parent.is_dir:
                raise DavError(409, "parent of %r does not exist" % path)
            existing = store.node(user, path)
            if "expect_md5" in body and self._files_md5(store, user, path, existing) != body["expect_md5"]:
                raise PreconditionFailed("the files at %r are not the expected ones" % path)
            if op == "write":
                if existing is not None and existing.is_dir:
                    raise DavError(409, "%r is a folder" % path)
                data = (base64.b64decode(body["content_base64"]) if "content_base64" in body
                        else body.get("content", "").encode("utf-8"))
                temp = store.temp_path("control")
                with open(temp, "wb") as f:
                    f.write(data)
                node, _ = store.store_file(user, path, temp, mtime=body.get("mtime"))
            elif op == "mkdir":
                if existing is not None:
                    raise DavError(405, "%r exists" % path)
                node = store.mkdir(user, path)
            elif op == "delete":
                if existing is None:
                    raise NotFound("no item %r" % path)
                store.delete(user, path)
                return json_response({"ok": True})
            elif op == "move":
                target = self._path(body["to"])
                if existing is None:
                    raise NotFound("no item %r" % path)
                if store.node(user, target) is not None:
                    store.delete(user, target)
                node = store.move(user, path, target)
            else:
                raise BadRequest("unknown op %r" % op)
            return json_response(self._node_json(user, node))

    @staticmethod
    def _files_md5(store, user, path, existing):
        """Relative path -> md5 of every file on disk at or below `path` ("" for the item itself)."""
        if existing is None:
            return {}
        top = store.fs_path(user, path)
        files = [("", top)] if not existing.is_dir else [
            (os.path.relpath(os.path.join(folder, name), top).replace(os.sep, "/"), os.path.join(folder, name))
            for folder, _, names in os.walk(top) for name in names]
        sums = {}
        for relative, disk in files:
            with open(disk, "rb") as f:
                sums[relative] = hashlib.md5(f.read()).hexdigest()
        return sums

    def _patch_config(self, body):
        runtime = self.app.runtime
        with runtime.lock:
            for key in ("maintenance", "version", "version_string", "data_fingerprint"):
                if key in body:
                    setattr(runtime, key, body[key])
            for key, value in body.get("features", {}).items():
                if not hasattr(runtime.features, key):
                    raise BadRequest("unknown feature %r" % key)
                setattr(runtime.features, key, bool(value))
            if "direct_editors" in body:
                runtime.direct_editors = copy.deepcopy(body["direct_editors"])
            if "capabilities" in body:
                runtime.capability_overrides = capabilities.deep_merge(runtime.capability_overrides,
                                                                       body["capabilities"])
            for name, quota in body.get("quota", {}).items():
                self._user(name)
                self.app.users.set_quota(name, None if quota is None else int(quota))
