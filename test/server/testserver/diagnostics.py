"""The client-status diagnostics endpoint of the security_guard app.

  PUT apps/security_guard/diagnostics   a JSON report object; kept per user in the order received

Announced as {"security_guard": {"diagnostics": true}} while the feature
`diagnostics` is on (off by default); while it is off the endpoint answers
404. A report that is not a JSON object is refused with 400.

Control (`/__control/diagnostics`): GET {"reports": {user: [report, ...]}};
POST {"clear": true} forgets them.
"""

import copy
import json
import threading

from .ocs import OcsError


class DiagnosticsApi:
    def __init__(self, app):
        self.app = app
        self._lock = threading.Lock()
        self._reports = {}
        app.ocs.register("PUT", r"apps/security_guard/diagnostics", self.receive)
        app.control_extensions["diagnostics"] = self.control

    def reset(self):
        with self._lock:
            self._reports = {}

    def capabilities(self):
        if not self.app.runtime.features.diagnostics:
            return {}
        return {"security_guard": {"diagnostics": True}}

    def receive(self, app, request, match):
        if not app.runtime.features.diagnostics:
            raise OcsError(404, "Diagnostics are not enabled")
        try:
            report = json.loads(request.body.read_all(1 << 20) or b"null")
        except ValueError:
            raise OcsError(400, "The report is not JSON")
        if not isinstance(report, dict):
            raise OcsError(400, "The report must be a JSON object")
        with self._lock:
            self._reports.setdefault(request.user, []).append(report)
        return []

    def control(self, method, body):
        with self._lock:
            if method == "POST" and body.get("clear"):
                self._reports = {}
            return {"reports": copy.deepcopy(self._reports)}
