"""Pending federated shares, the target of the "Accept" and "Decline"
actions of a share notification.

  GET    ocs/v?.php/apps/files_sharing/api/v1/remote_shares/pending        the user's pending shares
  POST   ocs/v?.php/apps/files_sharing/api/v1/remote_shares/pending/<id>   accepts one
  DELETE ocs/v?.php/apps/files_sharing/api/v1/remote_shares/pending/<id>   declines one
  404 for an id the user has not pending.

Control (`/__control/remote-shares`): POST {"user", "name", "owner"} adds a
pending share and answers its id; GET lists every share with its state
(pending, accepted, declined).
"""

import copy
import threading

from .ocs import OcsError

BASE = r"apps/files_sharing/api/v1/remote_shares/pending"


class RemoteSharesApi:
    def __init__(self, app):
        self._lock = threading.Lock()
        self.reset()
        app.ocs.register("GET", BASE, self.pending)
        app.ocs.register("POST", BASE + r"/(\d+)", self.accept)
        app.ocs.register("DELETE", BASE + r"/(\d+)", self.decline)
        app.control_extensions["remote-shares"] = self.control

    def reset(self):
        with self._lock:
            self._shares = []

    def pending(self, app, request, match):
        with self._lock:
            return [copy.deepcopy(s) for s in self._shares if s["user"] == request.user and s["state"] == "pending"]

    def _settle(self, request, share_id, state):
        with self._lock:
            for share in self._shares:
                if share["id"] == share_id and share["user"] == request.user and share["state"] == "pending":
                    share["state"] = state
                    return []
        raise OcsError(404, "Share not found")

    def accept(self, app, request, match):
        return self._settle(request, int(match.group(1)), "accepted")

    def decline(self, app, request, match):
        return self._settle(request, int(match.group(1)), "declined")

    def control(self, method, body):
        with self._lock:
            if method == "POST":
                share = {"id": len(self._shares) + 1, "user": body["user"], "name": body.get("name", "Shared"),
                         "owner": body.get("owner", "someone@elsewhere"), "state": "pending"}
                self._shares.append(share)
                return {"id": share["id"]}
            return {"shares": copy.deepcopy(self._shares)}
