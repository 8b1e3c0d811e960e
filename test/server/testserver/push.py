"""Push notifications over a WebSocket (RFC 6455, text frames) on `push/ws`.

A client logs in with two text frames, the user name and then the password
(or an app password); the server answers "authenticated" or
"err: Invalid credentials" and keeps the connection open either way, so a
rejected client may try again on it. After "listen notify_file_id" it also
receives "notify_file_id [ids]" beside every "notify_file". Pings are
answered with pongs unless the control interface turned that off.

Every successful WebDAV write of a user (and every change that the control
interface's `fs`, `node` with `touch`, and `rescan` make) sends "notify_file"
to that user's authenticated connections, with the file id of the reply's
`HF-FileId` header in "notify_file_id" frames.

Control (`/__control/push`):
  GET                                     connections with their state and the text frames they sent
  POST {"user", "frame"}                  send a text frame to the user's authenticated connections
  POST {"frame", "all": true}             ... to every connection, logged in or not
  POST {"pongs": false}                   stop answering pings (true: answer again)
  POST {"drop": true[, "user"]}           cut connections without a closing handshake
"""

import base64
import hashlib
import json
import socket
import struct
import threading

from .httpcore import Response

GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
# Largest message a client may send; the login frames and commands are short.
MAX_MESSAGE = 64 << 10

OP_CONTINUATION, OP_TEXT, OP_BINARY, OP_CLOSE, OP_PING, OP_PONG = 0x0, 0x1, 0x2, 0x8, 0x9, 0xA

WRITE_METHODS = {"PUT", "DELETE", "MOVE", "COPY", "MKCOL", "PROPPATCH", "PATCH", "POST"}


class ConnectionClosed(Exception):
    pass


def accept_key(key):
    return base64.b64encode(hashlib.sha1((key + GUID).encode("ascii")).digest()).decode("ascii")


