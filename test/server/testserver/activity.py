"""The activity app's API below apps/activity/api/v2 (JSON).

  GET activity?since=N&limit=L[&previews=true]   the caller's activities, newest (highest id) first; with
                                                 since > 0 only those older than activity N. limit is 1..200
                                                 (default 50). An empty page when nothing is left.
  GET activity/filter?object_type=T&object_id=I[&sort=asc]
                                                 the same, only activities about that object; with
                                                 sort=asc oldest first

Activities are recorded JSON documents as the real app sends them ("activity_id", "type", "subject",
"subject_rich", "object_type", "object_id", "object_name", "objects", "link", "datetime", "icon", "previews",
"user", ...); the server keeps them as given. Announced as the capability "activity".

Control (`/__control/activity`): GET {"activities": {user: [...]}}; POST {"user", "activities": [...]}
replaces a user's list, {"user", "add": [...]} appends to it.
"""

import copy
import threading

from .ocs import OcsError

DEFAULT_LIMIT = 50
MAX_LIMIT = 200


def _int_arg(request, name, default):
    value = request.query_value(name)
    if value is None or value == "":
        return default
    try:
        return int(value)
    except ValueError:
        raise OcsError(400, "Invalid %s" % name)


class ActivityApi:
    def __init__(self, app):
        self.app = app
        self._lock = threading.Lock()
        self.reset()
        base = r"apps/activity/api/v2/"
        app.ocs.register("GET", base + r"activity", self.list)
        app.ocs.register("GET", base + r"activity/filter", self.filtered)
        app.control_extensions["activity"] = self.control

    def reset(self):
        with self._lock:
            self._activities = {}

    def capabilities(self):
        return {"activity": {"apiv2": ["filters", "filters-api", "previews", "rich-strings"]}}

    def _page(self, request, keep):
        since = _int_arg(request, "since", 0)
        limit = _int_arg(request, "limit", DEFAULT_LIMIT)
        if not 1 <= limit <= MAX_LIMIT:
            raise OcsError(400, "Invalid limit")
        with self._lock:
            mine = [a for a in self._activities.get(request.user, []) if keep(a)]
        mine.sort(key=lambda a: a.get("activity_id", 0) if isinstance(a.get("activity_id"), int) else 0, reverse=True)
        if since > 0:
            mine = [a for a in mine if isinstance(a.get("activity_id"), int) and a["activity_id"] < since]
        return copy.deepcopy(mine[:limit])

    def list(self, app, request, match):
        return self._page(request, lambda a: True)

    def filtered(self, app, request, match):
        object_type = request.query_value("object_type", "")
        object_id = str(request.query_value("object_id", ""))
        page = self._page(request, lambda a: a.get("object_type") == object_type and str(a.get("object_id")) == object_id)
        return list(reversed(page)) if request.query_value("sort") == "asc" else page

    def control(self, method, body):
        with self._lock:
            if method == "POST":
                user = body["user"]
                if "activities" in body:
                    self._activities[user] = list(body["activities"])
                if "add" in body:
                    self._activities.setdefault(user, []).extend(body["add"])
            return {"activities": copy.deepcopy(self._activities)}
