"""File actions that server apps declare for the desktop client
("client_integration" in the capabilities), the endpoints behind them and
the file-type icons the client shows beside them.

  capabilities   client_integration.textextract: two context-menu actions,
                 "Extract text" (POST extract/{fileId}, params fileId, filePath
                 and a third key, an icon, for text/ and application/pdf) and
                 "Summarize" (GET summary, no params, no icon, every type)
  ANY ocs/v?.php/apps/textextract/api/v1/<rest>
                 records the call and answers the configured reply data
                 (default: a tooltip-free answer with one "URL" child)
  GET apps/textextract/img/app-dark.svg, index.php/apps/theming/img/core/filetypes/<name>.svg
                 the icons (no authentication)

Control (`/__control/client-integration`): POST {"apps": {...}} replaces the
declared apps (null restores them), {"reply": {...}} the reply data, {"status": N}
the OCS status of replies (200 by default); GET lists the calls, each with
method, user, path and query (lists of values by name).
"""

import copy
import threading

from .httpcore import Response
from .ocs import OcsData

SVG = (b'<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16">'
       b'<path d="M2 1h8l4 4v10H2z" fill="%s"/></svg>\n')
FILE_TYPES = ("file", "text", "image", "audio", "video", "application-pdf", "x-office-document",
              "x-office-drawing", "x-office-presentation", "x-office-spreadsheet")


def default_apps():
    return {
        "textextract": {
            "version": 0.1,
            "context-menu": [
                {"name": "Extract text", "url": "/ocs/v2.php/apps/textextract/api/v1/extract/{fileId}",
                 "method": "POST", "params": {"filePath": "declared", "fileId": "declared", "mode": "fast"},
                 "icon": "/apps/textextract/img/app-dark.svg", "mimetype_filters": "text/, application/pdf"},
                {"name": "Summarize", "url": "/ocs/v2.php/apps/textextract/api/v1/summary",
                 "method": "GET", "icon": "", "mimetype_filters": ""},
            ],
        },
    }


def default_reply(app):
    return {"root": {"orientation": "vertical", "rows": [{"children": [
        {"element": "URL", "text": "Open the extracted text", "url": "/apps/textextract/result"}]}]}}


class ClientIntegrationApi:
    def __init__(self, app):
        self.app = app
        self._lock = threading.Lock()
        self.reset()
        for verb in ("GET", "POST", "PUT", "DELETE"):
            app.ocs.register(verb, r"apps/textextract/api/v1/(.+)", self.action)
        app.register_web("apps/textextract/img/app-dark.svg", self._icon(b"#222222"))
        for name in FILE_TYPES:
            app.register_web("index.php/apps/theming/img/core/filetypes/%s.svg" % name, self._icon(b"#0082c9"))
        app.control_extensions["client-integration"] = self.control

    def reset(self):
        with self._lock:
            self._apps = default_apps()
            self._reply = None
            self._status = 200
            self._calls = []

    def capabilities(self):
        with self._lock:
            return {"client_integration": copy.deepcopy(self._apps)}

    @staticmethod
    def _icon(colour):
        body = SVG % colour
        return lambda app, request: Response(200, [("Content-Type", "image/svg+xml")], body)

    def action(self, app, request, match):
        with self._lock:
            self._calls.append({"method": request.method, "user": request.user, "path": match.group(1),
                                "query": copy.deepcopy(request.query)})
            reply = copy.deepcopy(self._reply) if self._reply is not None else default_reply(app)
            status = self._status
        return OcsData(reply, status=None if status == 200 else status)

    def control(self, method, body):
        with self._lock:
            if method == "POST":
                if "apps" in body:
                    self._apps = default_apps() if body["apps"] is None else copy.deepcopy(body["apps"])
                if "reply" in body:
                    self._reply = copy.deepcopy(body["reply"])
                if "status" in body:
                    self._status = int(body["status"])
            return {"calls": copy.deepcopy(self._calls)}
