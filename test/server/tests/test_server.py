"""Self-test of the test server over plain HTTP(S) requests."""

import base64
import http.client
import json
import os
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import xml.etree.ElementTree as ET
from urllib.parse import quote, unquote, urlencode

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from testserver import BM_NS, HF_NS  # noqa: E402
from testserver.client import LocalData, ServerProcess  # noqa: E402
from testserver.storage import Store, TimedLock  # noqa: E402

D = "{DAV:}"
HF = "{%s}" % HF_NS
BM = "{%s}" % BM_NS

# The listing body the client sends (root folder, locking server).
LISTING_PROPS = ["resourcetype", "getlastmodified", "getcontentlength", "getetag", "quota-available-bytes",
                 "quota-used-bytes"]
LISTING_HF = ["size", "id", "fileid", "downloadURL", "dDC", "permissions", "checksums", "data-fingerprint",
              "share-types"]
LISTING_BM = ["is-encrypted", "metadata-files-live-photo", "share-attributes", "lock", "lock-owner-displayname",
              "lock-owner", "lock-owner-type", "lock-owner-editor", "lock-time", "lock-timeout", "lock-token",
              "is-mount-root"]


def listing_body():
    lines = ['<?xml version="1.0" ?>', '<d:propfind xmlns:d="DAV:" xmlns:hf="%s">' % HF_NS, "  <d:prop>"]
    lines += ["    <d:%s />" % p for p in LISTING_PROPS]
    lines += ["    <hf:%s />" % p for p in LISTING_HF]
    lines += ['    <%s xmlns="%s" />' % (p, BM_NS) for p in LISTING_BM]
    lines += ["  </d:prop>", "</d:propfind>"]
    return ("\n".join(lines) + "\n").encode()


def basic(user, password):
    return "Basic " + base64.b64encode(("%s:%s" % (user, password)).encode()).decode()


class Reply:
    def __init__(self, response, body):
        self.status = response.status
        self.headers = response.headers
        self.body = body

    def header(self, name):
        return self.headers.get(name)

    def json(self):
        return json.loads(self.body)

    def xml(self):
        return ET.fromstring(self.body)


class ServerTestCase(unittest.TestCase):
    tls = False
    extra_args = ()

    @classmethod
    def setUpClass(cls):
        cls.server = ServerProcess(tls=cls.tls, extra_args=cls.extra_args).start()
        cls.control = cls.server.control
        cls.alice = basic("alice", "alice-password")

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def setUp(self):
        self.control.reset()

    def connect(self):
        if self.tls:
            context = ssl.create_default_context(cafile=self.server.cafile)
            return http.client.HTTPSConnection("127.0.0.1", self.server.port, timeout=30, context=context)
        return http.client.HTTPConnection("127.0.0.1", self.server.port, timeout=30)

    def request(self, method, path, body=None, headers=None, auth=True, conn=None):
        own = conn is None
        conn = conn or self.connect()
        all_headers = {"Authorization": self.alice} if auth is True else ({"Authorization": auth} if auth else {})
        all_headers.update(headers or {})
        try:
            conn.request(method, path, body=body, headers=all_headers)
            response = conn.getresponse()
            return Reply(response, response.read())
        finally:
            if own:
                conn.close()

    def dav(self, method, path="", body=None, headers=None, **kw):
        return self.request(method, "/remote.php/dav/files/alice/" + quote(path), body, headers, **kw)

    def put(self, path, data, headers=None):
        return self.dav("PUT", path, data, headers)

    def listing(self, path="", depth="1"):
        reply = self.dav("PROPFIND", path, listing_body(), {"Depth": depth, "Content-Type": "text/xml; charset=utf-8"})
        self.assertEqual(reply.status, 207, reply.body)
        entries = {}
        for response in reply.xml().findall(D + "response"):
            href = response.findtext(D + "href")
            props = {}
            for propstat in response.findall(D + "propstat"):
                if "200" in propstat.findtext(D + "status"):
                    for prop in propstat.find(D + "prop"):
                        props[prop.tag] = prop
            entries[href] = props
        return reply, entries

    def root_etag(self):
        _, entries = self.listing(depth="0")
        return entries["/remote.php/dav/files/alice/"][D + "getetag"].text


