"""The If header, lock-token checks and who may write to a locked item."""

import re

from .errors import BadRequest, Locked, PreconditionFailed

_TOKEN_RE = re.compile(r"\s*(<[^>]*>|\(|\)|\[[^\]]*\]|Not\b)", re.IGNORECASE)


def strip_token(text):
    """"<opaquelocktoken:abc>" or "opaquelocktoken:abc" -> "abc"."""
    text = (text or "").strip()
    if text.startswith("<") and text.endswith(">"):
        text = text[1:-1].strip()
    if text.lower().startswith("opaquelocktoken:"):
        text = text[len("opaquelocktoken:"):]
    return text


def normalize_etag(value):
    value = (value or "").strip()
    if value.startswith("W/"):
        value = value[2:]
    return value.strip('"')


def parse_if(header):
    """Parses an If header into [(resource or None, [(negated, kind, value)])],
    kind being "token" or "etag". Raises BadRequest when malformed."""
    lists = []
    pos = 0
    resource = None
    header = header.strip()
    while pos < len(header):
        m = _TOKEN_RE.match(header, pos)
        if not m:
            if header[pos:].strip() == "":
                break
            raise BadRequest("Malformed If header")
        token = m.group(1)
        pos = m.end()
        if token.startswith("<"):
            resource = token[1:-1]
        elif token == "(":
            conditions = []
            negate = False
            while True:
                m = _TOKEN_RE.match(header, pos)
                if not m:
                    raise BadRequest("Malformed If header")
                item = m.group(1)
                pos = m.end()
                if item == ")":
                    break
                if item.lower() == "not":
                    negate = True
                    continue
                if item.startswith("<"):
                    conditions.append((negate, "token", item[1:-1]))
                elif item.startswith("["):
                    conditions.append((negate, "etag", item[1:-1]))
                else:
                    raise BadRequest("Malformed If header")
                negate = False
            if not conditions:
                raise BadRequest("Empty condition list in If header")
            lists.append((resource, conditions))
        else:
            raise BadRequest("Malformed If header")
    return lists


class Preconditions:
    """Evaluates the If header of one request.

    `resolve(resource)` maps a tagged resource URL to its current node (or
    None); `token_valid(token)` tells whether a lock with that token exists
    for the tree the request works on. Lock-token conditions are matched by
    token only, not by the tagged resource, because clients tag them with
    paths that are not always the locked item's own."""

    def __init__(self, header, request_node, resolve, token_valid):
        self.lists = parse_if(header) if header else []
        self._request_node = request_node
        self._resolve = resolve
        self._token_valid = token_valid

    @property
    def submitted_tokens(self):
        tokens = set()
        for _, conditions in self.lists:
            for negated, kind, value in conditions:
                if kind == "token" and not negated:
                    tokens.add(strip_token(value))
        return tokens

    def check(self):
        if not self.lists:
            return
        for resource, conditions in self.lists:
            node = self._resolve(resource) if resource else self._request_node
            if all(self._condition(node, c) for c in conditions):
                return
        raise PreconditionFailed("An If-condition evaluated to false")

    def _condition(self, node, condition):
        negated, kind, value = condition
        if kind == "token":
            result = self._token_valid(strip_token(value))
        else:
            result = node is not None and normalize_etag(value) == node.etag
        return result != negated


def check_if_match(request, node):
    """If-Match and If-None-Match against the item's ETag."""
    if_match = request.header("If-Match")
    if if_match is not None:
        if node is None:
            raise PreconditionFailed("An If-Match header was specified, but the item does not exist")
        values = [v.strip() for v in if_match.split(",")]
        if "*" not in values and node.etag not in [normalize_etag(v) for v in values]:
            raise PreconditionFailed("An If-Match header was specified, but none of the ETags matched")
    if_none = request.header("If-None-Match")
    if if_none is not None and node is not None:
        values = [v.strip() for v in if_none.split(",")]
        if "*" in values or node.etag in [normalize_etag(v) for v in values]:
            if request.method in ("GET", "HEAD"):
                return 304
            raise PreconditionFailed("An If-None-Match header was specified and the item exists")
    return None


def blocking_lock(locks, user, tokens):
    """The first lock in `locks` that forbids `user` to write, or None.

    A user lock (owner type 0) lets its owner write; every other lock needs
    its token in the If header."""
    for lock in locks:
        if lock.token in tokens:
            continue
        if lock.kind == "user" and lock.owner_type == 0 and lock.owner == user:
            continue
        return lock
    return None


def raise_locked(lock, body_for_user_lock=None):
    body = body_for_user_lock(lock) if (lock.kind == "user" and body_for_user_lock) else None
    raise Locked('"%s" is locked' % lock.path, body=body,
                 exception="Sabre\\DAV\\Exception\\Locked" if body is None else None)
