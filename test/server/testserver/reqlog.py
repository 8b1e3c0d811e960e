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