class ConnectionTests(ServerTestCase):
    def test_status_and_redirect_probe(self):
        status = self.request("GET", "/status.php", auth=False)
        self.assertEqual(status.status, 200)
        info = status.json()
        self.assertIs(info["installed"], True)
        self.assertIs(info["maintenance"], False)
        self.assertTrue(info["version"] and info["versionstring"])
        self.assertEqual(self.request("GET", "/index.php/204", auth=False).status, 204)

    def test_capabilities_as_the_client_reads_them(self):
        reply = self.request("GET", "/ocs/v1.php/cloud/capabilities?format=json", headers={"OCS-APIREQUEST": "true"})
        self.assertEqual(reply.status, 200)
        self.assertIn(b'"statuscode":100', reply.body)
        caps = reply.json()["ocs"]["data"]["capabilities"]
        self.assertEqual(caps["dav"]["chunking"], "1.0")
        self.assertEqual(caps["dav"]["bulkupload"], "1.0")
        self.assertEqual(caps["files"]["locking"], "1.0")
        self.assertIn("SHA1", caps["checksums"]["supportedTypes"])
        self.assertTrue(caps["core"]["status"]["version"])
        # Switched off at run time, the feature disappears.
        self.control.config(features={"chunking_ng": False, "bulk_upload": False})
        caps = self.request("GET", "/ocs/v2.php/cloud/capabilities?format=json").json()["ocs"]["data"]["capabilities"]
        self.assertNotIn("chunking", caps["dav"])
        self.assertNotIn("bulkupload", caps["dav"])
        xml_reply = self.request("GET", "/ocs/v1.php/cloud/capabilities")
        self.assertTrue(xml_reply.body.startswith(b'<?xml version="1.0"?>'))
        self.assertIn(b"<statuscode>100</statuscode>", xml_reply.body)

    def test_authentication(self):
        self.assertEqual(self.dav("PROPFIND", headers={"Depth": "0"}, auth=False).status, 401)
        wrong = self.dav("PROPFIND", headers={"Depth": "0"}, auth=basic("alice", "nope"))
        self.assertEqual(wrong.status, 401)
        self.assertTrue(wrong.header("WWW-Authenticate").startswith("Basic"))
        self.assertEqual(self.dav("PROPFIND", headers={"Depth": "0"},
                                  auth=basic("alice", "alice-app-password")).status, 207)
        # Another user's tree is closed.
        self.assertEqual(self.request("PROPFIND", "/remote.php/dav/files/bob/", headers={"Depth": "0"}).status, 403)
        ocs = self.request("GET", "/ocs/v1.php/cloud/user?format=json", auth=False)
        self.assertEqual(ocs.status, 401)

    def test_user_info_and_app_passwords(self):
        user = self.request("GET", "/ocs/v1.php/cloud/user?format=json").json()["ocs"]["data"]
        self.assertEqual(user["id"], "alice")
        self.assertEqual(user["display-name"], "Alice")
        self.assertIn("used", user["quota"])
        # Converting the password into an app password, then revoking that.
        new = self.request("GET", "/ocs/v2.php/core/getapppassword?format=json").json()["ocs"]["data"]["apppassword"]
        with_app = basic("alice", new)
        self.assertEqual(self.dav("PROPFIND", headers={"Depth": "0"}, auth=with_app).status, 207)
        self.assertEqual(self.request("GET", "/ocs/v2.php/core/getapppassword", auth=with_app).status, 403)
        self.assertEqual(self.request("DELETE", "/ocs/v2.php/core/apppassword",
                                      headers={"OCS-APIREQUEST": "true"}, auth=with_app).status, 200)
        self.assertEqual(self.dav("PROPFIND", headers={"Depth": "0"}, auth=with_app).status, 401)

    def test_direct_editing(self):
        caps = self.request("GET", "/ocs/v2.php/cloud/capabilities?format=json").json()["ocs"]["data"]["capabilities"]
        editing = caps["files"]["directEditing"]
        self.assertTrue(editing["url"].endswith("/ocs/v2.php/apps/files/api/v1/directEditing"))
        first_etag = editing["etag"]
        editors = self.request("GET", "/ocs/v2.php/apps/files/api/v1/directEditing?format=json",
                               headers={"OCS-APIREQUEST": "true"}).json()["ocs"]["data"]["editors"]
        self.assertEqual(editors["text"]["mimetypes"], ["text/markdown"])
        # Replaced editors change the announced ETag.
        self.control.config(direct_editors={"b": {"id": "b", "name": "B", "mimetypes": []}})
        caps = self.request("GET", "/ocs/v2.php/cloud/capabilities?format=json").json()["ocs"]["data"]["capabilities"]
        self.assertNotEqual(caps["files"]["directEditing"]["etag"], first_etag)
        editors = self.request("GET", "/ocs/v2.php/apps/files/api/v1/directEditing?format=json").json()["ocs"]["data"]["editors"]
        self.assertEqual(list(editors), ["b"])
        self.control.config(features={"direct_editing": False})
        caps = self.request("GET", "/ocs/v2.php/cloud/capabilities?format=json").json()["ocs"]["data"]["capabilities"]
        self.assertNotIn("directEditing", caps["files"])

    def test_keep_alive_serves_many_requests_on_one_connection(self):
        conn = self.connect()
        try:
            for i in range(5):
                self.assertEqual(self.put("k%d.txt" % i, b"x" * i).status, 201)
                reply = self.request("GET", "/remote.php/dav/files/alice/k%d.txt" % i, conn=conn)
                self.assertEqual(reply.body, b"x" * i)
        finally:
            conn.close()

    def test_open_connections_count_until_the_client_goes(self):
        # From the accept to the close, whether a request came or not; the
        # control interface's own connections are left out.
        def settled_at(expected):
            deadline = time.monotonic() + 10
            count = self.control.counters()["connections"]
            while count != expected and time.monotonic() < deadline:
                time.sleep(0.01)
                count = self.control.counters()["connections"]
            return count

        self.assertEqual(settled_at(0), 0)
        idle = socket.create_connection(("127.0.0.1", self.server.port))
        kept = self.connect()
        try:
            self.assertEqual(self.request("GET", "/status.php", auth=False, conn=kept).status, 200)
            self.assertEqual(settled_at(2), 2)
            idle.close()
            self.assertEqual(settled_at(1), 1)
        finally:
            idle.close()
            kept.close()
        self.assertEqual(settled_at(0), 0)

    def test_maintenance_mode(self):
        self.control.config(maintenance=True)
        self.assertIs(self.request("GET", "/status.php", auth=False).json()["maintenance"], True)
        self.assertEqual(self.dav("PROPFIND", headers={"Depth": "0"}).status, 503)


