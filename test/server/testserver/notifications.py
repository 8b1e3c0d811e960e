"""The notifications app's API below apps/notifications/api/v2, and chat replies (JSON).

  GET    notifications            the caller's notifications, with an ETag over them; 304 without a body
                                  when If-None-Match names the current ETag
  DELETE notifications/<id>       dismisses one (404 for an unknown id)
  DELETE notifications            dismisses all
  any    notifications/test-action/<id>/<name>
                                  a notification's own action: recorded, and the notification removed;
                                  answers with the OCS status the control set for it (200 by default)
  POST   apps/velspar/api/v1/chat/<token>?message=M&replyTo=R
                                  a chat reply: recorded; answers {"id", "message": M}

Notifications are recorded JSON documents as the real app sends them ("notification_id", "object_type",
"object_id", "subject", "subjectRichParameters", "message", "link", "actions", "datetime", "shouldNotify", ...).
Announced as the capability "notifications" with its "ocs-endpoints".

Control (`/__control/notifications`): GET {"notifications": {user: [...]}, "actions": [...], "deleted": [...],
"replies": [...], "etag": bool}; POST {"user", "notifications": [...]} replaces a user's list;
{"etag": false} sends no ETag header (and never 304); {"action_status": N} sets the status of the actions.
"""

import copy
import hashlib
import json
import threading

from .httpcore import Response
from .ocs import OcsData, OcsError


class NotificationsApi:
    def __init__(self, app):
        self.app = app
        self._lock = threading.Lock()
        self.reset()
        base = r"apps/notifications/api/v2/notifications"
        app.ocs.register("GET", base, self.list)
        app.ocs.register("DELETE", base, self.delete_all)
        app.ocs.register("DELETE", base + r"/(\d+)", self.delete)
        for verb in ("GET", "POST", "PUT", "DELETE"):
            app.ocs.register(verb, base + r"/test-action/(\d+)/(\w+)", self.action)
        app.ocs.register("POST", r"apps/velspar/api/v1/chat/([A-Za-z0-9_-]+)", self.reply)
        app.control_extensions["notifications"] = self.control

    def reset(self):
        with self._lock:
            self._notifications = {}
            self._actions = []
            self._deleted = []
            self._replies = []
            self._send_etag = True
            self._action_status = 200

    def capabilities(self):
        return {"notifications": {"ocs-endpoints": ["list", "get", "delete", "delete-all", "icons", "rich-strings",
                                                    "action-web", "user-status"]}}

    @staticmethod
    def _etag(items):
        return '"%s"' % hashlib.sha1(json.dumps(items, sort_keys=True).encode("utf-8")).hexdigest()

    def list(self, app, request, match):
        with self._lock:
            mine = copy.deepcopy(self._notifications.get(request.user, []))
            send_etag = self._send_etag
        if not send_etag:
            return mine
        tag = self._etag(mine)
        if request.header("If-None-Match") == tag:
            return Response(304, [("ETag", tag)], b"")
        return OcsData(mine, [("ETag", tag)])

    def _remove(self, user, notification_id):
        items = self._notifications.get(user, [])
        kept = [n for n in items if n.get("notification_id") != notification_id]
        self._notifications[user] = kept
        return len(kept) != len(items)

    def delete(self, app, request, match):
        notification_id = int(match.group(1))
        with self._lock:
            if not self._remove(request.user, notification_id):
                raise OcsError(404, "Notification not found")
            self._deleted.append({"user": request.user, "id": notification_id})
        return []

    def delete_all(self, app, request, match):
        with self._lock:
            for n in self._notifications.get(request.user, []):
                self._deleted.append({"user": request.user, "id": n.get("notification_id")})
            self._notifications[request.user] = []
        return []

    def action(self, app, request, match):
        notification_id = int(match.group(1))
        with self._lock:
            status = self._action_status
            self._actions.append({"user": request.user, "id": notification_id, "name": match.group(2),
                                  "method": request.method})
            if status == 200:
                self._remove(request.user, notification_id)
        if status != 200:
            raise OcsError(status, "Action refused")
        return []

    def reply(self, app, request, match):
        message = request.query_value("message", "")
        with self._lock:
            self._replies.append({"user": request.user, "token": match.group(1), "message": message,
                                  "replyTo": request.query_value("replyTo", "")})
            reply_id = len(self._replies)
        return {"id": reply_id, "message": message}

    def control(self, method, body):
        with self._lock:
            if method == "POST":
                if "user" in body and "notifications" in body:
                    self._notifications[body["user"]] = list(body["notifications"])
                if "etag" in body:
                    self._send_etag = bool(body["etag"])
                if "action_status" in body:
                    self._action_status = int(body["action_status"])
            return {"notifications": copy.deepcopy(self._notifications), "actions": list(self._actions),
                    "deleted": list(self._deleted), "replies": list(self._replies), "etag": self._send_etag}
