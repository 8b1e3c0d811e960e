"""HTTP/1.1 with keep-alive over plain TCP or TLS, one thread per connection.

Request bodies are read through `BodyReader` (Content-Length or chunked
transfer coding) so that handlers can stream them to disk; replies are
`Response` objects whose body is bytes or an open file sent in pieces.
"""

import os
import socket
import ssl
import struct
import sys
import threading
import time
import traceback
from http import HTTPStatus
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, unquote, urlsplit

from .errors import BadRequest, IncompleteBody

SEND_BLOCK = 1 << 20
# A reply sent before the request body was read drains at most this much of
# the body to keep the connection; a larger rest closes it.
DRAIN_LIMIT = 8 << 20


def acknowledge_now(sock):
    """Acknowledges what arrived at once. A client with Nagle's algorithm on
    sends the request headers and each further small piece of the body only
    once the one before was acknowledged, and a delayed ACK would cost it
    ~40 ms each time."""
    try:
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_QUICKACK, 1)
    except (OSError, AttributeError):
        pass


class BodyReader:
    """The request body: Content-Length framed, chunked, or empty."""

    def __init__(self, rfile, length=None, chunked=False, sock=None):
        self._rfile = rfile
        self._sock = sock
        self._remaining = length or 0
        self._chunked = chunked
        self._chunk_left = 0
        self._done = not chunked and not length
        self.length = length if not chunked else None
        self.bytes_read = 0
        # Set by faults: the body breaks off after this many bytes.
        self.cut_at = None

    @property
    def present(self):
        return self._chunked or bool(self.length)

    @property
    def complete(self):
        return self._done

    def read(self, size=SEND_BLOCK):
        """Up to `size` bytes; b"" at the end. Raises IncompleteBody when the
        client closed the connection early."""
        if self._done:
            return b""
        if self.cut_at is not None:
            if self.bytes_read >= self.cut_at:
                raise IncompleteBody()
            size = min(size, self.cut_at - self.bytes_read)
        if self._sock is not None:
            acknowledge_now(self._sock)
        if self._chunked:
            data = self._read_chunked(size)
        else:
            # What has arrived, so that each piece is acknowledged at once.
            data = self._rfile.read1(min(size, self._remaining))
            if not data:
                raise IncompleteBody()
            self._remaining -= len(data)
            if self._remaining == 0:
                self._done = True
        self.bytes_read += len(data)
        return data

    def _read_chunked(self, size):
        if self._chunk_left == 0:
            line = self._rfile.readline(1024)
            if not line:
                raise IncompleteBody()
            try:
                self._chunk_left = int(line.split(b";", 1)[0].strip(), 16)
            except ValueError:
                raise BadRequest("Malformed chunked transfer coding")
            if self._chunk_left == 0:
                while True:  # trailer
                    line = self._rfile.readline(8192)
                    if not line:
                        raise IncompleteBody()
                    if line in (b"\r\n", b"\n"):
                        break
                self._done = True
                return b""
        data = self._rfile.read(min(size, self._chunk_left))
        if not data:
            raise IncompleteBody()
        self._chunk_left -= len(data)
        if self._chunk_left == 0:
            self._rfile.readline(16)  # CRLF after the chunk
        return data

    def read_all(self, limit):
        """The whole body, at most `limit` bytes (BadRequest beyond)."""
        parts = []
        total = 0
        while True:
            data = self.read(min(SEND_BLOCK, limit + 1 - total))
            if not data:
                break
            total += len(data)
            if total > limit:
                raise BadRequest("Request body too large")
            parts.append(data)
        return b"".join(parts)

    def drain(self, limit=DRAIN_LIMIT):
        """Discards the rest of the body; False when more than `limit` was left."""
        read = 0
        try:
            while not self._done:
                data = self.read(min(SEND_BLOCK, limit + 1 - read))
                read += len(data)
                if read > limit:
                    return False
        except (IncompleteBody, BadRequest, OSError):
            return False
        return True


class Response:
    def __init__(self, status=200, headers=None, body=b"", file=None, offset=0, length=None):
        self.status = status
        self.headers = list(headers or [])
        self.body = body
        self.file = file  # open binary file; sent from `offset`, `length` bytes
        self.offset = offset
        self.length = length
        # Set by faults: send only this many body bytes, then close.
        self.truncate = None
        self.drop = False
        # Set by faults: the body goes on without end (see faults.py).
        self.endless = None

    def header(self, name):
        lname = name.lower()
        for key, value in self.headers:
            if key.lower() == lname:
                return value
        return None

    def set_header(self, name, value):
        self.remove_header(name)
        self.headers.append((name, value))

    def remove_header(self, name):
        lname = name.lower()
        self.headers = [(k, v) for k, v in self.headers if k.lower() != lname]

    @property
    def body_length(self):
        if self.file is not None:
            return self.length
        return len(self.body or b"")

    def close(self):
        if self.file is not None:
            self.file.close()
            self.file = None