class DavTests(ServerTestCase):
    def test_listing_properties(self):
        self.assertEqual(self.dav("MKCOL", "Docs").status, 201)
        self.assertEqual(self.put("Docs/a b#c.txt", b"hello", {"X-HF-Mtime": "1700000000"}).status, 201)
        reply, entries = self.listing("Docs")
        self.assertEqual(reply.header("Content-Type"), "application/xml; charset=utf-8")
        self.assertEqual(list(entries), ["/remote.php/dav/files/alice/Docs/",
                                         "/remote.php/dav/files/alice/Docs/a%20b%23c.txt"])
        folder = entries["/remote.php/dav/files/alice/Docs/"]
        self.assertIsNotNone(folder[D + "resourcetype"].find(D + "collection"))
        self.assertEqual(folder[HF + "permissions"].text, "RGDNVCK")
        self.assertEqual(folder[HF + "size"].text, "5")
        self.assertEqual(folder[D + "quota-available-bytes"].text, "-3")
        f = entries["/remote.php/dav/files/alice/Docs/a%20b%23c.txt"]
        self.assertEqual(f[D + "getcontentlength"].text, "5")
        self.assertEqual(f[D + "getlastmodified"].text, "Tue, 14 Nov 2023 22:13:20 GMT")
        self.assertEqual(f[HF + "permissions"].text, "RGDNVW")
        self.assertEqual(f[HF + "checksums"].find(HF + "checksum").text,
                         "SHA1:aaf4c61ddcc5e8a2dabede0f3b482cd9aea9434d")
        self.assertTrue(f[HF + "id"].text.startswith("%08d" % int(f[HF + "fileid"].text)))
        self.assertEqual(f[BM + "lock"].text, "0")
        self.assertEqual(f[BM + "is-encrypted"].text, "0")
        self.assertNotIn(BM + "metadata-files-live-photo", f)  # only present for live photos
        self.assertNotIn(BM + "lock-owner", f)

    def test_every_change_propagates_a_new_etag_to_the_root(self):
        self.dav("MKCOL", "A")
        self.dav("MKCOL", "A/B")
        self.put("A/B/f.txt", b"1")
        _, before = self.listing("A", depth="0")
        root_before = self.root_etag()
        first = self.put("A/B/f.txt", b"2")
        self.assertEqual(first.status, 204)
        _, after = self.listing("A", depth="0")
        self.assertNotEqual(before["/remote.php/dav/files/alice/A/"][D + "getetag"].text,
                            after["/remote.php/dav/files/alice/A/"][D + "getetag"].text)
        self.assertNotEqual(root_before, self.root_etag())

    def test_put_headers_preconditions_and_checksums(self):
        created = self.put("f.txt", b"data", {"X-HF-Mtime": "1600000000", "HF-Checksum": "SHA1:" +
                                              "a17c9aaa61e80a1bf71d0d850af4e5baa9800bbd"})
        self.assertEqual(created.status, 201)
        self.assertEqual(created.header("X-HF-MTime"), "accepted")
        etag, file_id = created.header("HF-ETag"), created.header("HF-FileID")
        self.assertTrue(etag.startswith('"') and file_id)
        self.assertEqual(self.put("f.txt", b"new", {"If-Match": '"wrong"'}).status, 412)
        replaced = self.put("f.txt", b"new", {"If-Match": etag})
        self.assertEqual(replaced.status, 204)
        self.assertEqual(replaced.header("HF-FileID"), file_id)  # the id stays
        self.assertNotEqual(replaced.header("ETag"), etag)
        bad = self.put("g.txt", b"data", {"HF-Checksum": "MD5:00000000000000000000000000000000"})
        self.assertEqual(bad.status, 400)
        self.assertIn(b"Sabre\\DAV\\Exception\\BadRequest", bad.body)
        self.assertEqual(self.dav("GET", "g.txt").status, 404)
        self.assertEqual(self.put("missing/f.txt", b"x").status, 409)
        self.assertEqual(self.put("f.txt", b"abc", {"HF-Total-Length": "10"}).status, 400)

    def test_get_with_range(self):
        self.put("r.bin", bytes(range(100)))
        whole = self.dav("GET", "r.bin")
        self.assertEqual(whole.status, 200)
        self.assertTrue(whole.header("HF-Checksum").startswith("SHA1:"))
        part = self.dav("GET", "r.bin", headers={"Range": "bytes=90-"})
        self.assertEqual(part.status, 206)
        self.assertEqual(part.body, bytes(range(90, 100)))
        self.assertEqual(part.header("Content-Range"), "bytes 90-99/100")
        self.assertEqual(self.dav("GET", "r.bin", headers={"Range": "bytes=100-"}).status, 416)
        self.assertEqual(self.dav("HEAD", "r.bin").header("Content-Length"), "100")

    def test_mkcol_move_copy_delete(self):
        self.assertEqual(self.dav("MKCOL", "D").status, 201)
        self.assertEqual(self.dav("MKCOL", "D").status, 405)
        self.assertEqual(self.dav("MKCOL", "no/such").status, 409)
        self.put("D/f.txt", b"content")
        ids = self.control.tree("alice")
        dest = {"Destination": "http://127.0.0.1:%d/remote.php/dav/files/alice/E" % self.server.port}
        self.assertEqual(self.dav("MOVE", "D", headers=dest).status, 201)
        moved = self.control.tree("alice")
        self.assertEqual(moved["E/f.txt"]["fileid"], ids["D/f.txt"]["fileid"])
        self.assertEqual(moved["E"]["fileid"], ids["D"]["fileid"])
        copy = {"Destination": "/remote.php/dav/files/alice/F"}
        self.assertEqual(self.dav("COPY", "E", headers=copy).status, 201)
        copied = self.control.tree("alice")
        self.assertNotEqual(copied["F/f.txt"]["fileid"], copied["E/f.txt"]["fileid"])
        self.assertEqual(self.dav("GET", "F/f.txt").body, b"content")
        no_overwrite = dict(copy, Overwrite="F")
        self.assertEqual(self.dav("MOVE", "E", headers=no_overwrite).status, 412)
        self.assertEqual(self.dav("MOVE", "E", headers=copy).status, 204)
        self.assertEqual(self.dav("MOVE", "E", headers=copy).status, 404)
        self.assertEqual(self.dav("MOVE", "F", headers={"Destination": "/remote.php/dav/files/alice/F/x"}).status,
                         409)
        self.assertEqual(self.dav("DELETE", "F").status, 204)
        self.assertEqual(self.dav("DELETE", "F").status, 404)
        self.assertEqual(self.dav("PATCH", "D", headers={"X-Recalculate-Hash": "SHA1"}).status, 404)

    def test_folder_changes_only_in_the_version_named(self):
        # A folder's ETag changes with what is below it: a DELETE or MOVE
        # naming the one listed before another client's change is refused,
        # and leaves the folder with all it holds.
        self.dav("MKCOL", "D")
        self.dav("MKCOL", "D/sub")
        self.put("D/sub/f.txt", b"1")

        def etag():
            _, entries = self.listing("D", depth="0")
            return entries["/remote.php/dav/files/alice/D/"][D + "getetag"].text

        listed = etag()
        self.put("D/sub/new.txt", b"2")
        move = {"Destination": "/remote.php/dav/files/alice/E", "If-Match": listed}
        self.assertEqual(self.dav("MOVE", "D", headers=move).status, 412)
        self.assertEqual(self.dav("DELETE", "D", headers={"If-Match": listed}).status, 412)
        self.assertEqual(self.dav("GET", "D/sub/new.txt").body, b"2")
        self.assertEqual(self.dav("DELETE", "D", headers={"If-Match": etag()}).status, 204)
        self.assertEqual(self.dav("GET", "D/sub/f.txt").status, 404)

    def test_subtree_operations_leave_prefix_siblings(self):
        # "/" sorts between "-" and "0": folders whose names merely start
        # with another folder's name are not below it.
        for folder in ("S", "S-x", "S0", "S/sub"):
            self.assertEqual(self.dav("MKCOL", folder).status, 201)
        self.put("S/a.txt", b"12345")
        self.put("S/sub/b.txt", b"123")
        self.put("S-x/c.txt", b"1")
        self.put("S0/d.txt", b"12")
        _, entries = self.listing("S")
        base = "/remote.php/dav/files/alice/"
        self.assertEqual(sorted(entries), [base + "S/", base + "S/a.txt", base + "S/sub/"])
        self.assertEqual(entries[base + "S/"][HF + "size"].text, "8")
        self.assertEqual(self.dav("MOVE", "S", headers={"Destination": base + "T"}).status, 201)
        self.assertEqual(sorted(p for p in self.control.tree("alice") if p.startswith(("S", "T"))),
                         ["S-x", "S-x/c.txt", "S0", "S0/d.txt", "T", "T/a.txt", "T/sub", "T/sub/b.txt"])
        self.assertEqual(self.dav("DELETE", "T").status, 204)
        self.assertEqual(sorted(p for p in self.control.tree("alice") if p.startswith(("S", "T"))),
                         ["S-x", "S-x/c.txt", "S0", "S0/d.txt"])

    def test_proppatch_dead_properties(self):
        self.put("p.txt", b"x")
        body = (b'<?xml version="1.0" ?>\n<d:propertyupdate xmlns:d="DAV:">\n  <d:set><d:prop>\n'
                b'    <plain>one</plain>\n    <tag xmlns="urn:x" >two</tag>\n  </d:prop></d:set>\n'
                b'</d:propertyupdate>\n')
        self.assertEqual(self.dav("PROPPATCH", "p.txt", body).status, 207)
        reply = self.dav("PROPFIND", "p.txt", b'<?xml version="1.0"?><d:propfind xmlns:d="DAV:"><d:prop>'
                                              b'<plain xmlns=""/><tag xmlns="urn:x"/></d:prop></d:propfind>',
                         {"Depth": "0"})
        self.assertIn(b">one</plain>", reply.body)
        self.assertIn(b">two</tag>", reply.body)
        protected = (b'<d:propertyupdate xmlns:d="DAV:"><d:set><d:prop><d:getetag>x</d:getetag>'
                     b'<other>1</other></d:prop></d:set></d:propertyupdate>')
        self.assertIn(b"403 Forbidden", self.dav("PROPPATCH", "p.txt", protected).body)

    def test_bad_requests_get_webdav_statuses(self):
        self.assertEqual(self.dav("PROPFIND", body=b"<not xml", headers={"Depth": "1"}).status, 400)
        self.assertEqual(self.dav("PROPFIND", headers={"Depth": "2"}).status, 400)
        self.assertEqual(self.dav("PROPFIND", "missing").status, 404)
        self.assertEqual(self.request("GET", "/remote.php/dav/files/alice/%2e%2e/x").status, 400)
        self.assertEqual(self.dav("MOVE", "x").status, 400)  # no Destination
        self.control.config(quota={"alice": 10})
        self.assertEqual(self.put("big.bin", b"x" * 20).status, 507)

    def test_user_locks(self):
        put = self.put("l.txt", b"x")
        etag = put.header("ETag")
        lock = self.dav("LOCK", "l.txt", headers={"X-User-Lock": "1", "X-User-Lock-Type": "2", "If-Match": etag})
        self.assertEqual(lock.status, 200, lock.body)
        props = {e.tag: e.text for e in lock.xml()}
        self.assertEqual(props[BM + "lock"], "1")
        self.assertEqual(props[BM + "lock-owner"], "alice")
        token = props[BM + "lock-token"]
        # A token lock needs its token.
        self.assertEqual(self.put("l.txt", b"y").status, 423)
        url = "http://127.0.0.1:%d/remote.php/dav/files/alice/l.txt" % self.server.port
        with_token = self.put("l.txt", b"y", {"If": "<%s> (<opaquelocktoken:%s>)" % (url, token)})
        self.assertEqual(with_token.status, 204)
        _, entries = self.listing("l.txt", depth="0")
        self.assertEqual(entries["/remote.php/dav/files/alice/l.txt"][BM + "lock-owner-type"].text, "2")
        unlock = self.dav("UNLOCK", "l.txt", headers={"X-User-Lock": "1"})
        self.assertEqual(unlock.status, 200)
        self.assertEqual(self.dav("UNLOCK", "l.txt", headers={"X-User-Lock": "1"}).status, 412)
        # A lock by another application blocks everybody.
        self.control.node("alice", "l.txt", lock={"owner": "bob", "owner_type": 1, "editor": "Office"})
        locked = self.put("l.txt", b"z")
        self.assertEqual(locked.status, 423)
        self.assertIn(b"Office", locked.body)
        self.assertEqual(self.dav("DELETE", "l.txt").status, 423)

    def test_listing_sizes_and_locks_at_every_depth(self):
        data = LocalData(self.server)
        data.write("alice", "A/x.txt", b"abc")
        data.write("alice", "A/B/y.txt", b"hello")
        data.write("alice", "A/B/C/w.txt", b"1")
        data.mkdir("alice", "A/Empty")
        data.mkdir("alice", "A B")  # sorts between "A" and "A/..."
        data.write("alice", "A B/v.txt", b"1234567")
        data.write("alice", "z.txt", b"zz")
        self.control.rescan()
        self.control.node("alice", "A/B/y.txt", lock={"owner": "bob", "owner_type": 1, "editor": "Office"})
        base = "/remote.php/dav/files/alice/"
        expected = {"": 18, "A/": 9, "A B/": 7, "A/B/": 6, "A/B/C/": 1, "A/Empty/": 0}
        for path, depth in (("", "1"), ("", "infinity"), ("A", "1"), ("A/B", "0")):
            _, entries = self.listing(path, depth=depth)
            folders = {unquote(href[len(base):]): props for href, props in entries.items() if href.endswith("/")}
            self.assertTrue(folders)
            for folder, props in folders.items():
                self.assertEqual(props[HF + "size"].text, str(expected[folder]), (path, depth, folder))
                self.assertEqual(props[D + "quota-used-bytes"].text, str(expected[folder]), (path, depth, folder))
            locked = entries.get(base + "A/B/y.txt")
            if locked is not None:
                self.assertEqual(locked[BM + "lock-owner-editor"].text, "Office")
            self.assertTrue(all(props[BM + "lock"].text == ("1" if href == base + "A/B/y.txt" else "0")
                                for href, props in entries.items()))


