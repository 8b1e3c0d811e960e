"""OCS web APIs below ocs/v1.php and ocs/v2.php.

Every API is a function registered for a verb and a path below the version
prefix (for example "cloud/capabilities"); the same function answers both
versions. A function receives (app, request, match) and returns the "data"
part of the reply, a whole `Response` (a 304), or raises `OcsError`. New APIs are added with
`OcsApi.register` (see `register_core`).
"""

import copy
import json
import re
from urllib.parse import parse_qs
from xml.sax.saxutils import escape

from . import capabilities
from .httpcore import Response

# OCS status codes of version 1 and the HTTP status of version 2 they map to.
V1_OK = 100
V2_OK = 200


class OcsError(Exception):
    def __init__(self, http_status, message, v1_code=None):
        super().__init__(message)
        self.http_status = http_status
        self.message = message
        self.v1_code = v1_code or {400: 400, 401: 997, 403: 403, 404: 998}.get(http_status, 996)


class OcsData:
    """What an API function returns when its reply needs extra headers."""

    def __init__(self, data, headers=()):
        self.data = data
        self.headers = list(headers)


class OcsApi:
    def __init__(self, app):
        self.app = app
        self._routes = []  # (verb, compiled pattern, function, needs_auth)
        register_core(self)

    def register(self, verb, pattern, function, auth=True, first=False):
        """`pattern` is a regular expression for the path after
        "ocs/v?.php/", matched in full. `first` puts the API before those
        registered earlier (a module replacing a core API)."""
        route = (verb.upper(), re.compile(pattern + r"\Z"), function, auth)
        if first:
            self._routes.insert(0, route)
        else:
            self._routes.append(route)

    def needs_auth(self, request, api_path):
        route = self._find(request.method, api_path)
        return route is None or route[3]

    def _find(self, verb, api_path):
        for route in self._routes:
            if route[0] == verb and route[1].match(api_path):
                return route
        return None

    def handle(self, request, version, api_path):
        _merge_form_parameters(request)
        route = self._find(request.method, api_path)
        try:
            if route is None:
                if any(r[1].match(api_path) for r in self._routes):
                    raise OcsError(405, "Method not allowed")
                raise OcsError(404, "Invalid query, please check the syntax.")
            data = route[2](self.app, request, route[1].match(api_path))
            if isinstance(data, Response):
                return data
            headers = []
            if isinstance(data, OcsData):
                data, headers = data.data, data.headers
            response = self.reply(request, version, data)
            response.headers.extend(headers)
            return response
        except OcsError as e:
            return self.error(request, version, e)

    @staticmethod
    def wants_json(request):
        return request.query_value("format") == "json" or "application/json" in (request.header("Accept") or "")

    def reply(self, request, version, data, status="ok", code=None, message="OK", http_status=200):
        code = code or (V1_OK if version == 1 else V2_OK)
        meta = {"status": status, "statuscode": code, "message": message, "totalitems": "", "itemsperpage": ""}
        if self.wants_json(request):
            body = json.dumps({"ocs": {"meta": meta, "data": data}}, separators=(",", ":")).encode("utf-8")
            content_type = "application/json; charset=utf-8"
        else:
            body = ('<?xml version="1.0"?>\n<ocs>\n <meta>\n%s </meta>\n <data>%s</data>\n</ocs>\n'
                    % ("".join("  <%s>%s</%s>\n" % (k, escape(str(v)), k) for k, v in meta.items()),
                       _to_xml(data))).encode("utf-8")
            content_type = "text/xml; charset=UTF-8"
        return Response(http_status, [("Content-Type", content_type)], body)

    def error(self, request, version, error):
        if version == 1:
            http_status = 401 if error.http_status == 401 else 200
            return self.reply(request, version, [], "failure", error.v1_code, error.message, http_status)
        return self.reply(request, version, [], "failure", error.http_status, error.message, error.http_status)


FORM_LIMIT = 1 << 20


def _merge_form_parameters(request):
    """A form-encoded POST body adds its parameters to those of the query,
    as on the real server; a POST without a body of its own carries the
    URL's query there. The body stays readable as `request.form_body`."""
    content_type = (request.header("Content-Type") or "").split(";")[0].strip().lower()
    if request.method != "POST" or content_type != "application/x-www-form-urlencoded":
        return
    body = request.body.read_all(FORM_LIMIT)
    request.form_body = body
    for name, values in parse_qs(body.decode("utf-8", "replace"), keep_blank_values=True).items():
        request.query.setdefault(name, values)


def _to_xml(data):
    if isinstance(data, dict):
        return "".join("<%s>%s</%s>" % (_tag(k), _to_xml(v), _tag(k)) for k, v in data.items())
    if isinstance(data, list):
        return "".join("<element>%s</element>" % _to_xml(v) for v in data)
    if isinstance(data, bool):
        return "1" if data else ""
    if data is None:
        return ""
    return escape(str(data))


def _tag(key):
    key = str(key)
    return key if re.match(r"^[A-Za-z_][\w.-]*$", key) else "element"


# ------------------------------------------------------------------ the APIs

def capabilities_api(app, request, match):
    runtime = app.runtime
    return {"version": capabilities.version_object(runtime),
            "capabilities": capabilities.build(app.config, runtime, app.service_capabilities())}


def user_api(app, request, match):
    user = app.users.get(request.user)
    used = app.store.used_bytes(request.user)
    if user.quota is None:
        quota = {"free": 10 ** 12, "used": used, "total": 10 ** 12 + used, "relative": 0, "quota": -3}
    else:
        free = max(0, user.quota - used)
        quota = {"free": free, "used": used, "total": user.quota,
                 "relative": round(100.0 * used / user.quota, 2) if user.quota else 0, "quota": user.quota}
    return {
        "enabled": True,
        "id": user.name,
        "display-name": user.display_name,
        "displayname": user.display_name,
        "email": user.email,
        "quota": quota,
        "groups": [],
        "language": "en",
        "locale": "",
        "backend": "Database",
    }


def get_app_password_api(app, request, match):
    if request.auth_kind == "app":
        raise OcsError(403, "You cannot convert an app password")
    return {"apppassword": app.users.create_app_password(request.user)}


def delete_app_password_api(app, request, match):
    if request.auth_kind != "app":
        raise OcsError(403, "Only an app password can delete itself")
    app.users.remove_app_password(request.user, request.auth_secret)
    return []


def rotate_app_password_api(app, request, match):
    if request.auth_kind != "app":
        raise OcsError(403, "Only an app password can be rotated")
    app.users.remove_app_password(request.user, request.auth_secret)
    return {"apppassword": app.users.create_app_password(request.user)}


def terms_of_service_api(app, request, match):
    return {"terms": [], "languages": {}, "hasSigned": True}


def direct_editing_api(app, request, match):
    with app.runtime.lock:
        editors = copy.deepcopy(app.runtime.direct_editors)
    return {"editors": editors, "creators": {}}


def register_core(api):
    api.register("GET", r"cloud/capabilities", capabilities_api)
    api.register("GET", r"cloud/user", user_api)
    api.register("GET", r"core/getapppassword", get_app_password_api)
    api.register("DELETE", r"core/apppassword", delete_app_password_api)
    api.register("POST", r"core/apppassword/rotate", rotate_app_password_api)
    api.register("GET", r"apps/terms_of_service/terms", terms_of_service_api)
    api.register("GET", r"apps/files/api/v1/directEditing", direct_editing_api)
