"""Team folders: the list of folders the user can reach.

  GET index.php/apps/groupfolders/folders?format=json&applicable=1
      {"ocs": {"meta": ..., "data": {id: {"id", "mount_point", ...}}}}; an empty list is the JSON array []
      as the real app sends it. Authenticated.

Control (`/__control/groupfolders`): POST {"mount_points": [text, ...]} sets the folders (ids from 1 on);
{"raw": text} makes the next replies that body verbatim (for malformed replies); GET lists them.
"""

import json
import threading

from .httpcore import Response


class GroupFoldersApi:
    def __init__(self, app):
        self.app = app
        self._lock = threading.Lock()
        self.reset()
        app.register_web("index.php/apps/groupfolders/folders", self.folders, auth=True)
        app.control_extensions["groupfolders"] = self.control

    def reset(self):
        with self._lock:
            self._mount_points = []
            self._raw = None

    def folders(self, app, request):
        with self._lock:
            if self._raw is not None:
                body = self._raw.encode("utf-8")
            else:
                data = {str(i + 1): {"id": i + 1, "mount_point": mount, "permissions": 31, "quota": -3}
                        for i, mount in enumerate(self._mount_points)} or []
                body = json.dumps({"ocs": {"meta": {"status": "ok", "statuscode": 100, "message": "OK"},
                                           "data": data}}).encode("utf-8")
        return Response(200, [("Content-Type", "application/json; charset=utf-8")], body)

    def control(self, method, body):
        with self._lock:
            if method == "POST":
                if "mount_points" in body:
                    self._mount_points = [str(m) for m in body["mount_points"]]
                self._raw = body.get("raw")
            return {"mount_points": list(self._mount_points), "raw": self._raw}
