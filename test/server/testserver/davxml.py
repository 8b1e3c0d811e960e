"""Reading WebDAV request bodies and writing multistatus and error replies."""

import functools
import xml.etree.ElementTree as ET
from email.utils import formatdate
from xml.sax.saxutils import escape, quoteattr

from . import BM_NS, DAV_NS, ERROR_NS, HF_NS
from .errors import BadRequest

PREFIXES = {DAV_NS: "d", HF_NS: "hf", BM_NS: "bm", ERROR_NS: "s"}
ROOT_DECLS = 'xmlns:d="DAV:" xmlns:s="%s" xmlns:hf="%s" xmlns:bm="%s"' % (ERROR_NS, HF_NS, BM_NS)
XML_CONTENT_TYPE = "application/xml; charset=utf-8"


class Raw(str):
    """A property value that is already XML (child elements)."""


def split_tag(tag):
    """ElementTree's "{ns}name" into (ns, name); no namespace gives ""."""
    if tag.startswith("{"):
        ns, _, name = tag[1:].partition("}")
        return ns, name
    return "", tag


def parse(body):
    """Parses a request body; an empty body gives None."""
    if not body or not body.strip():
        return None
    if b"<!DOCTYPE" in body or b"<!ENTITY" in body:
        raise BadRequest("Document type declarations are not accepted")
    try:
        return ET.fromstring(body)
    except ET.ParseError as e:
        raise BadRequest("XML body could not be parsed: %s" % e)


def element_text(element):
    """Text content of an element, with child elements rendered as XML."""
    parts = [escape(element.text or "")]
    for child in element:
        parts.append(ET.tostring(child, encoding="unicode"))
    return "".join(parts)


@functools.lru_cache(maxsize=1024)
def open_tag(ns, name, extra=""):
    prefix = PREFIXES.get(ns)
    if prefix:
        return "<%s:%s%s" % (prefix, name, extra), "%s:%s" % (prefix, name)
    return "<%s xmlns=%s%s" % (name, quoteattr(ns), extra), name


@functools.lru_cache(maxsize=1024)
def _prop_tags(ns, name):
    """The empty element, the start tag and the end tag of a property."""
    start, close = open_tag(ns, name)
    return start + "/>", start + ">", "</" + close + ">"


def prop_xml(ns, name, value=None):
    empty, start, end = _prop_tags(ns, name)
    if value is None or value == "":
        return empty
    text = value if isinstance(value, Raw) else escape(str(value))
    return start + text + end


def http_date(timestamp):
    return formatdate(timestamp, usegmt=True)


@functools.lru_cache(maxsize=None)
def status_line(code):
    from http import HTTPStatus
    return "HTTP/1.1 %d %s" % (code, HTTPStatus(code).phrase)


class Multistatus:
    """Builds a multistatus document, one response per resource."""

    def __init__(self):
        self._parts = ['<?xml version="1.0" encoding="utf-8"?>\n<d:multistatus %s>' % ROOT_DECLS]

    def add(self, href, propstats):
        """`propstats`: status code -> list of (ns, name, value)."""
        out = ["<d:response><d:href>%s</d:href>" % escape(href)]
        for code in sorted(propstats):
            props = propstats[code]
            if not props and code != 200:
                continue
            out.append("<d:propstat><d:prop>")
            out.extend(prop_xml(ns, name, value) for ns, name, value in props)
            out.append("</d:prop><d:status>%s</d:status></d:propstat>" % status_line(code))
        out.append("</d:response>")
        self._parts.append("".join(out))

    def add_status(self, href, code):
        self._parts.append("<d:response><d:href>%s</d:href><d:status>%s</d:status></d:response>"
                           % (escape(href), status_line(code)))

    def body(self):
        return ("\n".join(self._parts) + "\n</d:multistatus>\n").encode("utf-8")


def error_document(exception, message):
    return ('<?xml version="1.0" encoding="utf-8"?>\n'
            '<d:error xmlns:d="DAV:" xmlns:s="%s">\n'
            '  <s:exception>%s</s:exception>\n'
            '  <s:message>%s</s:message>\n'
            '</d:error>\n' % (ERROR_NS, escape(exception), escape(message))).encode("utf-8")


def prop_document(props):
    """A bare <d:prop> document, as lock replies carry it."""
    body = "".join(prop_xml(ns, name, value) for ns, name, value in props)
    return ('<?xml version="1.0" encoding="utf-8"?>\n<d:prop %s>%s</d:prop>\n'
            % (ROOT_DECLS, body)).encode("utf-8")
