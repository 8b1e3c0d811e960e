"""The application: routes requests to the endpoint modules, applies faults,
authenticates, and keeps the request log."""

import copy
import json
import sys
import threading
import traceback

from . import capabilities, davxml
from .avatars import avatar_response
from .auth import UserRegistry
from .bulk import BulkUpload
from .chunking import ChunkingNg, ChunkingV1
from .connection import Connection
from .control import Control
from .dav import FilesDav, validate_segments
from .e2ee import E2eeKeys
from .errors import DavError, IncompleteBody
from .faults import FaultRegistry
from .httpcore import Response
from .ocs import OcsApi, OcsError
from .reqlog import RequestLog
from .services import register_services
from .storage import Store


class RuntimeState:
    """Settings that tests change while the server runs."""

    def __init__(self, config):
        self.lock = threading.RLock()
        self.config = config
        self.reset()

    def reset(self):
        with self.lock:
            self.maintenance = self.config.maintenance
            self.version = self.config.version
            self.version_string = self.config.version_string
            self.data_fingerprint = self.config.data_fingerprint
            self.features = copy.deepcopy(self.config.features)
            self.capability_overrides = copy.deepcopy(self.config.capability_overrides)
            self.direct_editors = copy.deepcopy(self.config.direct_editors)

    def to_json(self, app):
        with self.lock:
            return {
                "maintenance": self.maintenance,
                "version": self.version,
                "version_string": self.version_string,
                "data_fingerprint": self.data_fingerprint,
                "features": self.features.to_json(),
                "capability_overrides": self.capability_overrides,
                "direct_editors": self.direct_editors,
                "quota": {u.name: u.quota for u in app.users.all()},
            }


