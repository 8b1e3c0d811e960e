#!/usr/bin/env python3
"""Scale benchmark of the test server's store (not a test).

Writes FOLDERS x FILES small files straight into a data folder, then, with
the server running in this process:
  1. rescans them (the first scan takes up every file),
  2. rescans with nothing changed,
  3. rescans after 10 changed files,
  4. answers a depth-1 PROPFIND of the root folder (one entry per folder),
  5. answers it again, nothing changed in between (as a no-change sync asks),
and prints the time and the number of SQL statements of each step. With
--before ROOT it runs the same steps with the test server of another
checkout (its test/server folder lives below ROOT) in a second process and
prints both sides and the ratio.

    bench/server/scale_bench.py [--folders 1000] [--files 100] [--before ROOT] [--work DIR]
"""

import argparse
import base64
import http.client
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
USER, PASSWORD = "alice", "alice-password"
STEPS = ("first rescan", "no-change rescan", "rescan after 10 changes", "depth-1 PROPFIND of the root",
         "the same PROPFIND again")

# What the client asks of every listing.
PROPFIND_BODY = b"""<?xml version="1.0"?>
<d:propfind xmlns:d="DAV:" xmlns:hf="http://harrowfield.org/ns" xmlns:bm="http://brightmere.org/ns"><d:prop>
<d:resourcetype/><d:getlastmodified/><d:getcontentlength/><d:getetag/><d:quota-available-bytes/>
<d:quota-used-bytes/><hf:size/><hf:id/><hf:fileid/><hf:downloadURL/><hf:dDC/><hf:permissions/>
<hf:checksums/><bm:is-encrypted/><bm:metadata-files-live-photo/><bm:share-attributes/><hf:data-fingerprint/>
<hf:share-types/><bm:lock/><bm:lock-owner-displayname/><bm:lock-owner/><bm:lock-owner-type/>
<bm:lock-owner-editor/><bm:lock-time/><bm:lock-timeout/><bm:lock-token/><bm:is-mount-root/>
</d:prop></d:propfind>"""


def write_tree(files_dir, folders, files):
    for folder in range(folders):
        path = os.path.join(files_dir, "folder%04d" % folder)
        os.makedirs(path, exist_ok=True)
        for file in range(files):
            with open(os.path.join(path, "file%03d.txt" % file), "wb") as f:
                f.write(b"x" * (1 + (folder * files + file) % 1024))


def change_files(files_dir, count):
    for i in range(count):
        with open(os.path.join(files_dir, "folder%04d" % i, "file000.txt"), "ab") as f:
            f.write(b"changed")


def run_side(server_root, folders, files, work):
    """The steps against the server below server_root, in this process."""
    sys.path.insert(0, server_root)
    from testserver.app import App
    from testserver.cli import build_parser, config_from_args
    from testserver.httpcore import Server

    data = os.path.join(work, "data")
    files_dir = os.path.join(data, USER, "files")
    config = config_from_args(build_parser().parse_args(["--data", data, "--user", "%s:%s" % (USER, PASSWORD)]))
    app = App(config)
    server = Server(("127.0.0.1", 0), app, None)
    app.port = server.server_address[1]
    threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.2}, daemon=True).start()

    statements = [0]

    def count(_statement):
        statements[0] += 1

    app.store._db.set_trace_callback(count)
    write_tree(files_dir, folders, files)

    def measured(function):
        statements[0] = 0
        start = time.monotonic()
        function()
        return {"s": time.monotonic() - start, "statements": statements[0]}

    def propfind():
        auth = base64.b64encode(("%s:%s" % (USER, PASSWORD)).encode()).decode()
        conn = http.client.HTTPConnection("127.0.0.1", app.port)
        conn.request("PROPFIND", "/remote.php/dav/files/%s/" % USER, body=PROPFIND_BODY,
                     headers={"Depth": "1", "Authorization": "Basic " + auth, "Content-Type": "application/xml"})
        reply = conn.getresponse()
        body = reply.read()
        if reply.status != 207 or body.count(b"<d:response>") != folders + 1:
            raise RuntimeError("PROPFIND answered %d with %d entries" % (reply.status, body.count(b"<d:response>")))
        conn.close()

    results = [measured(app.store.rescan), measured(app.store.rescan)]
    change_files(files_dir, min(10, folders))
    results.append(measured(app.store.rescan))
    results.append(measured(propfind))
    results.append(measured(propfind))
    server.shutdown()
    server.server_close()
    app.store.close()
    return results


def side_in_process(checkout, args, work):
    command = [sys.executable, os.path.abspath(__file__), "--side", os.path.join(checkout, "test", "server"),
               "--folders", str(args.folders), "--files", str(args.files), "--work", work]
    output = subprocess.run(command, check=True, stdout=subprocess.PIPE).stdout
    return json.loads(output)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--folders", type=int, default=1000)
    parser.add_argument("--files", type=int, default=100)
    parser.add_argument("--before", help="checkout whose test server is the other side of the comparison")
    parser.add_argument("--work", help="folder for the data folders (default: a temporary one)")
    parser.add_argument("--side", help=argparse.SUPPRESS)
    args = parser.parse_args()

    if args.side:
        print(json.dumps(run_side(args.side, args.folders, args.files, args.work)))
        return 0

    work = tempfile.mkdtemp(prefix="scale-bench-", dir=args.work)
    try:
        print("%d folders x %d files" % (args.folders, args.files), flush=True)
        sides = []
        if args.before:
            sides.append(("before", side_in_process(args.before, args, os.path.join(work, "before"))))
        sides.append(("this tree", side_in_process(ROOT, args, os.path.join(work, "this"))))
        for index, step in enumerate(STEPS):
            line = "%-30s" % step
            for name, results in sides:
                r = results[index]
                line += "  %s %8.2f s %8d statements" % (name, r["s"], r["statements"])
            if len(sides) == 2:
                old, new = sides[0][1][index], sides[1][1][index]
                line += "  ratio %.1fx time, %.1fx statements" % (
                    old["s"] / max(new["s"], 1e-6), old["statements"] / max(new["statements"], 1))
            print(line, flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
