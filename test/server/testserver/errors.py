"""Errors that end a request with a WebDAV-style error reply."""

from http import HTTPStatus

# Exception class names of the error document, by HTTP status.
_EXCEPTIONS = {
    400: "Sabre\\DAV\\Exception\\BadRequest",
    401: "Sabre\\DAV\\Exception\\NotAuthenticated",
    403: "Sabre\\DAV\\Exception\\Forbidden",
    404: "Sabre\\DAV\\Exception\\NotFound",
    405: "Sabre\\DAV\\Exception\\MethodNotAllowed",
    409: "Sabre\\DAV\\Exception\\Conflict",
    412: "Sabre\\DAV\\Exception\\PreconditionFailed",
    413: "Sabre\\DAV\\Exception\\RequestedRangeNotSatisfiable",
    415: "Sabre\\DAV\\Exception\\UnsupportedMediaType",
    416: "Sabre\\DAV\\Exception\\RequestedRangeNotSatisfiable",
    423: "Sabre\\DAV\\Exception\\Locked",
    500: "Sabre\\DAV\\Exception",
    501: "Sabre\\DAV\\Exception\\NotImplemented",
    502: "Sabre\\DAV\\Exception\\BadGateway",
    503: "Sabre\\DAV\\Exception\\ServiceUnavailable",
    507: "Sabre\\DAV\\Exception\\InsufficientStorage",
}


def exception_name(status):
    return _EXCEPTIONS.get(status, "Sabre\\DAV\\Exception")


class DavError(Exception):
    """Ends the current request with `status` and an XML error document."""

    def __init__(self, status, message="", exception=None, headers=None, body=None):
        super().__init__(message or HTTPStatus(status).phrase)
        self.status = status
        self.message = message or HTTPStatus(status).phrase
        self.exception = exception or exception_name(status)
        self.headers = headers or []
        # A ready reply body (for example the lock properties of a 423).
        self.body = body


class BadRequest(DavError):
    def __init__(self, message="Bad request", **kw):
        super().__init__(400, message, **kw)


class NotFound(DavError):
    def __init__(self, message="Not found", **kw):
        super().__init__(404, message, **kw)


class Conflict(DavError):
    def __init__(self, message="Conflict", **kw):
        super().__init__(409, message, **kw)


class Forbidden(DavError):
    def __init__(self, message="Forbidden", **kw):
        super().__init__(403, message, **kw)


class PreconditionFailed(DavError):
    def __init__(self, message="Precondition failed", **kw):
        super().__init__(412, message, **kw)


class Locked(DavError):
    def __init__(self, message="Resource is locked", **kw):
        super().__init__(423, message, **kw)


class InsufficientStorage(DavError):
    def __init__(self, message="Insufficient storage", **kw):
        super().__init__(507, message, **kw)


class IncompleteBody(Exception):
    """The client closed the connection before sending the whole body."""