class App:
    def __init__(self, config):
        self.config = config
        self.port = config.port
        self.runtime = RuntimeState(config)
        self.users = UserRegistry(config.users)
        self.store = Store(config.data_dir, [u.name for u in config.users], config.checksum_types)
        self.faults = FaultRegistry()
        self.log = RequestLog(config.log_requests)
        self.files = FilesDav(self)
        self.chunking_ng = ChunkingNg(self)
        self.chunking_v1 = ChunkingV1(self)
        self.bulk = BulkUpload(self)
        self.ocs = OcsApi(self)
        self.e2ee = E2eeKeys(self)
        self.e2ee.register(self.ocs)
        self.control = Control(self)
        # Further pages below the server root, e.g. "index.php/login/v2":
        # path -> (function(app, request) -> Response, needs authentication).
        self.web_routes = {}
        # Further control endpoints: name -> function(method, body) -> JSON value.
        self.control_extensions = {}
        # The server services (push, user status, ...): reset(), and optional
        # capabilities() and after_request(request, response).
        self.services = register_services(self)
        # Modules with state of their own: reset() with the server, and
        # control(name, method, body) for their part of the control interface.
        self.extensions = []
        self.connection = Connection(self)

    def add_extension(self, extension):
        self.extensions.append(extension)

    def register_web(self, path, function, auth=False):
        self.web_routes[tuple(s for s in path.split("/") if s)] = (function, auth)

    # --------------------------------------------------------------- helpers

    def features(self):
        return self.runtime.features

    def prefix(self):
        prefix = "/".join(s for s in self.config.url_prefix.split("/") if s)
        return "/" + prefix if prefix else ""

    def host(self):
        address = self.config.address
        return "[%s]" % address if ":" in address else address

    def base_url(self):
        return "%s://%s:%d%s" % (self.config.scheme, self.host(), self.port, self.prefix())

    def files_base(self, user):
        return "%s/remote.php/dav/files/%s" % (self.prefix(), user)

    def service_capabilities(self):
        caps = {}
        for service in self.services:
            if hasattr(service, "capabilities"):
                caps = capabilities.deep_merge(caps, service.capabilities())
        return caps

    def info(self):
        return {
            "url": self.base_url(),
            "port": self.port,
            "address": self.config.address,
            "scheme": self.config.scheme,
            "data_dir": self.store.data_dir,
            "users": [u.to_json() for u in self.users.all()],
            "features": self.runtime.features.to_json(),
            "version": self.runtime.version,
        }

    def reset(self, keep_files=False):
        self.faults.clear()
        self.log.clear()
        self.runtime.reset()
        self.users.reset()
        self.store.reset(keep_files=keep_files)
        self.e2ee.reset()
        for service in self.services:
            service.reset()
        for extension in self.extensions:
            extension.reset()

    def error_response(self, error):
        body = error.body if error.body is not None else davxml.error_document(error.exception, error.message)
        headers = [("Content-Type", davxml.XML_CONTENT_TYPE)] + list(error.headers)
        if error.status == 401:
            headers.append(("WWW-Authenticate", 'Basic realm="%s", charset="UTF-8"' % self.config.product_name))
        return Response(error.status, headers, body)

    # -------------------------------------------------------------- handling

    def handle(self, request):
        handler = request.handler
        if request.segments and request.segments[0] == "__control":
            handler.server.leave_uncounted(handler.client_address)
            handler.write_response(request, self.control.handle(request))
            return
        counted = not request.header("Upgrade")
        if counted:
            self.log.request_started(request.started)
        try:
            self._handle(request)
        finally:
            if counted:
                self.log.request_done()

    def _handle(self, request):
        handler = request.handler
        self.authenticate(request)
        self.store.lock.reset_wait()
        fault = self.faults.take(request.method, "/" + request.path if request.segments is not None
                                 else request.raw_path, request.user)
        response = fault.before(request) if fault else None
        if response is None:
            try:
                response = self.route(request)
            except DavError as e:
                response = self.error_response(e)
            except IncompleteBody:
                handler.close_connection = True
                response = self.error_response(DavError(400, "The request body ended early"))
            except Exception:
                traceback.print_exc(file=sys.stderr)
                response = self.error_response(DavError(500, "Internal server error"))
        request_id = request.header("X-Request-ID")
        if request_id and response.header("X-Request-ID") is None:
            response.headers.append(("X-Request-ID", request_id))
        if fault:
            fault.after(response)
        self.log.reply_started()
        try:
            handler.write_response(request, response)
            self.log.add(request, response, fault, lock_wait=self.store.lock.waited())
        finally:
            self.log.reply_done()
        for service in self.services:
            if hasattr(service, "after_request"):
                service.after_request(request, response)

    def authenticate(self, request):
        header = request.header("Authorization")
        if header:
            result = self.users.authenticate(header)
            if result is not None:
                request.user, request.auth_kind, request.auth_secret = result

    def require_user(self, request):
        if request.user is None:
            raise DavError(401, "No public access to this resource., Username or password was incorrect, "
                                "No 'Authorization: Bearer' header found. Either the client didn't send one, or the "
                                "server is mis-configured, Username or password was incorrect")

    def route(self, request):
        seg = request.segments
        if seg is None:
            raise DavError(404, "Not found")
        method = request.method
        if not seg or seg == ["index.php"]:
            return Response(200, [("Content-Type", "text/html; charset=utf-8")],
                            b"<html><body>Brightmere test server</body></html>\n")
        if seg == ["status.php"]:
            return self.status(request)
        if seg == ["index.php", "204"]:
            return Response(204)
        if len(seg) == 4 and seg[:2] == ["index.php", "avatar"]:
            return avatar_response(self.users, seg[2], seg[3])
        if self.runtime.maintenance:
            raise DavError(503, "System in maintenance mode.")
        web = self.web_routes.get(tuple(seg))
        if web is not None:
            if web[1]:
                self.require_user(request)
            return web[0](self, request)
        if seg[0] == "ocs" and len(seg) >= 2 and seg[1] in ("v1.php", "v2.php"):
            return self.route_ocs(request, 1 if seg[1] == "v1.php" else 2, "/".join(seg[2:]))
        if seg[0] != "remote.php" or len(seg) < 2:
            raise DavError(404, "Not found")
        if seg[1] == "webdav":
            self.require_user(request)
            path = validate_segments(seg[2:])
            return self.files.handle(request, request.user, path, "%s/remote.php/webdav" % self.prefix())
        if seg[1] != "dav":
            raise DavError(404, "Not found")
        self.require_user(request)
        if len(seg) >= 4 and seg[2] == "files":
            user = seg[3]
            if user != request.user:
                raise DavError(403, "Access to the files of %s is not allowed" % user)
            return self.files.handle(request, user, validate_segments(seg[4:]), self.files_base(user))
        if len(seg) >= 4 and seg[2] == "uploads":
            return self.chunking_ng.handle(request, seg[3], seg[4:])
        if seg[2:] == ["bulk"]:
            return self.bulk.handle(request)
        if len(seg) == 5 and seg[2] == "avatars":
            return avatar_response(self.users, seg[3], seg[4], ".png")
        if len(seg) <= 3 and method in ("PROPFIND", "OPTIONS"):
            return self.dav_root(request, seg)
        raise DavError(404, "Not found")

    def route_ocs(self, request, version, api_path):
        if self.ocs.needs_auth(request, api_path) and request.user is None:
            response = self.ocs.error(request, version, OcsError(401, "Current user is not logged in"))
            response.headers.append(("WWW-Authenticate", 'Basic realm="%s", charset="UTF-8"'
                                     % self.config.product_name))
            response.status = 401
            return response
        return self.ocs.handle(request, version, api_path)

    def status(self, request):
        runtime = self.runtime
        body = {
            "installed": True,
            "maintenance": runtime.maintenance,
            "needsDbUpgrade": False,
            "version": runtime.version,
            "versionstring": runtime.version_string,
            "edition": "",
            "productname": self.config.product_name,
            "extendedSupport": False,
        }
        return Response(200, [("Content-Type", "application/json; charset=utf-8")],
                        json.dumps(body, separators=(",", ":")).encode("utf-8"))

    def dav_root(self, request, seg):
        if request.method == "OPTIONS":
            return Response(200, [("DAV", "1, 2, 3"), ("Allow", "OPTIONS, PROPFIND")])
        request.body.read_all(1 << 20)
        ms = davxml.Multistatus()
        href = self.prefix() + "/" + "/".join(seg) + "/"
        ms.add(href, {200: [("DAV:", "resourcetype", davxml.Raw("<d:collection/>"))]})
        return Response(207, [("Content-Type", davxml.XML_CONTENT_TYPE)], ms.body())
