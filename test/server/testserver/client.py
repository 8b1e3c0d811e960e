"""Helpers for Python tests: start a server process, drive its control
interface, and change its data folder directly.

    with ServerProcess() as server:
        server.control.add_fault({"method": "PUT", "status": 507})
        LocalData(server).write("alice", "docs/a.txt", b"behind the back")
        server.control.rescan()
"""

import base64
import http.client
import json
import os
import shutil
import ssl
import subprocess
import sys
import tempfile
import time
from urllib.parse import urlsplit

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RUN_SERVER = os.path.join(HERE, "run_server.py")


def make_certificate(folder, host="127.0.0.1"):
    """A self-signed certificate for `host` made with `openssl req`.
    Returns (certificate path, key path)."""
    cert = os.path.join(folder, "server.crt")
    key = os.path.join(folder, "server.key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", "2",
                    "-subj", "/CN=%s" % host, "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost",
                    "-keyout", key, "-out", cert],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


class ControlClient:
    """JSON calls to /__control/ of a running server."""

    def __init__(self, base_url, cafile=None, timeout=30):
        split = urlsplit(base_url)
        self.scheme = split.scheme
        self.host = split.hostname
        self.port = split.port
        self.cafile = cafile
        self.timeout = timeout

    def connection(self, timeout):
        if self.scheme == "https":
            context = ssl.create_default_context(cafile=self.cafile)
            return http.client.HTTPSConnection(self.host, self.port, timeout=timeout, context=context)
        return http.client.HTTPConnection(self.host, self.port, timeout=timeout)

    def call(self, method, path, body=None, wait=False):
        """`wait`: no time-out, for calls that rescan (a large tree takes minutes)."""
        conn = self.connection(None if wait else self.timeout)
        try:
            data = json.dumps(body).encode() if body is not None else None
            headers = {"Content-Type": "application/json"} if data is not None else {}
            conn.request(method, "/__control/" + path.lstrip("/"), body=data, headers=headers)
            response = conn.getresponse()
            payload = response.read()
        finally:
            conn.close()
        result = json.loads(payload) if payload else {}
        if response.status >= 400:
            raise RuntimeError("control %s %s failed with %d: %s" % (method, path, response.status, result))
        return result

    def health(self):
        return self.call("GET", "health")

    def info(self):
        return self.call("GET", "info")

    def reset(self, keep_files=False):
        return self.call("POST", "reset", {"keep_files": keep_files}, wait=True)

    def rescan(self, user=None):
        return self.call("POST", "rescan", {"user": user} if user else {}, wait=True)["changes"]

    def log(self, since=0):
        return self.call("GET", "log?since=%d" % since)["entries"]

    def counters(self):
        """The request log's totals: `last` (the number of the last request),
        `busy_seconds` and `lock_wait_seconds`; and `connections`, the client
        connections open now."""
        reply = self.call("GET", "log?since=%d" % (2 ** 31 - 1))
        del reply["entries"]
        return reply

    def clear_log(self):
        return self.call("DELETE", "log")

    def add_fault(self, rule):
        return self.call("POST", "faults", rule)["id"]

    def faults(self):
        return self.call("GET", "faults")["faults"]

    def clear_faults(self):
        return self.call("DELETE", "faults")

    def tree(self, user, path=""):
        nodes = self.call("GET", "tree?user=%s&path=%s" % (user, path), wait=True)["nodes"]
        return {n["path"]: n for n in nodes}

    def node(self, user, path, **fields):
        return self.call("POST", "node", dict(fields, user=user, path=path))

    def write(self, user, path, data, mtime=None):
        body = {"op": "write", "user": user, "path": path, "content_base64": base64.b64encode(data).decode()}
        if mtime is not None:
            body["mtime"] = mtime
        return self.call("POST", "fs", body)

    def mkdir(self, user, path):
        return self.call("POST", "fs", {"op": "mkdir", "user": user, "path": path})

    def delete(self, user, path):
        return self.call("POST", "fs", {"op": "delete", "user": user, "path": path})

    def move(self, user, path, to):
        return self.call("POST", "fs", {"op": "move", "user": user, "path": path, "to": to})

    def e2ee(self):
        return self.call("GET", "e2ee")

    def set_e2ee_keys(self, user, **keys):
        """public_key=PEM / private_key=TEXT; None removes the key."""
        return self.call("POST", "e2ee", dict(keys, user=user))

    def config(self, **changes):
        if changes:
            return self.call("PATCH", "config", changes)
        return self.call("GET", "config")


class LocalData:
    """Direct changes to the files of a server's data folder (behind the
    server's back). Call `ControlClient.rescan()` afterwards."""

    def __init__(self, data_dir):
        self.data_dir = data_dir.data_dir if isinstance(data_dir, ServerProcess) else data_dir

    def path(self, user, rel=""):
        return os.path.join(self.data_dir, user, "files", *[p for p in rel.split("/") if p])

    def write(self, user, rel, data, mtime=None):
        target = self.path(user, rel)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as f:
            f.write(data)
        if mtime is not None:
            os.utime(target, (mtime, mtime))

    def read(self, user, rel):
        with open(self.path(user, rel), "rb") as f:
            return f.read()

    def mkdir(self, user, rel):
        os.makedirs(self.path(user, rel), exist_ok=True)

    def remove(self, user, rel):
        target = self.path(user, rel)
        if os.path.isdir(target):
            shutil.rmtree(target)
        else:
            os.unlink(target)

    def rename(self, user, rel, new_rel):
        os.rename(self.path(user, rel), self.path(user, new_rel))


class ServerProcess:
    """Runs run_server.py on a free loopback port with its own data folder."""

    def __init__(self, data_dir=None, users=None, tls=False, extra_args=(), python=None):
        self._own_dir = None
        if data_dir is None:
            self._own_dir = tempfile.mkdtemp(prefix="testserver-")
            data_dir = os.path.join(self._own_dir, "data")
        self.data_dir = data_dir
        self.users = users
        self.tls = tls
        self.extra_args = list(extra_args)
        self.python = python or sys.executable
        self.process = None
        self._work = None
        self.info = None
        self.cafile = None
        self.control = None

    @property
    def url(self):
        return self.info["url"]

    @property
    def port(self):
        return self.info["port"]

    def start(self, timeout=10.0):
        work = self._own_dir
        if work is None:
            work = self._work = tempfile.mkdtemp(prefix="testserver-")
        ready = os.path.join(work, "ready.json")
        if os.path.exists(ready):
            os.unlink(ready)
        args = [self.python, RUN_SERVER, "--data", self.data_dir, "--port", "0", "--ready-file", ready]
        for user in self.users or []:
            args += ["--user", user]
        if self.tls:
            cert, key = make_certificate(work)
            self.cafile = cert
            args += ["--tls-cert", cert, "--tls-key", key]
        args += self.extra_args
        self.process = subprocess.Popen(args, stdout=subprocess.DEVNULL)
        deadline = time.monotonic() + timeout
        while not os.path.exists(ready):
            if self.process.poll() is not None:
                raise RuntimeError("test server exited with %d" % self.process.returncode)
            if time.monotonic() > deadline:
                self.stop()
                raise RuntimeError("test server did not start within %.1f s" % timeout)
            time.sleep(0.01)
        with open(ready, encoding="utf-8") as f:
            self.info = json.load(f)
        self.control = ControlClient(self.url, cafile=self.cafile)
        return self

    def stop(self, timeout=10.0):
        if self.process is not None and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process = None
        for folder in (self._own_dir, self._work):
            if folder:
                shutil.rmtree(folder, ignore_errors=True)
        self._work = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
