"""Sharing: the share API, the recipient search, file tags and governance labels.

  GET    ocs/v?.php/apps/files_sharing/api/v1/shares?path=P[&reshares=true][&shared_with_me=true]
                                                   the shares of an item the caller made (or, with
                                                   shared_with_me, those others made with the caller);
                                                   404 when the item has none
  POST   .../shares                                form fields path, shareType (0 user, 1 group, 3 link,
                                                   4 e-mail), shareWith, permissions, password, name,
                                                   expireDate, note, label
  PUT    .../shares/<id>                           one of permissions, password, expireDate (yyyy-MM-dd, empty:
                                                   none), note, label, hideDownload (true/false)
  DELETE .../shares/<id>
  GET    .../sharees?search=S&itemType=T&page=N&perPage=M&lookup=true|false
                                                   users, groups, e-mail addresses and directory entries
                                                   matching S (case-insensitive), at most perPage per kind;
                                                   equal names under "exact"; the "lookup" list only with
                                                   lookup=true
  GET    ocs/v2.php/apps/governance/v1/labels/FILES/<fileid>[/<type>/available]
  POST   ocs/v2.php/apps/governance/v1/labels/FILES/<fileid>/<TYPE>/<labelId>     applies a label
  DELETE ocs/v2.php/apps/governance/v1/labels/FILES/<fileid>/<TYPE>/<labelId>     removes it

Link passwords are enforced with the capability files_sharing.public.password.enforced (a link
without one is answered with OCS status 403), e-mail passwords with
files_sharing.sharebymail.password.enforced (400). Passwords are kept as a hash.

Control (`/__control/sharing`): GET {"shares": [...], "groups", "directory", "lookup"}, every share
with its password hash; POST {"groups": {name: [members]}}, {"directory": [{"id", "name", "type"}]},
{"lookup": [...]}, {"share": {...}} adds a share as another client would (fields as in the replies,
plus "owner") and answers its id, {"shares": [...]} adds several and answers their ids.
`/__control/tags`: POST {"user", "path", "tags": [...], "system_tags": [{"tag", attributes...}]}.
`/__control/governance`: GET the labels and every file's assigned ids; POST {"enabled": bool}
(announces the capability "governance"), {"labels": {"sensitivity"|"retention"|"hold": [{"id",
"name", "priority", "description", "color"}]}}, {"status": N} answers every label request with
that OCS status.
"""

import copy
import datetime
import hashlib
import re
import threading
from urllib.parse import parse_qs

from . import BM_NS
from .errors import NotFound
from .ocs import OcsData, OcsError

SHARES = r"apps/files_sharing/api/v1/shares"
SHAREES = r"apps/files_sharing/api/v1/sharees"
GOVERNANCE = r"apps/governance/v1/labels/FILES/(\d+)"
FORM_LIMIT = 1 << 20
TYPE_USER, TYPE_GROUP, TYPE_LINK, TYPE_EMAIL = 0, 1, 3, 4
EMAIL = re.compile(r"^[^@\s]+@[^@\s]+\.[^@\s]+$")
LABEL_TYPES = ("sensitivity", "retention", "hold")
DEFAULT_LABELS = {
    "sensitivity": [
        {"id": "1", "name": "Public", "priority": 1, "description": "Anyone may see it", "color": "#2e7d32"},
        {"id": "2", "name": "Internal", "priority": 2, "description": "Staff only", "color": "#f9a825"},
        {"id": "3", "name": "Confidential", "priority": 3, "description": "Named people only", "color": "#c62828"},
    ],
    "retention": [
        {"id": "11", "name": "Keep one year", "priority": 1, "description": "", "color": "#1565c0"},
        {"id": "12", "name": "Keep seven years", "priority": 2, "description": "", "color": "#283593"},
    ],
    "hold": [
        {"id": "21", "name": "Audit 2026", "priority": 1, "description": "Legal hold for the audit", "color": "#6a1b9a"},
    ],
}