class UploadTests(ServerTestCase):
    def test_newer_chunked_upload(self):
        data = os.urandom(300000)
        folder = "/remote.php/dav/uploads/alice/1234"
        dest = "http://127.0.0.1:%d/remote.php/dav/files/alice/big.bin" % self.server.port
        headers = {"Destination": dest, "HF-Total-Length": str(len(data))}
        self.assertEqual(self.request("MKCOL", folder, headers=headers).status, 201)
        for i, start in enumerate(range(0, len(data), 100000), 1):
            reply = self.request("PUT", "%s/%05d" % (folder, i), data[start:start + 100000],
                                 dict(headers, **{"HF-Chunk-Offset": str(start)}))
            self.assertEqual(reply.status, 201)
        listing = self.request("PROPFIND", folder, b'<?xml version="1.0" ?><d:propfind xmlns:d="DAV:"><d:prop>'
                                                  b'<d:resourcetype/><d:getcontentlength/></d:prop></d:propfind>',
                               {"Depth": "1"})
        self.assertEqual(listing.status, 207)
        self.assertEqual(listing.body.count(b"<d:getcontentlength>100000<"), 3)
        import hashlib
        move = self.request("MOVE", folder + "/.file", headers={
            "Destination": "/remote.php/dav/files/alice/big.bin", "HF-Total-Length": str(len(data)),
            "X-HF-Mtime": "1650000000", "HF-Checksum": "SHA1:" + hashlib.sha1(data).hexdigest()})
        self.assertEqual(move.status, 201, move.body)
        self.assertTrue(move.header("HF-FileID") and move.header("HF-ETag"))
        self.assertEqual(move.header("X-HF-MTime"), "accepted")
        self.assertEqual(self.dav("GET", "big.bin").body, data)
        self.assertEqual(self.request("PROPFIND", folder, headers={"Depth": "0"}).status, 404)

    def test_newer_chunked_upload_refuses_a_wrong_total(self):
        folder = "/remote.php/dav/uploads/alice/99"
        self.request("MKCOL", folder)
        self.request("PUT", folder + "/00001", b"abc")
        move = self.request("MOVE", folder + "/.file", headers={
            "Destination": "/remote.php/dav/files/alice/x.bin", "HF-Total-Length": "4"})
        self.assertEqual(move.status, 400)
        self.assertEqual(self.request("PUT", "/remote.php/dav/uploads/alice/404/00001", b"x").status, 409)

    def test_older_chunked_upload(self):
        chunks = [b"a" * 10, b"b" * 10, b"c" * 5]
        base = "old.txt-chunking-4711-3-%d"
        headers = {"HF-Chunked": "1", "HF-Total-Length": "25", "X-HF-Mtime": "1650000000"}
        # Out of order: the set completes with the middle chunk.
        first = self.put(base % 2, chunks[2], headers)
        self.assertEqual(first.status, 201)
        self.assertIsNone(first.header("ETag"))
        self.assertIsNone(self.put(base % 0, chunks[0], headers).header("ETag"))
        last = self.put(base % 1, chunks[1], headers)
        self.assertEqual(last.status, 201)
        self.assertTrue(last.header("ETag") and last.header("HF-FileID"))
        self.assertEqual(self.dav("GET", "old.txt").body, b"".join(chunks))

    def test_bulk_upload(self):
        import hashlib
        boundary = "boundary-xyz"
        parts = []
        files = {"/bulk/one.txt": b"one", "/bulk/two.txt": b"second file"}
        self.dav("MKCOL", "bulk")
        for path, data in files.items():
            parts.append("--%s\r\nContent-Length: %d\r\nContent-Type: application/octet-stream\r\n"
                         "HF-Checksum: SHA1:%s\r\nX-File-Mtime: 1650000000\r\nX-File-Path: %s\r\n\r\n"
                         % (boundary, len(data), hashlib.sha1(data).hexdigest(), path))
            parts.append(data.decode() + "\r\n")
        parts.append("--%s\r\nContent-Length: 3\r\nHF-Checksum: SHA1:%s\r\nX-File-Mtime: 1650000000\r\n"
                     "X-File-Path: /bulk/bad.txt\r\n\r\nbad\r\n" % (boundary, "0" * 40))
        parts.append("--%s--\r\n" % boundary)
        reply = self.request("POST", "/remote.php/dav/bulk", "".join(parts).encode(),
                             {"Content-Type": 'multipart/related; boundary="%s"' % boundary})
        self.assertEqual(reply.status, 200, reply.body)
        result = reply.json()
        self.assertIs(result["/bulk/one.txt"]["error"], False)
        self.assertEqual(result["/bulk/one.txt"]["X-HF-MTime"], "accepted")
        self.assertTrue(result["/bulk/two.txt"]["etag"] and result["/bulk/two.txt"]["fileid"])
        self.assertIs(result["/bulk/bad.txt"]["error"], True)
        self.assertEqual(self.dav("GET", "bulk/two.txt").body, b"second file")
        self.assertEqual(self.dav("GET", "bulk/bad.txt").status, 404)


