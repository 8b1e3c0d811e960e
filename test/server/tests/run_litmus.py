#!/usr/bin/env python3
"""WebDAV conformance check: runs litmus (basic, copymove, props, locks,
http) against a fresh test server. Exits 77 (skipped) without litmus."""

import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from testserver.client import ServerProcess  # noqa: E402


def main():
    litmus = shutil.which("litmus")
    if not litmus:
        print("litmus is not installed (scripts/install-deps installs it)")
        return 77
    with ServerProcess() as server:
        url = server.url + "/remote.php/dav/files/alice/"
        result = subprocess.run([litmus, url, "alice", "alice-password"], stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, timeout=600, cwd=server.data_dir)
        output = result.stdout.decode("utf-8", "replace")
        print(output)
        if "WARNING" in output:
            print("litmus reported warnings")
            return 1
        return result.returncode


if __name__ == "__main__":
    sys.exit(main())