def unmask(data, mask):
    if not data:
        return data
    n = len(data)
    pad = (mask * (n // 4 + 1))[:n]
    return (int.from_bytes(data, "big") ^ int.from_bytes(pad, "big")).to_bytes(n, "big")


def encode_frame(opcode, payload, mask=None):
    """One final frame; `mask` (4 bytes) for frames sent by a client."""
    head = bytearray([0x80 | opcode])
    mask_bit = 0x80 if mask else 0
    n = len(payload)
    if n < 126:
        head.append(mask_bit | n)
    elif n < 1 << 16:
        head.append(mask_bit | 126)
        head += struct.pack("!H", n)
    else:
        head.append(mask_bit | 127)
        head += struct.pack("!Q", n)
    if mask:
        return bytes(head) + mask + unmask(payload, mask)
    return bytes(head) + payload


def read_frame(rfile, limit, require_mask):
    """(fin, opcode, payload) of the next frame; ConnectionClosed at the end."""
    head = rfile.read(2)
    if len(head) < 2:
        raise ConnectionClosed()
    fin = bool(head[0] & 0x80)
    opcode = head[0] & 0x0F
    masked = bool(head[1] & 0x80)
    n = head[1] & 0x7F
    if n == 126:
        n = struct.unpack("!H", rfile.read(2))[0]
    elif n == 127:
        n = struct.unpack("!Q", rfile.read(8))[0]
    if n > limit or masked != require_mask:
        raise ConnectionClosed()
    mask = rfile.read(4) if masked else None
    payload = rfile.read(n) if n else b""
    if len(payload) < n:
        raise ConnectionClosed()
    return fin, opcode, unmask(payload, mask) if mask else payload


class PushConnection:
    def __init__(self, hub, handler, number):
        self.hub = hub
        self.number = number
        self._handler = handler
        self._write_lock = threading.Lock()
        self.user = None
        self.pending_user = None
        self.listens = set()
        self.received = []
        self.open = True

    def to_json(self):
        return {"id": self.number, "user": self.user, "authenticated": self.user is not None,
                "listen": sorted(self.listens), "received": list(self.received), "open": self.open}

    def send(self, opcode, payload):
        with self._write_lock:
            if not self.open:
                return False
            try:
                self._handler.wfile.write(encode_frame(opcode, payload))
                self._handler.wfile.flush()
                return True
            except (OSError, ValueError):
                # ValueError: the connection's file was closed meanwhile.
                self.open = False
                return False

    def send_text(self, text):
        return self.send(OP_TEXT, text.encode("utf-8"))

    def drop(self):
        with self._write_lock:
            self.open = False
            try:
                self._handler.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def run(self):
        message = []
        message_opcode = None
        try:
            while self.open:
                fin, opcode, payload = read_frame(self._handler.rfile, MAX_MESSAGE, require_mask=True)
                if opcode == OP_CLOSE:
                    self.send(OP_CLOSE, payload[:2])
                    return
                if opcode == OP_PING:
                    if self.hub.answer_pings:
                        self.send(OP_PONG, payload)
                    continue
                if opcode == OP_PONG:
                    continue
                if opcode in (OP_TEXT, OP_BINARY):
                    message, message_opcode = [payload], opcode
                elif opcode == OP_CONTINUATION and message_opcode is not None:
                    message.append(payload)
                else:
                    return
                if sum(len(p) for p in message) > MAX_MESSAGE:
                    return
                if fin:
                    data = b"".join(message)
                    message, kind, message_opcode = [], message_opcode, None
                    if kind == OP_TEXT:
                        self.on_text(data.decode("utf-8", "replace"))
        except (ConnectionClosed, OSError, struct.error):
            return
        finally:
            self.open = False

    def on_text(self, text):
        if self.user is None:
            if self.pending_user is None:
                self.pending_user = text
                self.received.append(text)
                return
            name, self.pending_user = self.pending_user, None
            # The password is never kept in the log of frames.
            self.received.append("[password]")
            if self.hub.check_login(name, text):
                self.user = name
                self.send_text("authenticated")
            else:
                self.send_text("err: Invalid credentials")
            return
        self.received.append(text)
        if text.startswith("listen "):
            self.listens.add(text[len("listen "):].strip())


class PushHub:
    def __init__(self, app):
        self.app = app
        self._lock = threading.Lock()
        self._connections = []
        self._counter = 0
        self.answer_pings = True
        app.register_web("push/ws", self.serve)
        app.control_extensions["push"] = self.control

    def reset(self):
        with self._lock:
            connections, self._connections = self._connections, []
            self.answer_pings = True
        for connection in connections:
            connection.drop()

    def check_login(self, name, secret):
        header = "Basic " + base64.b64encode(("%s:%s" % (name, secret)).encode("utf-8")).decode("ascii")
        result = self.app.users.authenticate(header)
        return result is not None and result[0] == name

    def capabilities(self):
        if not self.app.runtime.features.push:
            return {}
        return {"notify_push": {"type": ["files", "activities", "notifications"],
                                "endpoints": {"websocket": self.websocket_url(),
                                              "pre_auth": self.app.base_url() + "/apps/notify_push/pre_auth"}}}

    def websocket_url(self):
        scheme = "wss" if self.app.config.scheme == "https" else "ws"
        return "%s://%s:%d%s/push/ws" % (scheme, self.app.host(), self.app.port, self.app.prefix())

    # ------------------------------------------------------------ handshake

    def serve(self, app, request):
        key = request.header("Sec-WebSocket-Key")
        upgrade = (request.header("Upgrade") or "").lower()
        if request.method != "GET" or upgrade != "websocket" or not key \
                or request.header("Sec-WebSocket-Version") != "13":
            return Response(400, [("Content-Type", "text/plain")], b"WebSocket upgrade expected\n")
        if not app.features().push:
            return Response(404, [("Content-Type", "text/plain")], b"Push notifications are off\n")
        handler = request.handler
        handler.send_response(101)
        handler.send_header("Upgrade", "websocket")
        handler.send_header("Connection", "Upgrade")
        handler.send_header("Sec-WebSocket-Accept", accept_key(key.strip()))
        handler.end_headers()
        handler.wfile.flush()
        with self._lock:
            self._counter += 1
            connection = PushConnection(self, handler, self._counter)
            self._connections.append(connection)
        try:
            connection.run()
        finally:
            with self._lock:
                if connection in self._connections:
                    self._connections.remove(connection)
        # The connection is spent: the HTTP layer only closes it.
        response = Response(101)
        response.drop = True
        return response

    # ------------------------------------------------------------ sending

    def _targets(self, user=None, everyone=False):
        with self._lock:
            return [c for c in self._connections
                    if everyone or (c.user is not None and (user is None or c.user == user))]

    def notify_files(self, user, file_ids=()):
        for connection in self._targets(user):
            connection.send_text("notify_file")
            if file_ids and "notify_file_id" in connection.listens:
                connection.send_text("notify_file_id " + json.dumps(list(file_ids)))

    def after_request(self, request, response):
        """Tells the user's clients about a successful write."""
        if request.user is None or request.method not in WRITE_METHODS or not 200 <= response.status < 300:
            return
        segments = request.segments or []
        if segments[:1] != ["remote.php"]:
            return
        ids = []
        header = response.header("HF-FileId") or response.header("HF-FileID")
        digits = "".join(c for c in (header or "")[:8] if c.isdigit())
        if digits:
            ids.append(int(digits))
        self.notify_files(request.user, ids)

    def after_control(self, name, body, status):
        if status != 200 or name not in ("fs", "node", "rescan"):
            return
        if name == "node" and not body.get("touch"):
            return
        self.notify_files(body.get("user"))

    # ------------------------------------------------------------ control

    def control(self, method, body):
        if method == "POST":
            if "pongs" in body:
                self.answer_pings = bool(body["pongs"])
            if "frame" in body:
                targets = self._targets(body.get("user"), everyone=bool(body.get("all")))
                sent = sum(1 for c in targets if c.send_text(str(body["frame"])))
                return {"sent": sent}
            if body.get("drop"):
                targets = self._targets(body.get("user"), everyone="user" not in body)
                for connection in targets:
                    connection.drop()
                return {"dropped": len(targets)}
        with self._lock:
            connections = [c.to_json() for c in self._connections]
        return {"connections": connections, "pongs": self.answer_pings, "url": self.websocket_url()}
