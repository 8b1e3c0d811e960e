#!/usr/bin/env python3
"""Starts and stops the shared test server of the CTest fixture "testserver".

    fixture.py start STATE_DIR   start a server on a free loopback port and
                                 write STATE_DIR/server.json
    fixture.py stop STATE_DIR    stop it and remove server.json
    fixture.py check STATE_DIR   check that the described server answers

server.json holds: url, port, address, scheme, data_dir, users (name,
password, app_passwords, ...), pid, control_url and ca_certificate (null for
plain HTTP).
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
USERS = ["alice:alice-password:alice-app-password", "bob:bob-password:bob-app-password"]


def info_path(state_dir):
    return os.path.join(state_dir, "server.json")


def read_info(state_dir):
    try:
        with open(info_path(state_dir), encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def is_our_server(pid):
    """True when `pid` runs run_server.py (so a reused pid is left alone)."""
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return b"run_server.py" in f.read()
    except OSError:
        return False


def stop(state_dir):
    info = read_info(state_dir)
    if info and info.get("pid") and is_our_server(info["pid"]):
        pid = info["pid"]
        os.kill(pid, signal.SIGTERM)
        deadline = time.monotonic() + 10
        while is_our_server(pid) and time.monotonic() < deadline:
            time.sleep(0.05)
        if is_our_server(pid):
            os.kill(pid, signal.SIGKILL)
    for name in ("server.json", "ready.json"):
        try:
            os.unlink(os.path.join(state_dir, name))
        except OSError:
            pass
    return 0


def start(state_dir):
    stop(state_dir)  # a leftover of an interrupted run
    os.makedirs(state_dir, exist_ok=True)
    data = os.path.join(state_dir, "data")
    shutil.rmtree(data, ignore_errors=True)
    ready = os.path.join(state_dir, "ready.json")
    args = [sys.executable, os.path.join(HERE, "run_server.py"), "--data", data, "--port", "0",
            "--ready-file", ready]
    for user in USERS:
        args += ["--user", user]
    log = open(os.path.join(state_dir, "server.log"), "ab")
    process = subprocess.Popen(args, stdout=log, stderr=log, stdin=subprocess.DEVNULL, start_new_session=True)
    deadline = time.monotonic() + 10
    while not os.path.exists(ready):
        if process.poll() is not None:
            print("test server exited with %d; see %s" % (process.returncode, log.name))
            return 1
        if time.monotonic() > deadline:
            process.kill()
            print("test server did not start in time")
            return 1
        time.sleep(0.01)
    with open(ready, encoding="utf-8") as f:
        info = json.load(f)
    info["control_url"] = info["url"] + "/__control/"
    info["ca_certificate"] = None
    temp = info_path(state_dir) + ".tmp"
    with os.fdopen(os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w", encoding="utf-8") as f:
        json.dump(info, f, indent=2)
    os.replace(temp, info_path(state_dir))
    print("test server %s (pid %d)" % (info["url"], info["pid"]))
    return 0


def check(state_dir):
    info = read_info(state_dir)
    if not info:
        print("no server.json in %s" % state_dir)
        return 1
    with urllib.request.urlopen(info["url"] + "/status.php", timeout=10) as reply:
        status = json.load(reply)
    if status.get("installed") is not True:
        print("unexpected status.php: %s" % status)
        return 1
    with urllib.request.urlopen(info["control_url"] + "health", timeout=10) as reply:
        if json.load(reply).get("ok") is not True:
            return 1
    print("test server at %s answers" % info["url"])
    return 0


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("start", "stop", "check"):
        print(__doc__)
        return 2
    return {"start": start, "stop": stop, "check": check}[sys.argv[1]](os.path.abspath(sys.argv[2]))


if __name__ == "__main__":
    sys.exit(main())
