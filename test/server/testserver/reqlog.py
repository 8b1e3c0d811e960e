"""The request log tests read through the control interface."""

import collections
import threading
import time

SECRET_HEADERS = {"authorization", "cookie", "proxy-authorization"}


class RequestLog:
    # How long a read waits for replies already being written to reach the log.
    REPLY_WAIT_SECONDS = 1.0

    def __init__(self, capacity):
        self._lock = threading.Lock()
        self._settled = threading.Condition(self._lock)
        self._entries = collections.deque(maxlen=max(1, capacity))
        self._seq = 0
        self._replying = 0
        # The time during which at least one request was being handled, kept
        # beside the entries: a benchmark of a million requests needs the
        # total, not a log that only holds the last ones.
        self._busy_seconds = 0.0
        self._busy_requests = 0
        self._busy_since = 0.0
        self._busy_until = 0.0
        self._lock_wait_seconds = 0.0

    def request_started(self, started):
        """A request is being handled since `started` (time.monotonic()). Long-lived
        connections (a WebSocket) are no answer a client waits for: leave them out."""
        with self._lock:
            if self._busy_requests == 0:
                # Not again what the last busy stretch counted.
                self._busy_since = max(started, self._busy_until)
            self._busy_requests += 1

    def request_done(self):
        with self._lock:
            self._busy_requests -= 1
            if self._busy_requests == 0:
                self._busy_until = time.monotonic()
                self._busy_seconds += max(0.0, self._busy_until - self._busy_since)

    def counters(self):
        """Totals since the server started (resets leave them alone): the seconds
        during which it was handling at least one request (the union of the
        requests' times) and, summed over the requests, the seconds they waited
        for the store's lock."""
        with self._lock:
            busy = self._busy_seconds
            if self._busy_requests > 0:
                busy += max(0.0, time.monotonic() - self._busy_since)
            return {"busy_seconds": busy, "lock_wait_seconds": self._lock_wait_seconds}

    def reply_started(self):
        """A reply is being written: its entry follows once it is sent. A client
        can read the log as soon as it has the reply, so reads wait for it."""
        with self._lock:
            self._replying += 1

    def reply_done(self):
        with self._lock:
            self._replying -= 1
            if self._replying == 0:
                self._settled.notify_all()

    def add(self, request, response, fault, lock_wait=0.0):
        """`lock_wait`: seconds of the request's duration spent waiting for the store's lock."""
        headers = {}
        for name, value in request.headers.items():
            if name.lower() in SECRET_HEADERS:
                value = value.split(" ", 1)[0] + " [redacted]"
            headers[name] = value
        entry = {
            "time": time.time(),
            "method": request.method,
            "path": "/" + request.path if request.segments is not None else request.raw_path,
            "target": request.target,
            "user": request.user,
            "status": response.status if not response.drop else 0,
            "dropped": response.drop,
            "request_headers": headers,
            "request_body_bytes": request.body.bytes_read,
            "response_headers": dict(response.headers),
            "duration_ms": round((time.monotonic() - request.started) * 1000.0, 3),
            "lock_wait_ms": round(lock_wait * 1000.0, 3),
            "fault": fault.id if fault else None,
        }
        with self._lock:
            self._seq += 1
            entry["seq"] = self._seq
            self._entries.append(entry)
            self._lock_wait_seconds += lock_wait

    def since(self, seq):
        with self._lock:
            deadline = time.monotonic() + self.REPLY_WAIT_SECONDS
            while self._replying > 0:
                left = deadline - time.monotonic()
                if left <= 0:
                    break
                self._settled.wait(left)
            return [e for e in self._entries if e["seq"] > seq], self._seq

    def clear(self):
        with self._lock:
            self._entries.clear()
