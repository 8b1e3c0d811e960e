#!/usr/bin/env python3
"""Upload benchmark of the test server (not a test).

Starts the test server on a free loopback port, then with curl:
  1. uploads 1,000 small files (one curl process, one kept-alive connection),
  2. uploads a 1 GiB file with one PUT,
  3. uploads the same file in 10 chunks with the newer chunked upload,
  4. downloads it again,
and prints the time of each step and the server's peak resident memory
(VmHWM), which stays bounded because bodies are streamed to and from disk.

    bench/server/upload_bench.py [--size-mib 1024] [--files 1000] [--work DIR]
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "test", "server"))

from testserver.client import ServerProcess  # noqa: E402

USER, PASSWORD = "alice", "alice-password"


def memory(pid):
    values = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(("VmHWM", "VmRSS")):
                key, value = line.split(":", 1)
                values[key] = int(value.split()[0]) // 1024
    return values


def curl(*args):
    subprocess.run(["curl", "--silent", "--show-error", "--fail", "--user", "%s:%s" % (USER, PASSWORD)]
                   + list(args), check=True, stdout=subprocess.DEVNULL)


def timed(label, function):
    start = time.monotonic()
    function()
    elapsed = time.monotonic() - start
    print("%-48s %8.2f s" % (label, elapsed))
    return elapsed


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--size-mib", type=int, default=1024)
    parser.add_argument("--files", type=int, default=1000)
    parser.add_argument("--work", help="folder for the data and the upload sources (default: a temporary one)")
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="upload-bench-", dir=args.work)
    sources = os.path.join(work, "sources")
    os.makedirs(sources)
    small = []
    block = os.urandom(4096)
    for i in range(args.files):
        path = os.path.join(sources, "f%04d.txt" % i)
        with open(path, "wb") as f:
            f.write(block[: 100 + (i * 37) % 3900])
        small.append(path)
    big = os.path.join(sources, "big.bin")
    chunk = os.urandom(1 << 20)
    with open(big, "wb") as f:
        for _ in range(args.size_mib):
            f.write(chunk)

    server = ServerProcess(data_dir=os.path.join(work, "data"), python="/usr/bin/python3")
    started = time.monotonic()
    server.start()
    print("%-48s %8.3f s" % ("server start (spawn to listening)", time.monotonic() - started))
    pid = server.process.pid
    base = server.url + "/remote.php/dav/files/%s" % USER
    try:
        curl("-X", "MKCOL", base + "/small")
        config = os.path.join(work, "curl.cfg")
        with open(config, "w") as f:
            for path in small:
                f.write('upload-file = "%s"\nurl = "%s/small/%s"\n' % (path, base, os.path.basename(path)))
        timed("%d small files, one PUT each" % args.files, lambda: curl("--config", config))
        print("    server memory after small files: %s MiB" % memory(pid))
        timed("%d MiB file, one PUT" % args.size_mib, lambda: curl("-T", big, base + "/big.bin"))

        def chunked():
            folder = server.url + "/remote.php/dav/uploads/%s/4711" % USER
            curl("-X", "MKCOL", "-H", "Destination: %s/big-chunked.bin" % base, folder)
            size = os.path.getsize(big)
            part = -(-size // 10)
            with open(big, "rb") as f:
                for i in range(10):
                    piece = os.path.join(work, "piece")
                    with open(piece, "wb") as out:
                        out.write(f.read(part))
                    curl("-T", piece, "%s/%05d" % (folder, i + 1))
            curl("-X", "MOVE", "-H", "Destination: %s/big-chunked.bin" % base,
                 "-H", "HF-Total-Length: %d" % size, folder + "/.file")

        timed("%d MiB file, newer chunked upload (10 chunks)" % args.size_mib, chunked)
        timed("%d MiB file, GET" % args.size_mib, lambda: curl("-o", "/dev/null", base + "/big.bin"))
        mem = memory(pid)
        print("server peak resident memory (VmHWM): %d MiB; resident now (VmRSS): %d MiB"
              % (mem["VmHWM"], mem["VmRSS"]))
    finally:
        server.stop()
        subprocess.run(["rm", "-rf", work])


if __name__ == "__main__":
    main()
