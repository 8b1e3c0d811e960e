"""Unified search: the search providers and their paged results.

  GET search/providers                 [{id, name, order}] of every provider (order left out when the
                                       fixture has none)
  GET search/providers/<id>/search     ?term=T[&cursor=N]: {name, isPaginated, entries, cursor}; entries whose
                                       title or subline holds the term (case-insensitive), pageSize at a
                                       time from offset N; cursor is the offset of the next page. The id is
                                       one path segment: an id holding "/" must come percent-encoded. OCS
                                       404 for an unknown provider; a provider with "status" answers that
                                       OCS error instead; "delayMs" holds its answer back that long

The providers and their entries are a recorded JSON document (fixtures/unified_search.json).
Control (`/__control/unified-search`): GET the current document with the requests seen so far
({"providers": [...], "requests": [{"provider", "term", "cursor", "raw_path"}]}); POST {"providers": [...]}
replaces the document, POST {} restores the recorded one; both clear the request list.
"""

import copy
import json
import os
import threading
import time

from .ocs import OcsError

FIXTURE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures", "unified_search.json")


def _recorded():
    with open(FIXTURE, encoding="utf-8") as f:
        return json.load(f)["providers"]


class UnifiedSearchApi:
    def __init__(self, app):
        self.app = app
        self._lock = threading.Lock()
        self._providers = _recorded()
        self._requests = []
        app.ocs.register("GET", r"search/providers", self.providers)
        app.ocs.register("GET", r"search/providers/(.+)/search", self.search)
        app.control_extensions["unified-search"] = self.control

    def reset(self):
        with self._lock:
            self._providers = _recorded()
            self._requests = []

    def providers(self, app, request, match):
        with self._lock:
            result = []
            for provider in self._providers:
                entry = {"id": provider["id"], "name": provider.get("name", "")}
                if provider.get("order") is not None:
                    entry["order"] = provider["order"]
                result.append(entry)
            return result

    def search(self, app, request, match):
        # The segments between "providers" and the final "search", each
        # decoded on its own: an id with an unencoded "/" spans two.
        segments = request.segments
        start = segments.index("providers") + 1
        pieces = segments[start:-1]
        term = request.query_value("term", "") or ""
        cursor_text = request.query_value("cursor")
        with self._lock:
            self._requests.append({"provider": "/".join(pieces), "term": term, "cursor": cursor_text,
                                   "raw_path": request.raw_path})
            provider = next((p for p in self._providers if len(pieces) == 1 and p["id"] == pieces[0]), None)
            if provider is None:
                raise OcsError(404, "Provider not found")
            provider = copy.deepcopy(provider)
        if provider.get("delayMs"):
            time.sleep(int(provider["delayMs"]) / 1000.0)
        if provider.get("status"):
            raise OcsError(int(provider["status"]), "Search failed")
        try:
            offset = int(cursor_text) if cursor_text else 0
        except ValueError:
            raise OcsError(400, "Invalid cursor")
        needle = term.lower()
        found = [e for e in provider.get("entries", [])
                 if needle and (needle in (e.get("title") or "").lower() or needle in (e.get("subline") or "").lower())]
        size = int(provider.get("pageSize") or 5)
        page = found[offset:offset + size]
        following = offset + len(page)
        return {"name": provider.get("name", ""), "isPaginated": following < len(found), "entries": page,
                "cursor": following}

    def control(self, method, body):
        with self._lock:
            if method == "POST":
                providers = body.get("providers")
                self._providers = copy.deepcopy(providers) if providers is not None else _recorded()
                self._requests = []
            return {"providers": copy.deepcopy(self._providers), "requests": copy.deepcopy(self._requests)}
