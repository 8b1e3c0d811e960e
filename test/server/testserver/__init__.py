"""A Brightmere-protocol file server for tests, demos and benchmarks.

Python standard library only. Start it with ``run_server.py`` (see README.md).
"""

HF_NS = "http://harrowfield.org/ns"
BM_NS = "http://brightmere.org/ns"
# The collaboration services' namespace of an item's share permissions.
OCS_NS = "http://open-collaboration-services.org/ns"
DAV_NS = "DAV:"
ERROR_NS = "http://sabredav.org/ns"
