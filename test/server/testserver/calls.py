"""The chat app's call state: who takes part in a call.

  GET apps/velspar/api/v4/call/<token>   [{"actorType": "users", "actorId": id, ...}, ...]
  GET apps/velspar/api/v1/call/<token>   [{"userId": id, ...}, ...]
                                         OCS 404 for a call the server does not know

Control (`/__control/calls`): POST {"token", "participants": [ids]} sets a call's participants
(an empty list: the call was abandoned), {"token", "participants": null} forgets the call.
GET lists every call and how often its state was asked for.
"""

import copy
import threading

from .ocs import OcsError


class CallsApi:
    def __init__(self, app):
        self.app = app
        self._lock = threading.Lock()
        self.reset()
        app.ocs.register("GET", r"apps/velspar/api/(v1|v4)/call/([^/]+)", self.participants)
        app.control_extensions["calls"] = self.control

    def reset(self):
        with self._lock:
            self._calls = {}
            self._asked = {}

    def participants(self, app, request, match):
        version, token = match.group(1), match.group(2)
        with self._lock:
            self._asked[token] = self._asked.get(token, 0) + 1
            ids = copy.deepcopy(self._calls.get(token))
        if ids is None:
            raise OcsError(404, "Conversation not found")
        if version == "v4":
            return [{"actorType": "users", "actorId": i, "displayName": i, "inCall": 7} for i in ids]
        return [{"userId": i, "displayName": i, "inCall": 7} for i in ids]

    def control(self, method, body):
        with self._lock:
            if method == "POST" and "token" in body:
                if body.get("participants") is None:
                    self._calls.pop(body["token"], None)
                else:
                    self._calls[body["token"]] = [str(i) for i in body["participants"]]
            return {"calls": copy.deepcopy(self._calls), "asked": dict(self._asked)}