def _form(request):
    """The request's parameters: the query, and for POST and PUT a form body."""
    params = {k: v[-1] for k, v in request.query.items()}
    if request.method == "PUT":
        body = request.body.read_all(FORM_LIMIT)
        for name, values in parse_qs(body.decode("utf-8", "replace"), keep_blank_values=True).items():
            params[name] = values[-1]
    return params


def _int(value, name):
    try:
        return int(value)
    except (TypeError, ValueError):
        raise OcsError(400, "Invalid %s" % name)


class SharingApi:
    def __init__(self, app):
        self.app = app
        self._lock = threading.Lock()
        self.reset()
        app.ocs.register("GET", SHARES, self.list_shares)
        app.ocs.register("POST", SHARES, self.create_share)
        app.ocs.register("PUT", SHARES + r"/(\d+)", self.update_share)
        app.ocs.register("DELETE", SHARES + r"/(\d+)", self.delete_share)
        app.ocs.register("GET", SHAREES, self.sharees)
        app.ocs.register("GET", GOVERNANCE, self.assigned_labels)
        app.ocs.register("GET", GOVERNANCE + r"/(\w+)/available", self.available_labels)
        app.ocs.register("POST", GOVERNANCE + r"/(\w+)/([^/]+)", self.apply_label)
        app.ocs.register("DELETE", GOVERNANCE + r"/(\w+)/([^/]+)", self.remove_label)
        app.control_extensions["sharing"] = self.control
        app.control_extensions["tags"] = self.control_tags
        app.control_extensions["governance"] = self.control_governance

    def reset(self):
        with self._lock:
            self._shares = {}
            self._next_id = 1
            self._groups = {"staff": [u.name for u in self.app.users.all()]}
            self._directory = []
            self._lookup = []
            self._governance = False
            self._labels = copy.deepcopy(DEFAULT_LABELS)
            self._assigned = {}
            self._label_status = None

    def capabilities(self):
        with self._lock:
            return {"governance": {"enabled": True}} if self._governance else {}

    # ------------------------------------------------------------- shares

    def _node(self, user, path):
        clean = "/".join(s for s in (path or "").split("/") if s)
        node = self.app.store.node(user, clean)
        if node is None or (clean == "" and path not in ("/", "")):
            raise OcsError(404, "Wrong path, file/folder does not exist")
        return node, "/" + clean

    def _display(self, user):
        account = self.app.users.get(user)
        return account.display_name if account else user

    def _record(self, share):
        """A share as the API shows it; a link's share_with is its password hash."""
        record = {
            "id": str(share["id"]),
            "share_type": share["share_type"],
            "uid_owner": share["owner"],
            "displayname_owner": self._display(share["owner"]),
            "uid_file_owner": share["owner"],
            "displayname_file_owner": self._display(share["owner"]),
            "permissions": share["permissions"],
            "stime": share["stime"],
            "path": share["path"],
            "item_type": share["item_type"],
            "file_source": share["fileid"],
            "file_target": share["target"],
            "expiration": share["expiration"] + " 00:00:00" if share["expiration"] else None,
            "note": share["note"],
            "label": share["label"],
            "hide_download": 1 if share["hide_download"] else 0,
            "password": share["password"] or "",
        }
        if share["share_type"] == TYPE_LINK:
            record["token"] = share["token"]
            record["url"] = "%s/index.php/s/%s" % (self.app.base_url(), share["token"])
            record["share_with"] = share["password"] or None
            record["share_with_displayname"] = "(Shared link)"
        else:
            record["token"] = None
            record["share_with"] = share["share_with"]
            record["share_with_displayname"] = share["share_with_displayname"]
        return record

    def _caps(self):
        return self.app.runtime.capability_overrides

    def _enforced(self, *keys):
        value = self._caps()
        for key in keys:
            if not isinstance(value, dict):
                return False
            value = value.get(key)
        return value is True

    def list_shares(self, app, request, match):
        path = request.query_value("path")
        with self._lock:
            if request.query_value("shared_with_me") == "true":
                mine = [s for s in self._shares.values() if s["owner"] != request.user and self._reaches(s, request.user)
                        and (path is None or s["target"] == "/" + "/".join(p for p in path.split("/") if p))]
            else:
                if path is not None:
                    self._node(request.user, path)
                    path = "/" + "/".join(p for p in path.split("/") if p)
                mine = [s for s in self._shares.values() if s["owner"] == request.user and (path is None or s["path"] == path)]
                if path is not None and not mine:
                    raise OcsError(404, "Wrong path, file/folder does not exist or has no shares")
            return [self._record(s) for s in sorted(mine, key=lambda s: s["id"])]

    def _reaches(self, share, user):
        if share["share_type"] == TYPE_USER:
            return share["share_with"] == user
        if share["share_type"] == TYPE_GROUP:
            return user in self._groups.get(share["share_with"], [])
        return False

    def create_share(self, app, request, match):
        params = {k: v[-1] for k, v in request.query.items()}
        share_type = _int(params.get("shareType"), "shareType")
        node, path = self._node(request.user, params.get("path"))
        permissions = _int(params.get("permissions", "31" if node.is_dir else "19"), "permissions")
        password = params.get("password", "")
        share_with = params.get("shareWith", "")
        display = share_with
        if share_type == TYPE_USER:
            if share_with == request.user:
                raise OcsError(400, "You cannot share to yourself")
            if self.app.users.get(share_with) is None:
                raise OcsError(404, "Please specify a valid user")
            display = self._display(share_with)
        elif share_type == TYPE_GROUP:
            if share_with not in self._groups:
                raise OcsError(404, "Please specify a valid group")
        elif share_type == TYPE_EMAIL:
            if not EMAIL.match(share_with):
                raise OcsError(400, "Please specify a valid email address")
            if not password and self._enforced("files_sharing", "sharebymail", "password", "enforced"):
                raise OcsError(400, "A password is required for shares by mail")
        elif share_type == TYPE_LINK:
            if not password and self._enforced("files_sharing", "public", "password", "enforced"):
                raise OcsError(403, "Passwords are enforced for link and mail shares")
            if "permissions" not in params:
                permissions = 1
        else:
            raise OcsError(400, "Unknown share type")
        expiration = self._expiration(params.get("expireDate"))
        with self._lock:
            share = {
                "id": self._next_id, "share_type": share_type, "owner": request.user, "permissions": permissions,
                "stime": int(datetime.datetime.now().timestamp()), "path": path, "target": path,
                "item_type": "folder" if node.is_dir else "file", "fileid": node.fileid, "expiration": expiration,
                "note": params.get("note", ""), "label": params.get("label", params.get("name", "")),
                "hide_download": False, "password": self._hash(password),
                "token": hashlib.sha1(("%s-%d" % (path, self._next_id)).encode()).hexdigest()[:15] if share_type == TYPE_LINK else None,
                "share_with": share_with if share_type != TYPE_LINK else None, "share_with_displayname": display,
            }
            self._shares[share["id"]] = share
            self._next_id += 1
            return OcsData(self._record(share))

    @staticmethod
    def _hash(password):
        return "sha256:" + hashlib.sha256(password.encode("utf-8")).hexdigest() if password else None

    @staticmethod
    def _expiration(text):
        if not text:
            return None
        try:
            return datetime.date.fromisoformat(text).isoformat()
        except ValueError:
            raise OcsError(400, "Invalid date, date format must be YYYY-MM-DD")

    def _own_share(self, request, share_id):
        share = self._shares.get(share_id)
        if share is None or share["owner"] != request.user:
            raise OcsError(404, "Wrong share ID, share does not exist")
        return share

    def update_share(self, app, request, match):
        params = _form(request)
        with self._lock:
            share = self._own_share(request, int(match.group(1)))
            if "permissions" in params:
                share["permissions"] = _int(params["permissions"], "permissions")
            if "password" in params:
                if not params["password"] and share["share_type"] == TYPE_LINK \
                        and self._enforced("files_sharing", "public", "password", "enforced"):
                    raise OcsError(400, "Passwords are enforced for link and mail shares")
                share["password"] = self._hash(params["password"])
            if "expireDate" in params:
                share["expiration"] = self._expiration(params["expireDate"])
            if "note" in params:
                share["note"] = params["note"]
            if "label" in params:
                share["label"] = params["label"]
            if "hideDownload" in params:
                share["hide_download"] = params["hideDownload"] == "true"
            return self._record(share)

    def delete_share(self, app, request, match):
        with self._lock:
            share = self._own_share(request, int(match.group(1)))
            del self._shares[share["id"]]
            return []

    # ------------------------------------------------------------ sharees

    def sharees(self, app, request, match):
        search = request.query_value("search", "")
        per_page = max(1, min(_int(request.query_value("perPage", "200"), "perPage"), 200))
        lookup = request.query_value("lookup") == "true"
        needle = search.lower()
        result = {key: [] for key in ("users", "groups", "emails", "remotes", "circles", "rooms", "lookup")}
        exact = {key: [] for key in result}

        def entry(label, share_type, share_with, info=None):
            value = {"shareType": share_type, "shareWith": share_with}
            if info:
                value["shareWithAdditionalInfo"] = info
            return {"label": label, "value": value}

        def offer(key, label, share_type, share_with, info=None):
            if share_with.lower() == needle or label.lower() == needle:
                exact[key].append(entry(label, share_type, share_with, info))
            elif needle and (needle in share_with.lower() or needle in label.lower()):
                if len(result[key]) < per_page:
                    result[key].append(entry(label, share_type, share_with, info))

        with self._lock:
            for user in self.app.users.all():
                if user.name != request.user:
                    offer("users", user.display_name, TYPE_USER, user.name, user.email)
            for group in sorted(self._groups):
                offer("groups", group, TYPE_GROUP, group)
            kinds = {0: "users", 1: "groups", 4: "emails", 6: "remotes", 7: "circles", 10: "rooms"}
            for item in self._directory:
                offer(kinds.get(item.get("type", 0), "users"), item["name"], item.get("type", 0), item["id"])
            if lookup:
                for item in self._lookup:
                    if needle in item["name"].lower() or needle in item["id"].lower():
                        result["lookup"].append(entry(item["name"], item.get("type", 6), item["id"]))
        if EMAIL.match(search) and not any(e["value"]["shareWith"] == search for e in exact["emails"]):
            exact["emails"].append(entry(search, TYPE_EMAIL, search))
        result["exact"] = exact
        return result

    # ---------------------------------------------------------- governance

    def _governance_reply(self, data):
        if self._label_status:
            raise OcsError(self._label_status, "The governance app refused the request")
        return data

    def _label_type(self, text):
        text = text.lower()
        if text not in LABEL_TYPES:
            raise OcsError(400, "Unknown label type")
        return text

    def _check_file(self, request, fileid):
        if self.app.store.node_by_fileid(request.user, int(fileid)) is None:
            raise OcsError(404, "File not found")

    def assigned_labels(self, app, request, match):
        self._check_file(request, match.group(1))
        with self._lock:
            assigned = self._assigned.get(match.group(1), set())
            return self._governance_reply([dict(label, type=kind) for kind in LABEL_TYPES
                                           for label in self._labels[kind] if label["id"] in assigned])

    def available_labels(self, app, request, match):
        self._check_file(request, match.group(1))
        kind = self._label_type(match.group(2))
        with self._lock:
            assigned = self._assigned.get(match.group(1), set())
            return self._governance_reply([dict(label, isAssigned=label["id"] in assigned) for label in self._labels[kind]])

    def _change_label(self, request, match, add):
        self._check_file(request, match.group(1))
        kind = self._label_type(match.group(2))
        label_id = match.group(3)
        with self._lock:
            self._governance_reply(None)
            if not any(label["id"] == label_id for label in self._labels[kind]):
                raise OcsError(404, "Unknown label")
            assigned = self._assigned.setdefault(match.group(1), set())
            if add:
                assigned.add(label_id)
            else:
                assigned.discard(label_id)
            return []

    def apply_label(self, app, request, match):
        return self._change_label(request, match, True)

    def remove_label(self, app, request, match):
        return self._change_label(request, match, False)

    # ------------------------------------------------------------- control

    def control(self, method, body):
        with self._lock:
            if method == "POST":
                if "groups" in body:
                    self._groups = {name: list(members) for name, members in body["groups"].items()}
                if "directory" in body:
                    self._directory = list(body["directory"])
                if "lookup" in body:
                    self._lookup = list(body["lookup"])
                if "shares" in body:
                    return {"ids": [self._add_control_share(spec) for spec in body["shares"]]}
                if "share" in body:
                    return {"id": self._add_control_share(body["share"])}
            return {"shares": [dict(s) for s in sorted(self._shares.values(), key=lambda s: s["id"])],
                    "groups": copy.deepcopy(self._groups), "directory": copy.deepcopy(self._directory),
                    "lookup": copy.deepcopy(self._lookup)}

    def _add_control_share(self, body_share):
        """A share another client made; called under the lock."""
        spec = dict(body_share)
        owner = spec.pop("owner")
        node = self.app.store.node(owner, spec["path"].strip("/"))
        share = {
            "id": self._next_id, "share_type": spec.get("share_type", TYPE_USER), "owner": owner,
            "permissions": spec.get("permissions", 31), "stime": 0, "path": spec["path"],
            "target": spec.get("target", spec["path"]), "item_type": "folder" if node and node.is_dir else "file",
            "fileid": node.fileid if node else 0, "expiration": spec.get("expiration"), "note": spec.get("note", ""),
            "label": spec.get("label", ""), "hide_download": spec.get("hide_download", False),
            "password": self._hash(spec.get("password", "")), "token": spec.get("token"),
            "share_with": spec.get("share_with"), "share_with_displayname": spec.get("share_with_displayname", spec.get("share_with")),
        }
        self._shares[share["id"]] = share
        self._next_id += 1
        return share["id"]

    def control_tags(self, method, body):
        if method != "POST":
            return {}
        store = self.app.store
        node = store.node(body["user"], "/".join(s for s in body.get("path", "").split("/") if s))
        if node is None:
            raise NotFound("no such item")
        esc = lambda text: str(text).replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")
        tags = "".join("<bm:tag>%s</bm:tag>" % esc(t) for t in body.get("tags", []))
        system = []
        for tag in body.get("system_tags", []):
            attrs = "".join(' bm:%s="%s"' % (k, esc(v)) for k, v in tag.items() if k != "tag" and re.match(r"^[\w-]+$", k))
            system.append("<bm:system-tag%s>%s</bm:system-tag>" % (attrs, esc(tag.get("tag", ""))))
        store.set_prop(node.fileid, BM_NS, "tags", tags or None)
        store.set_prop(node.fileid, BM_NS, "system-tags", "".join(system) or None)
        return {"ok": True, "fileid": node.fileid}

    def control_governance(self, method, body):
        with self._lock:
            if method == "POST":
                if "enabled" in body:
                    self._governance = bool(body["enabled"])
                if "labels" in body:
                    for kind, labels in body["labels"].items():
                        self._labels[self._label_type(kind)] = list(labels)
                if "status" in body:
                    self._label_status = body["status"] or None
            return {"enabled": self._governance, "labels": copy.deepcopy(self._labels),
                    "assigned": {fileid: sorted(ids) for fileid, ids in self._assigned.items()}}