class Request:
    """One request as the application sees it."""

    def __init__(self, handler, url_prefix):
        self.handler = handler
        self.method = handler.command.upper()
        self.target = handler.path
        self.client_address = handler.client_address
        self.headers = handler.headers
        if "#" in self.target:
            # A fragment never belongs to a request; cutting it off would act on another resource.
            raise BadRequest("The request target contains a fragment")
        split = urlsplit(self.target)
        self.raw_path = split.path or "/"
        self.query = parse_qs(split.query, keep_blank_values=True)
        self.started = time.monotonic()
        self.user = None
        self.auth_kind = None  # "password" or "app"
        self.auth_secret = None
        self.prefix = ""
        self.segments = None  # decoded path segments below the prefix; None: outside it
        self._split_path(url_prefix)
        self.body = self._body_reader()

    def _split_path(self, url_prefix):
        raw = [s for s in self.raw_path.split("/") if s != ""]
        decoded = []
        for seg in raw:
            try:
                text = unquote(seg, errors="strict") if "%" in seg else seg
            except UnicodeDecodeError:
                raise BadRequest("The request path is not valid UTF-8")
            decoded.append(text)
        prefix = [s for s in url_prefix.split("/") if s]
        self.trailing_slash = self.raw_path.endswith("/")
        if decoded[:1] == ["__control"]:
            self.segments = decoded
            return
        if decoded[:len(prefix)] != prefix:
            return
        self.prefix = "/" + "/".join(prefix) if prefix else ""
        self.segments = decoded[len(prefix):]

    def _body_reader(self):
        te = (self.headers.get("Transfer-Encoding") or "").lower()
        if "chunked" in te:
            return BodyReader(self.handler.rfile, chunked=True, sock=self.handler.connection)
        length = self.headers.get("Content-Length")
        if length is None:
            return BodyReader(self.handler.rfile, 0)
        try:
            value = int(length)
            if value < 0:
                raise ValueError
        except ValueError:
            raise BadRequest("Invalid Content-Length")
        return BodyReader(self.handler.rfile, value, sock=self.handler.connection)

    def header(self, name, default=None):
        value = self.headers.get(name)
        return default if value is None else value

    def query_value(self, name, default=None):
        values = self.query.get(name)
        return values[0] if values else default

    @property
    def path(self):
        return "/".join(self.segments or [])

    @property
    def is_loopback(self):
        host = self.client_address[0]
        return host.startswith("127.") or host in ("::1", "::ffff:127.0.0.1") or host.startswith("::ffff:127.")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "BrightmereTestServer/1.0"
    sys_version = ""
    timeout = 300  # idle keep-alive connections close after this
    # Headers and body go out in separate writes: without TCP_NODELAY the
    # body would wait for the client's delayed ACK of the headers (~40 ms).
    disable_nagle_algorithm = True

    def __getattr__(self, name):
        if name.startswith("do_"):
            return self._dispatch
        raise AttributeError(name)

    def version_string(self):
        return self.server_version

    def log_message(self, fmt, *args):
        if self.server.app.config.verbose:
            sys.stderr.write("%s - %s\n" % (self.address_string(), fmt % args))

    def _dispatch(self):
        app = self.server.app
        try:
            request = Request(self, app.config.url_prefix)
        except BadRequest as e:
            self.close_connection = True
            self.write_response(None, app.error_response(e))
            return
        if request.body.present:
            acknowledge_now(self.connection)
        app.handle(request)

    def write_response(self, request, response):
        """Sends `response`; closes the connection when the body of the
        request could not be drained or a fault asks for it."""
        try:
            if response.drop:
                self.close_connection = True
                try:
                    self.connection.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                return
            if response.endless is not None:
                self._send_endless(request, response)
                return
            keep = True
            if request is not None and not request.body.complete:
                keep = request.body.drain()
            if not keep or response.truncate is not None:
                self.close_connection = True
            self.send_response(response.status)
            for key, value in response.headers:
                self.send_header(key, value)
            length = response.body_length
            no_body = response.status in (204, 304) or response.status < 200
            if not no_body:
                self.send_header("Content-Length", str(length))
            if self.close_connection:
                self.send_header("Connection", "close")
            self.end_headers()
            if no_body or (request is not None and request.method == "HEAD"):
                return
            limit = length if response.truncate is None else min(length, response.truncate)
            if response.file is not None:
                self._send_file(response.file, response.offset, limit)
            elif limit:
                self.wfile.write(response.body[:limit])
        except (ConnectionError, socket.timeout, ssl.SSLError, OSError):
            self.close_connection = True
        finally:
            response.close()

    def _send_endless(self, request, response):
        """The reply's body in chunks, then filler until a limit or the
        client ends it; the connection closes afterwards."""
        settings = response.endless
        self.close_connection = True
        if request is not None and not request.body.complete:
            request.body.drain()
        if response.file is not None:
            response.file.seek(response.offset)
            body = response.file.read(response.length) if response.length is not None else response.file.read()
        else:
            body = response.body or b""
        self.send_response(response.status)
        for key, value in response.headers:
            if key.lower() not in ("content-length", "transfer-encoding", "connection"):
                self.send_header(key, value)
        self.send_header("Transfer-Encoding", "chunked")
        self.send_header("Connection", "close")
        self.end_headers()

        def chunk(data):
            self.wfile.write(b"%x\r\n" % len(data) + data + b"\r\n")
            self.wfile.flush()

        if body:
            chunk(body)
        unit = str(settings["filler"]).encode("utf-8") or b"x"
        filler = unit * max(1, int(settings["chunk"]) // len(unit))
        interval = max(0.0, float(settings["interval_ms"]) / 1000.0)
        deadline = time.monotonic() + float(settings["max_seconds"])
        sent = 0
        while sent < int(settings["max_bytes"]) and time.monotonic() < deadline:
            chunk(filler)
            sent += len(filler)
            if interval:
                time.sleep(interval)
        self.wfile.write(b"0\r\n\r\n")

    def _send_file(self, f, offset, count):
        if count <= 0:
            return
        if isinstance(self.connection, ssl.SSLSocket):
            f.seek(offset)
            while count > 0:
                data = f.read(min(SEND_BLOCK, count))
                if not data:
                    break
                self.wfile.write(data)
                count -= len(data)
        else:
            self.connection.sendfile(f, offset, count)


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 128

    def __init__(self, address, app, ssl_context=None):
        if ":" in address[0]:
            self.address_family = socket.AF_INET6
        self.app = app
        self.ssl_context = ssl_context
        # Client addresses of the open connections, those of the control
        # interface left out once they have asked.
        self._connections_lock = threading.Lock()
        self._connections = set()
        super().__init__(address, Handler)

    def process_request(self, request, client_address):
        with self._connections_lock:
            self._connections.add(client_address)
        super().process_request(request, client_address)

    def process_request_thread(self, request, client_address):
        try:
            super().process_request_thread(request, client_address)
        finally:
            self.leave_uncounted(client_address)

    def leave_uncounted(self, client_address):
        with self._connections_lock:
            self._connections.discard(client_address)

    def open_connections(self):
        """Connections that may still bring a request: those being served and
        those waiting to be accepted. Once a client is gone and this is 0,
        nothing it sent can change the server any more."""
        with self._connections_lock:
            served = len(self._connections)
        return served + self._waiting_connections()

    def _waiting_connections(self):
        # Linux reports a listening socket's accept queue as tcpi_unacked.
        try:
            info = self.socket.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 104)
            return struct.unpack_from("8B5I", info)[12]
        except (OSError, AttributeError, struct.error):
            return 0

    def finish_request(self, request, client_address):
        if self.ssl_context is None:
            self.RequestHandlerClass(request, client_address, self)
            return
        try:
            request.settimeout(30)
            tls = self.ssl_context.wrap_socket(request, server_side=True)
            tls.settimeout(None)
        except (ssl.SSLError, OSError):
            return
        try:
            self.RequestHandlerClass(tls, client_address, self)
        finally:
            try:
                tls.close()
            except OSError:
                pass

    def handle_error(self, request, client_address):
        exc = sys.exc_info()[1]
        if isinstance(exc, (ConnectionError, socket.timeout, ssl.SSLError)):
            return
        traceback.print_exc()


def make_ssl_context(cert, key, client_ca=None):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    if client_ca:
        context.verify_mode = ssl.CERT_REQUIRED
        context.load_verify_locations(client_ca)
    return context


def status_phrase(code):
    try:
        return HTTPStatus(code).phrase
    except ValueError:
        return ""


def env_flag(name):
    return os.environ.get(name, "") not in ("", "0")
