"""Profile actions: the hovercard API and the icons it points to.

  GET hovercard/v1/<user>            {"userId", "displayName", "actions": [{title, icon, hyperlink, appId}]};
                                     OCS 404 for an unknown user
  GET core/img/actions/<name>        the action icons (no authentication): profile.svg and mail.svg are
                                     SVG documents, declared.svg starts with an XML declaration,
                                     picture.png is a PNG

Control (`/__control/hovercard`): POST {"user", "actions": [...]} replaces that user's actions with the
given JSON values, unchecked, so that tests can send malformed ones; {"user", "actions": null} restores
the default. GET lists the replacements.
"""

import copy
import threading

from .httpcore import Response
from .ocs import OcsError

SVG = (b'<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16">'
       b'<rect x="2" y="2" width="12" height="12" fill="%s"/></svg>\n')
ICONS = {
    "profile.svg": ("image/svg+xml", SVG % b"#0082c9"),
    "mail.svg": ("image/svg+xml", SVG % b"#d00000"),
    "declared.svg": ("image/svg+xml", b'<?xml version="1.0" encoding="UTF-8"?>\n' + SVG % b"#00a000"),
    # A 1x1 PNG.
    "picture.png": ("image/png", bytes.fromhex(
        "89504e470d0a1a0a0000000d4948445200000001000000010806000000"
        "1f15c4890000000d49444154789c6360f8cfc0f01f0005000201e2213bc9"
        "0000000049454e44ae426082")),
}


class HovercardApi:
    def __init__(self, app):
        self.app = app
        self._lock = threading.Lock()
        self._overrides = {}
        app.ocs.register("GET", r"hovercard/v1/([^/]+)", self.hovercard)
        for name, (content_type, body) in ICONS.items():
            app.register_web("core/img/actions/" + name, self._icon_page(content_type, body))
        app.control_extensions["hovercard"] = self.control

    def reset(self):
        with self._lock:
            self._overrides = {}

    @staticmethod
    def _icon_page(content_type, body):
        return lambda app, request: Response(200, [("Content-Type", content_type)], body)

    def hovercard(self, app, request, match):
        name = match.group(1)
        user = app.users.get(name)
        if user is None:
            raise OcsError(404, "User not found")
        with self._lock:
            actions = copy.deepcopy(self._overrides.get(name))
        if actions is None:
            base = app.base_url()
            actions = [
                {"title": "View profile", "icon": base + "/core/img/actions/profile.svg",
                 "hyperlink": base + "/u/" + name, "appId": "core"},
                {"title": "Email", "icon": base + "/core/img/actions/mail.svg",
                 "hyperlink": "mailto:" + user.email, "appId": "email"},
            ]
        return {"userId": name, "displayName": user.display_name, "actions": actions}

    def control(self, method, body):
        with self._lock:
            if method == "POST":
                if body.get("actions") is None:
                    self._overrides.pop(body["user"], None)
                else:
                    self._overrides[body["user"]] = copy.deepcopy(body["actions"])
            return {"overrides": copy.deepcopy(self._overrides)}
