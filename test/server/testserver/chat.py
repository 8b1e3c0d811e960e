"""Chat conversations: posting a message, as replies from the desktop
client do.

  POST ocs/v2.php/apps/velspar/api/v1/chat/<token>   query or form fields `message`, `replyTo`;
        answers 201 with {"id", "token", "message", "replyTo", "actorId"}; 400 without a message

Control (`/__control/chat`): GET lists the posted messages with their token,
user and fields.
"""

import copy
import threading

from .ocs import OcsData, OcsError


class ChatApi:
    def __init__(self, app):
        self._lock = threading.Lock()
        self.reset()
        app.ocs.register("POST", r"apps/velspar/api/v1/chat/(.+)", self.post)
        app.control_extensions["chat"] = self.control

    def reset(self):
        with self._lock:
            self._messages = []

    def post(self, app, request, match):
        message = request.query_value("message", "")
        if not message:
            raise OcsError(400, "No message")
        with self._lock:
            entry = {"id": len(self._messages) + 1, "token": match.group(1), "message": message,
                     "replyTo": request.query_value("replyTo", ""), "actorId": request.user}
            self._messages.append(entry)
        return OcsData(copy.deepcopy(entry), status=201)

    def control(self, method, body):
        with self._lock:
            return {"messages": copy.deepcopy(self._messages)}
