"""The browser login flow: a client asks for a login page and a poll token,
the user logs in on that page in a browser, which creates an app password,
and the client's polls fetch it once.

  POST index.php/login/v2            {"poll": {"token", "endpoint"}, "login": page address}
  GET  index.php/login/v2/flow?id=I  the login page (a form with user name and password); the
                                     query item "user" fills the user name in
  POST index.php/login/v2/flow?id=I  form fields "user" and "password" (the user's password or
                                     an app password): grants the flow; 403 for a wrong login
  POST index.php/login/v2/poll       form field "token": 404 while the flow is pending or unknown,
                                     then {"server", "loginName", "appPassword"} once; the flow
                                     is gone after that

Control (`/__control/login-flow`):

  GET                                          {"flows": [{"id", "state", "polls", "user",
                                                "login_query", "app_password"}], "polls": [{"start", "end"}]}
  POST {"id" | "login": page address, "user"}  grant the flow as that user, as the page does
  POST {"server": url}                         the server address the next grants return
                                               (null: the server's own); for tests of clients
                                               that must refuse a downgrade to http
  POST {"clear_polls": true}                   forget the recorded poll times
  POST {"poll_delay_ms": N}                    answer each poll N ms late (inside its recorded time)

Every poll's start and end (seconds, monotonic clock) is recorded so that
tests can check that a client never has two polls out at once.
"""

import base64
import html
import json
import secrets
import threading
import time
from urllib.parse import parse_qs, urlencode

from .errors import DavError
from .httpcore import Response

FORM_LIMIT = 1 << 16


def _json(data, status=200):
    return Response(status, [("Content-Type", "application/json; charset=utf-8")],
                    json.dumps(data, separators=(",", ":")).encode("utf-8"))


class _Flow:
    def __init__(self, login_query):
        self.id = secrets.token_hex(16)
        self.token = secrets.token_urlsafe(48)
        self.state = "pending"
        self.user = None
        self.app_password = None
        self.server = None
        self.polls = 0
        self.login_query = login_query

    def to_json(self):
        return {"id": self.id, "state": self.state, "polls": self.polls, "user": self.user,
                "login_query": self.login_query, "app_password": self.app_password}


class LoginFlow:
    def __init__(self, app):
        self.app = app
        self._lock = threading.Lock()
        self.reset()
        app.register_web("index.php/login/v2", self._start)
        app.register_web("index.php/login/v2/flow", self._page)
        app.register_web("index.php/login/v2/poll", self._poll)
        app.control_extensions["login-flow"] = self.control

    def reset(self):
        with self._lock:
            self._flows = {}
            self._server_override = None
            self._poll_times = []
            self._poll_delay = 0

    # ------------------------------------------------------------ the pages

    def _start(self, app, request):
        if request.method != "POST":
            raise DavError(405, "Method not allowed")
        request.body.read_all(FORM_LIMIT)
        flow = _Flow({})
        with self._lock:
            self._flows[flow.id] = flow
        base = app.base_url()
        return _json({
            "poll": {"token": flow.token, "endpoint": base + "/index.php/login/v2/poll"},
            "login": base + "/index.php/login/v2/flow?" + urlencode({"id": flow.id}),
        })

    def _page(self, app, request):
        flow_id = request.query_value("id", "")
        with self._lock:
            flow = self._flows.get(flow_id)
            if flow is not None and request.method == "GET":
                flow.login_query = {k: v[0] for k, v in request.query.items()}
        if flow is None:
            raise DavError(404, "Unknown login flow")
        if request.method == "GET":
            return self._form(flow, request.query_value("user", ""), "")
        if request.method != "POST":
            raise DavError(405, "Method not allowed")
        fields = parse_qs(request.body.read_all(FORM_LIMIT).decode("utf-8", "replace"), keep_blank_values=True)
        user = fields.get("user", [""])[0]
        password = fields.get("password", [""])[0]
        header = "Basic " + base64.b64encode(("%s:%s" % (user, password)).encode()).decode()
        if app.users.authenticate(header) is None:
            response = self._form(flow, user, "Wrong user name or password.")
            response.status = 403
            return response
        if not self.grant(flow_id, user):
            raise DavError(404, "Unknown login flow")
        return Response(200, [("Content-Type", "text/html; charset=utf-8")],
                        b"<html><body><p>Account connected. You may close this window.</p></body></html>\n")

    @staticmethod
    def _form(flow, user, error):
        body = ("<html><body><h1>Log in</h1>%s<form method=\"post\" action=\"flow?id=%s\">"
                "<input name=\"user\" value=\"%s\"><input name=\"password\" type=\"password\">"
                "<button type=\"submit\">Grant access</button></form></body></html>\n"
                % ("<p>%s</p>" % html.escape(error) if error else "", html.escape(flow.id),
                   html.escape(user)))
        return Response(200, [("Content-Type", "text/html; charset=utf-8")], body.encode("utf-8"))

    def _poll(self, app, request):
        if request.method != "POST":
            raise DavError(405, "Method not allowed")
        started = time.monotonic()
        try:
            with self._lock:
                delay = self._poll_delay
            time.sleep(delay / 1000.0)
            fields = parse_qs(request.body.read_all(FORM_LIMIT).decode("utf-8", "replace"), keep_blank_values=True)
            token = fields.get("token", [""])[0]
            with self._lock:
                flow = next((f for f in self._flows.values() if f.token == token), None) if token else None
                if flow is not None:
                    flow.polls += 1
                if flow is None or flow.state != "granted":
                    raise DavError(404, "Login flow not granted yet")
                del self._flows[flow.id]
                flow.state = "done"
                server = flow.server
            return _json({"server": server, "loginName": flow.user, "appPassword": flow.app_password})
        finally:
            with self._lock:
                self._poll_times.append({"start": started, "end": time.monotonic()})

    # ----------------------------------------------------------- the grants

    def grant(self, flow_id, user):
        """Grants a pending flow as `user` with a new app password."""
        if self.app.users.get(user) is None:
            return False
        with self._lock:
            flow = self._flows.get(flow_id)
            if flow is None or flow.state != "pending":
                return False
            server = self._server_override or self.app.base_url()
        secret = self.app.users.create_app_password(user)
        with self._lock:
            flow.user = user
            flow.app_password = secret
            flow.server = server
            flow.state = "granted"
        return True

    def control(self, method, body):
        if method == "POST":
            if body.get("clear_polls"):
                with self._lock:
                    self._poll_times = []
            if "poll_delay_ms" in body:
                with self._lock:
                    self._poll_delay = int(body["poll_delay_ms"])
            if "server" in body:
                with self._lock:
                    self._server_override = body["server"]
            flow_id = body.get("id")
            if flow_id is None and body.get("login"):
                query = parse_qs(body["login"].partition("?")[2])
                flow_id = query.get("id", [None])[0]
            if flow_id is not None and not self.grant(flow_id, body["user"]):
                raise ValueError("no pending login flow %s for a known user" % flow_id)
        with self._lock:
            return {"flows": [f.to_json() for f in self._flows.values()],
                    "polls": list(self._poll_times)}
