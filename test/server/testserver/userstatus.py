"""The user-status OCS API below apps/user_status/api/v1 (JSON bodies).

  GET    user_status                     the caller's status
  PUT    user_status/status              {"statusType"}: online, away, dnd, invisible, offline, busy (busy only
                                         while the capability says so); 400 for anything else
  PUT    user_status/message/custom      {"statusIcon", "message", "clearAt"}; 400 when the icon is not one
                                         emoji-like character, the message is longer than 80 characters or
                                         clearAt is not null or a time in the future (64-bit seconds)
  PUT    user_status/message/predefined  {"messageId", "clearAt"}; 400 for an unknown id
  DELETE user_status/message             clears message, icon and clearAt; keeps the status
  GET    predefined_statuses             the predefined messages

A message whose clearAt has passed is cleared when the status is read.

Control (`/__control/user-status`): GET the status of every user;
POST {"user", ...status fields} changes one user's status as the web
interface would (`status`, `message`, `icon`, `messageId`, `clearAt`);
POST {"predefined": [...]} replaces the predefined messages (a reset restores them).
"""

import copy
import json
import threading
import time

from .ocs import OcsError

STATES = ("online", "away", "dnd", "invisible", "offline", "busy")
MESSAGE_LIMIT = 80

PREDEFINED = [
    {"id": "meeting", "icon": "\U0001F4C5", "message": "In a meeting", "clearAt": {"type": "period", "time": 3600},
     "visible": True},
    {"id": "commuting", "icon": "\U0001F68C", "message": "Commuting", "clearAt": {"type": "period", "time": 1800},
     "visible": True},
    {"id": "remote-work", "icon": "\U0001F3E1", "message": "Working remotely",
     "clearAt": {"type": "end-of", "time": "day"}, "visible": True},
    {"id": "sick-leave", "icon": "\U0001F912", "message": "Out sick", "clearAt": {"type": "end-of", "time": "day"},
     "visible": True},
    {"id": "vacationing", "icon": "\U0001F334", "message": "Vacationing", "clearAt": None, "visible": True},
]


def _empty_status(user):
    return {"userId": user, "message": None, "messageId": None, "messageIsPredefined": False, "icon": None,
            "clearAt": None, "status": "online", "statusIsUserDefined": False}


def _json_body(request):
    raw = request.body.read_all(1 << 16)
    if not raw.strip():
        return {}
    try:
        data = json.loads(raw)
    except ValueError:
        raise OcsError(400, "The body is not JSON")
    if not isinstance(data, dict):
        raise OcsError(400, "The body must be a JSON object")
    return data


def _clear_at(value):
    if value is None:
        return None
    if isinstance(value, bool) or not isinstance(value, int):
        raise OcsError(400, "Invalid clearAt value")
    if value <= int(time.time()):
        raise OcsError(400, "clearAt is in the past")
    return value


class UserStatusApi:
    def __init__(self, app):
        self.app = app
        self._lock = threading.Lock()
        self._statuses = {}
        self._predefined = copy.deepcopy(PREDEFINED)
        base = r"apps/user_status/api/v1/"
        app.ocs.register("GET", base + r"user_status", self.get_status)
        app.ocs.register("PUT", base + r"user_status/status", self.set_state)
        app.ocs.register("PUT", base + r"user_status/message/custom", self.set_custom)
        app.ocs.register("PUT", base + r"user_status/message/predefined", self.set_predefined)
        app.ocs.register("DELETE", base + r"user_status/message", self.clear_message)
        app.ocs.register("GET", base + r"predefined_statuses", self.predefined)
        app.control_extensions["user-status"] = self.control

    def reset(self):
        with self._lock:
            self._statuses = {}
            self._predefined = copy.deepcopy(PREDEFINED)

    def capabilities(self):
        runtime = self.app.runtime
        if not runtime.features.user_status:
            return {}
        return {"user_status": {"enabled": True, "restore": True, "supports_emoji": True,
                                "supports_busy": bool(runtime.features.user_status_busy)}}

    def _require_enabled(self):
        if not self.app.runtime.features.user_status:
            raise OcsError(404, "The user status app is not enabled")

    def _status(self, user):
        """The user's stored status, with an expired message cleared. Holds no lock."""
        status = self._statuses.setdefault(user, _empty_status(user))
        if status["clearAt"] is not None and status["clearAt"] <= int(time.time()):
            status.update(message=None, messageId=None, messageIsPredefined=False, icon=None, clearAt=None)
        return status

    def get_status(self, app, request, match):
        self._require_enabled()
        with self._lock:
            return copy.deepcopy(self._status(request.user))

    def set_state(self, app, request, match):
        self._require_enabled()
        state = _json_body(request).get("statusType")
        allowed = STATES if app.runtime.features.user_status_busy else STATES[:-1]
        if state not in allowed:
            raise OcsError(400, "Invalid status type")
        with self._lock:
            status = self._status(request.user)
            status.update(status=state, statusIsUserDefined=True)
            return copy.deepcopy(status)

    def set_custom(self, app, request, match):
        self._require_enabled()
        body = _json_body(request)
        icon = body.get("statusIcon")
        message = body.get("message")
        if icon is not None and (not isinstance(icon, str) or not 0 < len(icon) <= 8):
            raise OcsError(400, "Invalid icon value")
        if message is not None and (not isinstance(message, str) or len(message) > MESSAGE_LIMIT):
            raise OcsError(400, "Message is too long")
        clear_at = _clear_at(body.get("clearAt"))
        with self._lock:
            status = self._status(request.user)
            status.update(message=message or None, messageId=None, messageIsPredefined=False, icon=icon,
                          clearAt=clear_at)
            return copy.deepcopy(status)

    def set_predefined(self, app, request, match):
        self._require_enabled()
        body = _json_body(request)
        with self._lock:
            entry = next((copy.deepcopy(p) for p in self._predefined if p["id"] == body.get("messageId")), None)
        if entry is None:
            raise OcsError(400, "Unknown predefined message id")
        clear_at = _clear_at(body.get("clearAt"))
        with self._lock:
            status = self._status(request.user)
            status.update(message=entry["message"], messageId=entry["id"], messageIsPredefined=True,
                          icon=entry["icon"], clearAt=clear_at)
            return copy.deepcopy(status)

    def clear_message(self, app, request, match):
        self._require_enabled()
        with self._lock:
            self._status(request.user).update(message=None, messageId=None, messageIsPredefined=False, icon=None,
                                              clearAt=None)
        return []

    def predefined(self, app, request, match):
        self._require_enabled()
        with self._lock:
            return copy.deepcopy(self._predefined)

    def control(self, method, body):
        with self._lock:
            if method == "POST" and "predefined" in body:
                self._predefined = copy.deepcopy(body["predefined"])
            elif method == "POST":
                user = body["user"]
                if self.app.users.get(user) is None:
                    raise KeyError("no user %r" % user)
                status = self._status(user)
                for key in ("status", "message", "icon", "messageId", "clearAt", "messageIsPredefined"):
                    if key in body:
                        status[key] = body[key]
            return {"statuses": copy.deepcopy(self._statuses)}
