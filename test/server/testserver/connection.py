"""What the client's account connection and updater talk to, besides the
core APIs: the terms-of-service state per user, the remote wipe
("index.php/core/wipe/check" and ".../success"), the navigation menu
("ocs/v2.php/core/navigation/apps") and an update server ("client/": the
update-information document, "client/download/<name>": the installer).

Control interface (`/__control/...`):

  GET  terms                                   {"unsigned": [users]}
  POST terms    {"user", "signed": bool}       whether the user accepted the terms
  GET  wipe                                    {"ordered": {token: user}, "confirmed": [tokens]}
  POST wipe     {"user", "token"}              order a wipe for that app password (all of the
                                               user's app passwords when no token is given)
  GET  update                                  the update document's fields and request count
  POST update   {"version", "versionstring", "web", "downloadurl", "checksum",
                 "installer": text, "installer_name"}
                                               the next replies of "client/"; "installer" is
                                               served at "client/download/<installer_name>"
                                               and "checksum": "auto" announces its SHA256
  POST apps     {"apps": [{"id", "name", "href", "icon"}]}  the navigation menu
"""

import hashlib
import json
import threading
from urllib.parse import parse_qs
from xml.sax.saxutils import escape

from .errors import DavError
from .httpcore import Response
from .ocs import OcsData

FORM_LIMIT = 1 << 16
INSTALLER_NAMES = ("installer.msi", "installer.exe")


def _json(data, status=200):
    return Response(status, [("Content-Type", "application/json; charset=utf-8")],
                    json.dumps(data, separators=(",", ":")).encode("utf-8"))


class Connection:
    def __init__(self, app):
        self.app = app
        self._lock = threading.Lock()
        self.reset()
        app.ocs.register("GET", r"apps/terms_of_service/terms", self._terms_api, first=True)
        app.ocs.register("GET", r"core/navigation/apps", self._apps_api)
        app.register_web("index.php/core/wipe/check", self._wipe_check)
        app.register_web("index.php/core/wipe/success", self._wipe_success)
        app.register_web("client", self._update_document)
        for name in INSTALLER_NAMES:
            app.register_web("client/download/" + name, self._installer)
        app.add_extension(self)

    def reset(self):
        with self._lock:
            self.unsigned = set()
            self.wipe_ordered = {}
            self.wipe_confirmed = []
            self.update = {}
            self.update_requests = 0
            self.installer = None
            self.installer_name = "installer.msi"
            self.apps = [
                {"id": "files", "order": 0, "href": "/apps/files/", "icon": "/apps/files/img/app.svg",
                 "type": "link", "name": "Files", "active": False, "classes": "", "unread": 0},
            ]

    # ------------------------------------------------------------ the APIs

    def _terms_api(self, app, request, match):
        with self._lock:
            signed = request.user not in self.unsigned
        return {"terms": [], "languages": {}, "hasSigned": signed}

    def _apps_api(self, app, request, match):
        with self._lock:
            apps = list(self.apps)
        tag = '"%s"' % hashlib.sha1(json.dumps(apps, sort_keys=True).encode()).hexdigest()
        return OcsData(apps, [("ETag", tag)])

    def _token(self, request):
        body = request.body.read_all(FORM_LIMIT).decode("utf-8", "replace")
        values = parse_qs(body, keep_blank_values=True).get("token", [])
        return values[0] if values else ""

    def _wipe_check(self, app, request):
        if request.method != "POST":
            raise DavError(405, "Method not allowed")
        token = self._token(request)
        with self._lock:
            ordered = token in self.wipe_ordered
        if not ordered and not any(token in u.app_passwords for u in app.users.all()):
            return _json({"error": "Unknown token"}, 404)
        return _json({"wipe": ordered})

    def _wipe_success(self, app, request):
        if request.method != "POST":
            raise DavError(405, "Method not allowed")
        token = self._token(request)
        with self._lock:
            user = self.wipe_ordered.pop(token, None)
            if user is None:
                return _json({"error": "No wipe was ordered for this token"}, 404)
            self.wipe_confirmed.append(token)
        app.users.remove_app_password(user, token)
        return _json({})

    def _update_document(self, app, request):
        with self._lock:
            self.update_requests += 1
            fields = dict(self.update)
        children = "".join("<%s>%s</%s>" % (k, escape(str(v)), k) for k, v in fields.items())
        body = '<?xml version="1.0"?>\n<harrowfieldclient>%s</harrowfieldclient>\n' % children
        return Response(200, [("Content-Type", "application/xml")], body.encode("utf-8"))

    def _installer(self, app, request):
        with self._lock:
            name, data = self.installer_name, self.installer
        if request.segments[1:] != ["download", name] or data is None:
            raise DavError(404, "Not found")
        return Response(200, [("Content-Type", "application/octet-stream")], data)

    # --------------------------------------------------------- the control

    def control(self, name, method, body):
        """Answers /__control/<name>; None when the name is not ours."""
        with self._lock:
            if name == "terms":
                if method == "POST":
                    if body.get("signed", True):
                        self.unsigned.discard(body["user"])
                    else:
                        self.unsigned.add(body["user"])
                return {"unsigned": sorted(self.unsigned)}
            if name == "wipe":
                if method == "POST":
                    user = self.app.users.get(body["user"])
                    tokens = [body["token"]] if body.get("token") else list(user.app_passwords)
                    for token in tokens:
                        self.wipe_ordered[token] = user.name
                return {"ordered": self.wipe_ordered, "confirmed": self.wipe_confirmed}
            if name == "update":
                if method == "POST":
                    installer = body.pop("installer", None)
                    if installer is not None:
                        self.installer = installer.encode("utf-8")
                    name = body.pop("installer_name", self.installer_name)
                    if name not in INSTALLER_NAMES:
                        raise ValueError("installer_name must be one of %s" % ", ".join(INSTALLER_NAMES))
                    self.installer_name = name
                    if body.get("checksum") == "auto" and self.installer is not None:
                        body["checksum"] = "SHA256:" + hashlib.sha256(self.installer).hexdigest()
                    self.update = body
                return {"fields": self.update, "requests": self.update_requests}
            if name == "apps":
                if method == "POST":
                    self.apps = body["apps"]
                return {"apps": self.apps}
        return None