class AvatarTests(ServerTestCase):
    def test_avatars(self):
        import struct
        reply = self.request("GET", "/remote.php/dav/avatars/alice/64.png")
        self.assertEqual(reply.status, 200)
        self.assertEqual(reply.header("Content-Type"), "image/png")
        self.assertTrue(reply.body.startswith(b"\x89PNG\r\n\x1a\n"))
        self.assertEqual(struct.unpack(">II", reply.body[16:24]), (64, 64))
        self.assertEqual(self.request("GET", "/remote.php/dav/avatars/alice/64.png", auth=False).status, 401)
        old = self.request("GET", "/index.php/avatar/bob/32", auth=False)
        self.assertEqual(old.status, 200)
        self.assertEqual(struct.unpack(">II", old.body[16:24]), (32, 32))
        for path in ("/remote.php/dav/avatars/nobody/64.png", "/remote.php/dav/avatars/alice/64",
                     "/index.php/avatar/alice/big", "/index.php/avatar/alice/0"):
            self.assertEqual(self.request("GET", path).status, 404, path)


class FaultAndStateTests(ServerTestCase):
    def test_injected_status_applies_once(self):
        fault = self.control.add_fault({"method": "PUT", "path": r"/f\.txt$", "status": 503,
                                        "exception": "Sabre\\DAV\\Exception\\ServiceUnavailable"})
        failed = self.put("f.txt", b"x")
        self.assertEqual(failed.status, 503)
        self.assertIn(b"ServiceUnavailable", failed.body)
        self.assertEqual(self.dav("GET", "f.txt").status, 404)  # not handled
        self.assertEqual(self.put("f.txt", b"x").status, 201)
        self.assertEqual(self.control.faults()[0]["hits"], 1)
        log = self.control.log()
        self.assertEqual([e["status"] for e in log if e["method"] == "PUT"], [503, 201])
        self.assertEqual([e["fault"] for e in log if e["method"] == "PUT"], [fault, None])
        self.assertTrue(all(e["request_headers"]["Authorization"] == "Basic [redacted]" for e in log))

    def test_delay_until_the_client_goes(self):
        # A silent back end: the wait ends when the client closes its
        # connection, long before the delay, and the request is not handled.
        fault = self.control.add_fault({"method": "PUT", "path": r"/gone\.txt$", "delay_ms": 60000,
                                        "until_client_goes": True})
        conn = self.connect()
        conn.putrequest("PUT", "/remote.php/dav/files/alice/gone.txt")
        conn.putheader("Authorization", self.alice)
        conn.putheader("Content-Length", "1")
        conn.endheaders(b"x")
        deadline = time.monotonic() + 10
        while self.control.faults()[0]["hits"] < 1 and time.monotonic() < deadline:
            time.sleep(0.01)
        self.assertEqual(self.control.faults()[0]["id"], fault)
        started = time.monotonic()
        conn.close()
        while self.control.counters()["connections"] and time.monotonic() < started + 10:
            time.sleep(0.01)
        self.assertEqual(self.control.counters()["connections"], 0)
        self.assertEqual(self.dav("GET", "gone.txt").status, 404)

    def test_delay_until_the_rule_is_removed(self):
        # A request held until the test lets it go: handled then, long
        # before the delay.
        self.control.add_fault({"method": "PUT", "path": r"/held\.txt$", "delay_ms": 60000, "until_removed": True})
        replies = []
        held = threading.Thread(target=lambda: replies.append(self.put("held.txt", b"x")))
        held.start()
        try:
            deadline = time.monotonic() + 10
            while self.control.faults()[0]["hits"] < 1 and time.monotonic() < deadline:
                time.sleep(0.01)
            self.assertEqual(self.dav("GET", "held.txt").status, 404)
            started = time.monotonic()
            self.control.clear_faults()
        finally:
            held.join(30)
        self.assertLess(time.monotonic() - started, 10)
        self.assertEqual([r.status for r in replies], [201])
        self.assertEqual(self.dav("GET", "held.txt").status, 200)

    def test_busy_time_counts_overlapping_requests_once(self):
        # Totals beside the log, which keeps only the last requests.
        self.control.add_fault({"method": "GET", "path": "slow", "delay_ms": 800, "status": 404, "times": 2})
        before = self.control.counters()
        first = threading.Thread(target=self.dav, args=("GET", "slow"))
        first.start()
        try:
            # The second comes while the server still holds the first.
            deadline = time.monotonic() + 10
            while self.control.faults()[0]["hits"] < 1 and time.monotonic() < deadline:
                time.sleep(0.01)
            self.assertEqual(self.dav("GET", "slow").status, 404)
        finally:
            first.join(10)
        after = self.control.counters()
        self.assertEqual(after["last"] - before["last"], 2)
        busy = after["busy_seconds"] - before["busy_seconds"]
        # Both delays, but the time they overlapped only once.
        self.assertGreaterEqual(busy, 0.8)
        self.assertLess(busy, 1.6)

    def test_dropped_connection_and_truncated_body(self):
        self.put("t.bin", b"0123456789")
        self.control.add_fault({"method": "GET", "path": "t.bin", "drop": "before"})
        with self.assertRaises((http.client.RemoteDisconnected, ConnectionError)):
            self.dav("GET", "t.bin")
        self.control.add_fault({"method": "GET", "path": "t.bin", "truncate": 4})
        with self.assertRaises(http.client.IncompleteRead) as ctx:
            self.dav("GET", "t.bin")
        self.assertEqual(ctx.exception.partial, b"0123")
        self.control.add_fault({"method": "PUT", "path": "t.bin", "drop": "after"})
        with self.assertRaises((http.client.RemoteDisconnected, ConnectionError)):
            self.put("t.bin", b"stored anyway")
        self.assertEqual(self.dav("GET", "t.bin").body, b"stored anyway")

    def test_wrong_checksum_and_headers(self):
        self.put("c.txt", b"abc")
        good = self.dav("GET", "c.txt").header("HF-Checksum")
        self.control.add_fault({"method": "GET", "path": "c.txt", "wrong_checksum": True,
                                "remove_headers": ["ETag"], "set_headers": {"X-Extra": "1"}})
        reply = self.dav("GET", "c.txt")
        self.assertNotEqual(reply.header("HF-Checksum"), good)
        self.assertTrue(reply.header("HF-Checksum").startswith("SHA1:"))
        self.assertIsNone(reply.header("ETag"))
        self.assertEqual(reply.header("X-Extra"), "1")

    def test_gzip_body(self):
        import gzip
        self.put("g.txt", b"compress me " * 100)
        self.control.add_fault({"method": "GET", "path": "g.txt", "gzip": True})
        reply = self.dav("GET", "g.txt")
        self.assertEqual(reply.header("Content-Encoding"), "gzip")
        self.assertEqual(gzip.decompress(reply.body), b"compress me " * 100)
        self.control.add_fault({"method": "PROPFIND", "status": 207, "body": "<d:multistatus xmlns:d='DAV:'/>",
                                "content_type": "application/xml; charset=utf-8", "gzip": True})
        reply = self.dav("PROPFIND", "", headers={"Depth": "0"})
        self.assertEqual(gzip.decompress(reply.body), b"<d:multistatus xmlns:d='DAV:'/>")

    def test_endless_body(self):
        # The reply's own body, then filler in chunks, until its limit.
        self.put("e.json", b'{"a":1}')
        self.control.add_fault({"method": "GET", "path": "e.json", "endless": {"chunk": 1000, "max_bytes": 5000}})
        reply = self.dav("GET", "e.json")
        self.assertEqual(reply.status, 200)
        self.assertEqual(reply.header("Transfer-Encoding"), "chunked")
        self.assertEqual(reply.body, b'{"a":1}' + b"x" * 5000)
        # Filler of a text of its own, whole in every chunk.
        self.control.add_fault({"method": "GET", "path": "e.json", "endless": {"chunk": 7, "max_bytes": 12, "filler": "abc"}})
        self.assertEqual(self.dav("GET", "e.json").body, b'{"a":1}' + b"abcabc" * 2)
        # A client that stops reading ends it.
        self.control.add_fault({"method": "GET", "path": "e.json", "endless": True})
        conn = self.connect()
        conn.request("GET", "/remote.php/dav/files/alice/e.json", headers={"Authorization": self.alice})
        response = conn.getresponse()
        self.assertEqual(len(response.read(200000)), 200000)
        conn.close()
        self.assertEqual(self.dav("GET", "e.json").body, b'{"a":1}')

    def test_requests_run_in_parallel(self):
        self.control.add_fault({"method": "GET", "path": "slow", "delay_ms": 1500, "status": 404})
        done = threading.Event()

        def slow():
            self.dav("GET", "slow")
            done.set()

        thread = threading.Thread(target=slow)
        thread.start()
        try:
            # Served while the slow request still waits.
            self.assertEqual(self.request("GET", "/status.php", auth=False).status, 200)
            self.assertFalse(done.is_set())
        finally:
            thread.join(10)

    def test_changes_behind_the_back(self):
        data = LocalData(self.server)
        self.put("keep.txt", b"one")
        ids = self.control.tree("alice")
        root = self.root_etag()
        data.write("alice", "new/inside.txt", b"new")
        data.rename("alice", "keep.txt", "renamed.txt")
        self.assertGreater(self.control.rescan(), 0)
        tree = self.control.tree("alice")
        self.assertIn("new/inside.txt", tree)
        self.assertEqual(tree["renamed.txt"]["fileid"], ids["keep.txt"]["fileid"])
        self.assertNotEqual(self.root_etag(), root)
        etag = tree["renamed.txt"]["etag"]
        data.write("alice", "renamed.txt", b"edited", mtime=1500000000)
        _, entries = self.listing()  # a listing notices changes in the listed folder
        self.assertNotEqual(entries["/remote.php/dav/files/alice/renamed.txt"][D + "getetag"].text, '"%s"' % etag)
        self.assertEqual(self.dav("GET", "renamed.txt").body, b"edited")
        data.remove("alice", "new")
        self.control.rescan()
        self.assertNotIn("new", self.control.tree("alice"))

    def test_many_changes_behind_the_back_in_one_rescan(self):
        data = LocalData(self.server)
        for path in ("move/a.txt", "move/sub/b.txt", "gone/deep/c.txt", "gone/d.txt", "kind", "edit/e.txt",
                     "still/f.txt"):
            data.write("alice", path, b"content of " + path.encode())
        self.control.rescan()
        before = self.control.tree("alice")
        data.rename("alice", "move", "moved")
        data.remove("alice", "kind")
        data.write("alice", "kind/inside.txt", b"a folder now")
        data.write("alice", "edit/e.txt", b"edited", mtime=1500000000)
        data.write("alice", "new/g.txt", b"new")
        # Removed last: a new folder given a removed folder's inode would look like that folder moved.
        data.remove("alice", "gone")
        # move, moved, gone, kind, kind/inside.txt, edit/e.txt, new, new/g.txt
        self.assertEqual(self.control.rescan(), 8)
        tree = self.control.tree("alice")
        for old, new in (("move", "moved"), ("move/a.txt", "moved/a.txt"), ("move/sub/b.txt", "moved/sub/b.txt")):
            self.assertEqual(tree[new]["fileid"], before[old]["fileid"])
        self.assertFalse([p for p in tree if p.startswith(("move/", "gone"))])
        self.assertTrue(tree["kind"]["is_dir"])
        self.assertIn("kind/inside.txt", tree)
        self.assertNotEqual(tree["edit/e.txt"]["etag"], before["edit/e.txt"]["etag"])
        for folder in ("", "edit"):
            self.assertNotEqual(tree[folder]["etag"], before[folder]["etag"])
        self.assertEqual(tree["still"]["etag"], before["still"]["etag"])
        ids = [node["fileid"] for node in tree.values()]
        self.assertEqual(len(ids), len(set(ids)))
        created = self.put("after.txt", b"x")
        self.assertGreater(int(created.header("HF-FileId")[:8]), max(ids))
        self.assertEqual(self.control.rescan(), 0)

    def test_removal_inside_a_folder_moved_behind_the_back(self):
        data = LocalData(self.server)
        for path in ("dir/sub/gone.txt", "dir/sub/stays.txt"):
            data.write("alice", path, b"content of " + path.encode())
        self.control.rescan()
        before = self.control.tree("alice")
        data.rename("alice", "dir", "moved")
        data.remove("alice", "moved/sub/gone.txt")
        self.control.rescan()
        # A client lists the moved folder; the folder the removal was in
        # must show a new ETag there, or the removal is never looked for.
        _, entries = self.listing("moved")
        sub = [props for href, props in entries.items() if href.rstrip("/").endswith("/moved/sub")]
        self.assertEqual(len(sub), 1)
        self.assertNotEqual(sub[0][D + "getetag"].text, '"%s"' % before["dir/sub"]["etag"])
        tree = self.control.tree("alice")
        self.assertNotIn("moved/sub/gone.txt", tree)
        self.assertEqual(tree["moved/sub/stays.txt"]["fileid"], before["dir/sub/stays.txt"]["fileid"])

    def test_edit_inside_a_folder_moved_behind_the_back(self):
        data = LocalData(self.server)
        data.write("alice", "dir/sub/edited.txt", b"old")
        self.control.rescan()
        before = self.control.tree("alice")
        data.write("alice", "dir/sub/edited.txt", b"edited", mtime=1500000000)
        data.rename("alice", "dir", "moved")
        self.control.rescan()
        # Listed after the one rescan: the folder the edit was in shows a
        # new ETag, or the edit is never looked for.
        _, entries = self.listing("moved")
        sub = [props for href, props in entries.items() if href.rstrip("/").endswith("/moved/sub")]
        self.assertEqual(len(sub), 1)
        self.assertNotEqual(sub[0][D + "getetag"].text, '"%s"' % before["dir/sub"]["etag"])

    def test_delete_and_create_behind_the_back_is_no_rename(self):
        data = LocalData(self.server)
        self.put("gone.txt", b"old content")
        old_id = self.control.tree("alice")["gone.txt"]["fileid"]
        data.remove("alice", "gone.txt")
        data.write("alice", "fresh.txt", b"other")  # may well reuse the inode
        self.control.rescan()
        tree = self.control.tree("alice")
        self.assertNotIn("gone.txt", tree)
        self.assertNotEqual(tree["fresh.txt"]["fileid"], old_id)

    def test_control_edits_and_node_metadata(self):
        self.control.write("alice", "ctl.txt", b"via control")
        self.control.node("alice", "ctl.txt", permissions="RG", share_types=[0, 3])
        _, entries = self.listing("ctl.txt", depth="0")
        props = entries["/remote.php/dav/files/alice/ctl.txt"]
        self.assertEqual(props[HF + "permissions"].text, "RG")
        self.assertEqual([e.text for e in props[HF + "share-types"]], ["0", "3"])
        self.assertEqual(self.put("ctl.txt", b"x").status, 403)  # no W permission
        self.control.move("alice", "ctl.txt", "ctl2.txt")
        self.assertEqual(self.dav("GET", "ctl2.txt").body, b"via control")

    def test_control_changes_only_the_files_it_expects(self):
        import hashlib
        md5 = lambda data: hashlib.md5(data).hexdigest()
        self.control.mkdir("alice", "exp")
        self.control.write("alice", "exp/a.txt", b"first")
        # A file, and a folder with what is below it; wrong ones are refused
        # and change nothing.
        cases = [
            ("exp/a.txt", {"": md5(b"other")}, 412),
            ("exp", {"a.txt": md5(b"first"), "b.txt": md5(b"")}, 412),
            ("exp", {"a.txt": md5(b"first")}, 200),
        ]
        for path, expected, status in cases:
            with self.subTest(path=path, expected=expected):
                conn = self.control.connection(10)
                conn.request("POST", "/__control/fs", body=json.dumps(
                    {"op": "delete", "user": "alice", "path": path, "expect_md5": expected}).encode(),
                    headers={"Content-Type": "application/json"})
                self.assertEqual(conn.getresponse().status, status)
                conn.close()
                self.assertEqual(self.dav("GET", "exp/a.txt").status, 200 if status == 412 else 404)

    def test_control_drops_checksums_until_the_next_change(self):
        import hashlib
        self.control.write("alice", "sums.txt", b"kept")
        self.control.node("alice", "sums.txt", checksums="")
        _, entries = self.listing("sums.txt", depth="0")
        self.assertNotIn(HF + "checksums", entries["/remote.php/dav/files/alice/sums.txt"])
        self.assertIsNone(self.dav("GET", "sums.txt").header("HF-Checksum"))
        self.put("sums.txt", b"edit")
        _, entries = self.listing("sums.txt", depth="0")
        self.assertEqual(entries["/remote.php/dav/files/alice/sums.txt"][HF + "checksums"].find(HF + "checksum").text,
                         "SHA1:" + hashlib.sha1(b"edit").hexdigest())


