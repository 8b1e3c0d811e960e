#!/usr/bin/env python3
"""Starts the test server; see README.md for the options."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from testserver.cli import main  # noqa: E402

if __name__ == "__main__":
    sys.exit(main())
