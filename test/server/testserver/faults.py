"""Faults injected into requests that match a pattern.

A rule (JSON object) matches on "method" (a verb or a list of verbs),
"path" (a regular expression searched in "/" + the decoded request path,
for example "/remote.php/dav/files/alice/a.txt") and "user". It applies to
the matching requests after the first "skip" ones, "times" times (0 means
every time; 1 is the default). What it does:

  "delay_ms": N           wait N milliseconds before handling the request;
                          with "until_client_goes": true a client that closes
                          its connection meanwhile ends the wait, and the
                          request is dropped unhandled; with
                          "until_removed": true the wait ends once the
                          rule is removed or the rules are cleared, and
                          the request is handled
  "drop": "before"        close the connection without handling or replying
  "drop": "after"         handle the request, then close without replying
  "status": N             reply with status N without handling the request;
                          "exception", "message" give the error document,
                          "body" and "content_type" replace it
  "truncate": N           handle the request, send the headers and only N
                          bytes of the body, then close the connection
  "cut_request_body": N   handle the request as if the client's connection
                          broke after N bytes of the request body, then
                          close the connection without replying
  "wrong_checksum": true  handle the request, falsify its HF-Checksum header
  "set_headers": {...}    handle the request, set these reply headers
  "remove_headers": [...] handle the request, drop these reply headers
  "gzip": true            send the reply body gzip-compressed, with
                          "Content-Encoding: gzip"
  "endless": true or {...} handle the request, send the reply with chunked
                          transfer coding and after its body filler bytes
                          without end: "chunk" bytes (default 65536) every
                          "interval_ms" (default 0) until the client goes,
                          "max_seconds" (default 120) or "max_bytes" (default
                          1 GiB, far beyond what any client reads whole,
                          while a client that reads without bound still
                          stays within the test machine's memory) have
                          passed; then close the connection. "filler" gives
                          the text that is repeated (default "x"), a chunk
                          holding it whole as often as it fits
"""

import gzip
import re
import select
import threading
import time

from . import davxml
from .errors import exception_name
from .httpcore import Response

ACTIONS = ("delay_ms", "drop", "status", "truncate", "cut_request_body", "wrong_checksum", "set_headers", "remove_headers", "gzip",
           "endless")

ENDLESS_DEFAULTS = {"chunk": 65536, "interval_ms": 0, "max_seconds": 120, "max_bytes": 1 << 30, "filler": "x"}


def _client_went(request, seconds):
    """Waits up to `seconds`; true as soon as the client closes its side."""
    poller = select.poll()
    poller.register(request.handler.connection.fileno(), select.POLLRDHUP | select.POLLHUP | select.POLLERR)
    deadline = time.monotonic() + seconds
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            return False
        if poller.poll(min(left, 1.0) * 1000):
            return True


class FaultRule:
    def __init__(self, rule_id, spec):
        self.id = rule_id
        self.spec = dict(spec)
        methods = spec.get("method")
        if isinstance(methods, str):
            methods = [methods]
        self.methods = {m.upper() for m in methods} if methods else None
        self.path = re.compile(spec["path"]) if spec.get("path") else None
        self.user = spec.get("user")
        self.times = int(spec.get("times", 1))
        self.skip = int(spec.get("skip", 0))
        self.seen = 0
        self.hits = 0
        self.removed = threading.Event()
        drop = spec.get("drop")
        self.drop = "before" if drop is True else drop
        if self.drop not in (None, False, "before", "after"):
            raise ValueError("drop must be 'before' or 'after'")
        if not any(k in spec for k in ACTIONS):
            raise ValueError("a fault needs one of %s" % ", ".join(ACTIONS))

    def matches(self, method, path, user):
        if self.methods is not None and method not in self.methods:
            return False
        if self.path is not None and not self.path.search(path):
            return False
        if self.user is not None and self.user != user:
            return False
        return True

    def exhausted(self):
        return self.times > 0 and self.hits >= self.times

    def to_json(self):
        return dict(self.spec, id=self.id, hits=self.hits, seen=self.seen)

    # -------------------------------------------------------------- effects

    def before(self, request=None):
        """A reply that replaces handling the request, or None."""
        if "cut_request_body" in self.spec and request is not None:
            request.body.cut_at = int(self.spec["cut_request_body"])
        delay = self.spec.get("delay_ms")
        if delay:
            seconds = min(float(delay), 600000) / 1000.0
            if self.spec.get("until_client_goes") and request is not None:
                if _client_went(request, seconds):
                    response = Response(500)
                    response.drop = True
                    return response
            elif self.spec.get("until_removed"):
                self.removed.wait(seconds)
            else:
                time.sleep(seconds)
        if self.drop == "before":
            response = Response(500)
            response.drop = True
            return response
        status = self.spec.get("status")
        if status:
            status = int(status)
            if "body" in self.spec:
                body = self.spec["body"].encode("utf-8")
                content_type = self.spec.get("content_type", "text/plain; charset=utf-8")
            else:
                body = davxml.error_document(self.spec.get("exception", exception_name(status)),
                                             self.spec.get("message", "Injected fault"))
                content_type = davxml.XML_CONTENT_TYPE
            return Response(status, [("Content-Type", content_type)], body)
        return None

    def after(self, response):
        if self.drop == "after" or "cut_request_body" in self.spec:
            response.drop = True
        if "truncate" in self.spec:
            response.truncate = int(self.spec["truncate"])
        if self.spec.get("wrong_checksum"):
            value = response.header("HF-Checksum") or "SHA1:" + "0" * 40
            kind, _, digest = value.partition(":")
            wrong = "".join("0" if c != "0" else "1" for c in digest) or "0"
            response.set_header("HF-Checksum", "%s:%s" % (kind, wrong))
        for name in self.spec.get("remove_headers", []):
            response.remove_header(name)
        for name, value in self.spec.get("set_headers", {}).items():
            response.set_header(name, str(value))
        endless = self.spec.get("endless")
        if endless:
            settings = dict(ENDLESS_DEFAULTS)
            if isinstance(endless, dict):
                settings.update({k: v for k, v in endless.items() if k in ENDLESS_DEFAULTS})
            response.endless = settings
        if self.spec.get("gzip"):
            if response.file is not None:
                response.file.seek(response.offset)
                data = response.file.read(response.length) if response.length is not None else response.file.read()
                response.close()
            else:
                data = response.body or b""
            response.body = gzip.compress(data, mtime=0)
            response.length = None
            response.set_header("Content-Encoding", "gzip")


class FaultRegistry:
    def __init__(self):
        self._lock = threading.Lock()
        self._rules = []
        self._next_id = 1

    def add(self, spec):
        with self._lock:
            rule = FaultRule(self._next_id, spec)
            self._next_id += 1
            self._rules.append(rule)
            return rule

    def remove(self, rule_id):
        with self._lock:
            before = len(self._rules)
            for rule in self._rules:
                if rule.id == rule_id:
                    rule.removed.set()
            self._rules = [r for r in self._rules if r.id != rule_id]
            return len(self._rules) != before

    def clear(self):
        with self._lock:
            for rule in self._rules:
                rule.removed.set()
            self._rules = []

    def list(self):
        with self._lock:
            return [r.to_json() for r in self._rules]

    def take(self, method, path, user):
        """The first rule that applies to this request (counted as used)."""
        with self._lock:
            for rule in self._rules:
                if rule.exhausted() or not rule.matches(method, path, user):
                    continue
                rule.seen += 1
                if rule.seen <= rule.skip:
                    continue
                rule.hits += 1
                return rule
        return None