class StoreTests(unittest.TestCase):
    """The store on its own, in this process."""

    def test_file_ids_go_on_after_a_rescan_and_a_restart(self):
        with tempfile.TemporaryDirectory() as folder:
            store = Store(folder, ["alice"])
            data = LocalData(folder)
            for i in range(5):
                data.write("alice", "f%d.txt" % i, b"x")
            self.assertEqual(store.rescan(), 5)
            ids = {n.fileid for n in store.subtree("alice", "")}
            self.assertEqual(len(ids), 6)
            store.close()
            store = Store(folder, ["alice"])
            self.assertGreater(store.mkdir("alice", "later").fileid, max(ids))
            store.reset()
            self.assertEqual(store.node("alice", "").fileid, 1)
            store.close()

    def test_lock_wait_is_kept_per_thread(self):
        lock = TimedLock()
        waited = []

        def queued():
            lock.reset_wait()
            with lock:
                with lock:  # re-entry does not wait
                    waited.append(lock.waited())

        with lock:
            thread = threading.Thread(target=queued)
            thread.start()
            time.sleep(0.2)
            self.assertEqual(lock.waited(), 0.0)
        thread.join(10)
        self.assertGreaterEqual(waited[0], 0.15)


class EndToEndKeyTests(ServerTestCase):
    API = "/ocs/v2.php/apps/end_to_end_encryption/api/v2/"

    def ocs(self, method, name, form=None, auth=True, query=""):
        headers = {"OCS-APIREQUEST": "true"}
        body = None
        if form is not None:
            body = urlencode(form).encode()
            headers["Content-Type"] = "application/x-www-form-urlencoded"
        return self.request(method, self.API + name + "?format=json" + query, body, headers, auth=auth)

    def make_request(self, folder, common_name):
        key = os.path.join(folder, common_name + ".key")
        csr = os.path.join(folder, common_name + ".csr")
        subprocess.run(["openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr,
                        "-subj", "/C=DE/O=Brightmere/CN=%s" % common_name],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(csr, encoding="ascii") as f:
            return f.read()

    def test_request_signing_and_key_storage(self):
        self.assertEqual(self.ocs("GET", "public-key").status, 404)
        self.assertEqual(self.ocs("GET", "private-key").status, 404)
        server_key = self.ocs("GET", "server-key").json()["ocs"]["data"]["public-key"]
        self.assertIn("-----BEGIN PUBLIC KEY-----", server_key)

        with tempfile.TemporaryDirectory() as work:
            self.assertEqual(self.ocs("POST", "public-key", {"csr": self.make_request(work, "bob")}).status, 400)
            signed = self.ocs("POST", "public-key", {"csr": self.make_request(work, "alice")})
            self.assertEqual(signed.status, 200, signed.body)
            certificate = signed.json()["ocs"]["data"]["public-key"]
            # The certificate is the server's signature over the request's key.
            cert_file = os.path.join(work, "alice.crt")
            ca_file = os.path.join(work, "ca.crt")
            with open(cert_file, "w") as f:
                f.write(certificate)
            with open(ca_file, "w") as f:
                f.write(self.control.e2ee()["ca_certificate"])
            subprocess.run(["openssl", "verify", "-CAfile", ca_file, cert_file], check=True,
                           stdout=subprocess.DEVNULL)
            modulus = [subprocess.run(["openssl", kind, "-noout", "-modulus", "-in", path], check=True,
                                      stdout=subprocess.PIPE).stdout
                       for kind, path in (("x509", cert_file), ("rsa", os.path.join(work, "alice.key")))]
            self.assertEqual(modulus[0], modulus[1])
            self.assertEqual(self.ocs("POST", "public-key", {"csr": self.make_request(work, "alice")}).status, 409)

        own = self.ocs("GET", "public-key").json()["ocs"]["data"]["public-keys"]
        self.assertEqual(own, {"alice": certificate})
        users = self.ocs("GET", "public-key", query="&users=" + quote(json.dumps(["alice", "carol"])))
        self.assertEqual(users.json()["ocs"]["data"]["public-keys"], {"alice": certificate})
        self.assertEqual(self.ocs("GET", "public-key", query="&users=" + quote('["carol"]')).status, 404)
        self.assertEqual(self.ocs("GET", "public-key", query="&users=nojson").status, 400)

        self.assertEqual(self.ocs("POST", "private-key", {"privateKey": "a|b|c"}).status, 200)
        self.assertEqual(self.ocs("POST", "private-key", {"privateKey": "x|y|z"}).status, 409)
        self.assertEqual(self.ocs("GET", "private-key").json()["ocs"]["data"]["private-key"], "a|b|c")
        # The v1 path of the API answers the same.
        v1 = self.request("GET", "/ocs/v2.php/apps/end_to_end_encryption/api/v1/private-key?format=json")
        self.assertEqual(v1.json()["ocs"]["data"]["private-key"], "a|b|c")

        self.assertEqual(self.ocs("DELETE", "private-key").status, 200)
        self.assertEqual(self.ocs("GET", "private-key").status, 404)
        self.assertEqual(self.ocs("DELETE", "public-key").status, 200)
        self.assertEqual(self.ocs("GET", "public-key").status, 404)
        self.assertEqual(self.ocs("GET", "server-key", auth=False).status, 401)

    def test_stored_certificate_control_and_reset(self):
        with tempfile.TemporaryDirectory() as work:
            subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                            "-subj", "/CN=alice", "-keyout", os.path.join(work, "k"),
                            "-out", os.path.join(work, "c")], check=True, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            with open(os.path.join(work, "c")) as f:
                token_certificate = f.read()
        self.assertEqual(self.ocs("PUT", "public-key", {"publicKey": "garbage"}).status, 400)
        self.assertEqual(self.ocs("PUT", "public-key", {"publicKey": token_certificate}).status, 200)
        self.assertEqual(self.ocs("PUT", "public-key", {"publicKey": token_certificate}).status, 409)
        self.assertEqual(self.control.e2ee()["users"]["alice"]["public_key"], token_certificate)

        self.control.set_e2ee_keys("bob", public_key="PEM", private_key="secret")
        self.control.set_e2ee_keys("bob", private_key=None)
        self.assertEqual(self.control.e2ee()["users"]["bob"], {"public_key": "PEM", "private_key": None})
        key_before = self.control.e2ee()["server_key"]
        self.control.reset()
        state = self.control.e2ee()
        self.assertEqual(state["users"], {})
        self.assertEqual(state["server_key"], key_before)


class TlsTests(ServerTestCase):
    tls = True

    def test_https_with_a_test_certificate(self):
        self.assertEqual(self.request("GET", "/status.php", auth=False).status, 200)
        self.assertEqual(self.put("s.txt", b"secure").status, 201)
        self.assertEqual(self.dav("GET", "s.txt").body, b"secure")


class PrefixAndOptionsTests(ServerTestCase):
    extra_args = ("--url-prefix", "brightmere", "--no-chunking-ng", "--user", "carol:pw:app1,app2")

    def test_prefix_and_users_from_the_command_line(self):
        self.assertEqual(self.request("GET", "/status.php", auth=False).status, 404)
        self.assertEqual(self.request("GET", "/brightmere/status.php", auth=False).status, 200)
        reply = self.request("PROPFIND", "/brightmere/remote.php/dav/files/carol/", headers={"Depth": "0"},
                             auth=basic("carol", "app2"))
        self.assertEqual(reply.status, 207)
        self.assertIn(b"<d:href>/brightmere/remote.php/dav/files/carol/</d:href>", reply.body)
        caps = self.request("GET", "/brightmere/ocs/v1.php/cloud/capabilities?format=json",
                            auth=basic("carol", "pw")).json()["ocs"]["data"]["capabilities"]
        self.assertNotIn("chunking", caps["dav"])


if __name__ == "__main__":
    unittest.main()
