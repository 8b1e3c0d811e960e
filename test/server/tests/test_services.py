"""Self-test of the server services: the push websocket, user status,
unified search, diagnostics, the assistant, the hovercard, the browser
login flow, activities and notifications, sharing."""

import base64
import json
import os
import socket
import sys
import time
import unittest
from urllib.parse import urlencode

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from testserver.push import encode_frame, read_frame, OP_CLOSE, OP_PING, OP_PONG, OP_TEXT  # noqa: E402
from tests.test_server import ServerTestCase, basic  # noqa: E402


class WebSocketClient:
    """A minimal RFC 6455 client over a plain socket."""

    def __init__(self, port, path="/push/ws"):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                           "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n" % (path, key)).encode())
        self.rfile = self.sock.makefile("rb")
        self.status_line = self.rfile.readline().decode()
        self.headers = {}
        while True:
            line = self.rfile.readline().decode()
            if line in ("\r\n", ""):
                break
            name, _, value = line.partition(":")
            self.headers[name.strip().lower()] = value.strip()

    def send(self, text, opcode=OP_TEXT):
        self.sock.sendall(encode_frame(opcode, text.encode() if isinstance(text, str) else text, os.urandom(4)))

    def receive(self):
        fin, opcode, payload = read_frame(self.rfile, 1 << 24, require_mask=False)
        return opcode, payload

    def text(self):
        opcode, payload = self.receive()
        assert opcode == OP_TEXT, opcode
        return payload.decode()

    def login(self, user="alice", password="alice-password"):
        self.send(user)
        self.send(password)
        return self.text()

    def close(self):
        self.sock.close()


class PushTests(ServerTestCase):
    def websocket(self):
        client = WebSocketClient(self.server.port)
        self.addCleanup(client.close)
        return client

    def connections(self):
        return self.control.call("GET", "push")["connections"]

    def test_capabilities_announce_the_endpoint(self):
        caps = self.request("GET", "/ocs/v2.php/cloud/capabilities?format=json").json()["ocs"]["data"]["capabilities"]
        self.assertEqual(caps["notify_push"]["endpoints"]["websocket"], "ws://127.0.0.1:%d/push/ws" % self.server.port)
        self.assertEqual(caps["notify_push"]["type"], ["files", "activities", "notifications"])
        self.control.config(features={"push": False})
        caps = self.request("GET", "/ocs/v2.php/cloud/capabilities?format=json").json()["ocs"]["data"]["capabilities"]
        self.assertNotIn("notify_push", caps)

    def test_login_and_notifications(self):
        client = self.websocket()
        self.assertIn("101", client.status_line)
        self.assertEqual(client.login("alice", "nope"), "err: Invalid credentials")
        # The same connection may log in again, with an app password too.
        self.assertEqual(client.login("alice", "alice-app-password"), "authenticated")
        client.send("listen notify_file_id")
        client.send(b"ping", OP_PING)
        self.assertEqual(client.receive(), (OP_PONG, b"ping"))
        self.assertEqual(self.put("pushed.txt", b"x").status, 201)
        file_id = self.control.tree("alice")["pushed.txt"]["fileid"]
        self.assertEqual(client.text(), "notify_file")
        self.assertEqual(client.text(), "notify_file_id [%d]" % file_id)
        [connection] = self.connections()
        self.assertEqual(connection["received"], ["alice", "[password]", "alice", "[password]", "listen notify_file_id"])

        # The server's own changes notify too; other users' do not.
        self.control.write("bob", "b.txt", b"bob's")
        self.control.write("alice", "a.txt", b"alice's")
        self.assertEqual(client.text(), "notify_file")

    def test_control_frames_pongs_and_drop(self):
        client = self.websocket()
        self.assertEqual(client.login(), "authenticated")
        self.assertEqual(self.control.call("POST", "push", {"user": "alice", "frame": "notify_activity"})["sent"], 1)
        self.assertEqual(client.text(), "notify_activity")
        self.control.call("POST", "push", {"pongs": False})
        client.send(b"", OP_PING)
        self.control.call("POST", "push", {"user": "alice", "frame": "after the ping"})
        self.assertEqual(client.text(), "after the ping")
        self.assertEqual(self.control.call("POST", "push", {"drop": True})["dropped"], 1)
        with self.assertRaises(Exception):
            client.receive()

    def test_close_handshake_and_bad_upgrades(self):
        client = self.websocket()
        client.send(b"\x03\xe8", OP_CLOSE)
        self.assertEqual(client.receive(), (OP_CLOSE, b"\x03\xe8"))
        self.assertEqual(self.request("GET", "/push/ws", auth=False).status, 400)
        deadline = time.monotonic() + 5
        while self.connections() and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(self.connections(), [])


class UserStatusTests(ServerTestCase):
    BASE = "/ocs/v2.php/apps/user_status/api/v1/"

    def ocs(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        reply = self.request(method, self.BASE + path + "?format=json", data,
                             {"Content-Type": "application/json", "OCS-APIREQUEST": "true"})
        return reply.status, (reply.json()["ocs"]["data"] if reply.body else None)

    def test_status_message_and_clearing(self):
        status, data = self.ocs("GET", "user_status")
        self.assertEqual((status, data["status"], data["message"]), (200, "online", None))
        self.assertEqual(self.ocs("PUT", "user_status/status", {"statusType": "dnd"})[1]["status"], "dnd")
        self.assertEqual(self.ocs("PUT", "user_status/status", {"statusType": "sleeping"})[0], 400)
        # A moment after 2038 is a valid clear-at time.
        status, data = self.ocs("PUT", "user_status/message/custom",
                                {"statusIcon": "\U0001F37D", "message": "Lunch", "clearAt": 4102444800})
        self.assertEqual((status, data["clearAt"], data["icon"]), (200, 4102444800, "\U0001F37D"))
        self.assertEqual(self.ocs("PUT", "user_status/message/custom", {"message": "x", "clearAt": 5})[0], 400)
        self.assertEqual(self.ocs("PUT", "user_status/message/custom", {"message": "x" * 81})[0], 400)
        status, data = self.ocs("PUT", "user_status/message/predefined", {"messageId": "meeting", "clearAt": None})
        self.assertEqual((data["message"], data["messageIsPredefined"]), ("In a meeting", True))
        self.assertEqual(self.ocs("PUT", "user_status/message/predefined", {"messageId": "unknown"})[0], 400)
        self.assertEqual(self.ocs("DELETE", "user_status/message")[0], 200)
        data = self.ocs("GET", "user_status")[1]
        self.assertEqual((data["status"], data["message"], data["icon"]), ("dnd", None, None))
        self.assertEqual(len(self.ocs("GET", "predefined_statuses")[1]), 5)

    def test_expired_message_and_switches(self):
        self.control.call("POST", "user-status", {"user": "alice", "message": "old", "clearAt": int(time.time()) - 1})
        self.assertIsNone(self.ocs("GET", "user_status")[1]["message"])
        self.control.config(features={"user_status_busy": False})
        self.assertEqual(self.ocs("PUT", "user_status/status", {"statusType": "busy"})[0], 400)
        self.control.config(features={"user_status": False})
        self.assertEqual(self.ocs("GET", "user_status")[0], 404)


class UnifiedSearchTests(ServerTestCase):
    def ocs(self, path):
        reply = self.request("GET", "/ocs/v2.php/search/" + path, None, {"OCS-APIREQUEST": "true"})
        return reply.status, (reply.json()["ocs"]["data"] if reply.body else None)

    def test_providers_and_pages(self):
        status, providers = self.ocs("providers?format=json")
        self.assertEqual(status, 200)
        self.assertIn({"id": "files", "name": "Files", "order": 5}, providers)
        self.assertIn({"id": "mail", "name": "Mail"}, providers)
        first = self.ocs("providers/files/search?format=json&term=REPORT")[1]
        self.assertEqual((len(first["entries"]), first["cursor"], first["isPaginated"]), (5, 5, True))
        second = self.ocs("providers/files/search?format=json&term=report&cursor=5")[1]
        self.assertEqual((len(second["entries"]), second["cursor"], second["isPaginated"]), (2, 7, False))
        self.assertEqual(self.ocs("providers/nope/search?format=json&term=x")[0], 404)
        requests = self.control.call("GET", "unified-search")["requests"]
        self.assertEqual([(r["provider"], r["cursor"]) for r in requests], [("files", None), ("files", "5"), ("nope", None)])

    def test_recorded_document_is_replaceable(self):
        broken = {"id": "a/b", "name": "Slash", "status": 503, "entries": []}
        found = {"id": "a b", "name": "Blank", "entries": [{"title": "hit"}]}
        self.control.call("POST", "unified-search", {"providers": [broken, found]})
        # One segment each: an id with "/" only when it comes encoded.
        self.assertEqual(self.ocs("providers/a%2Fb/search?format=json&term=hit")[0], 503)
        self.assertEqual(self.ocs("providers/a/b/search?format=json&term=hit")[0], 404)
        self.assertEqual(len(self.ocs("providers/a%20b/search?format=json&term=hit")[1]["entries"]), 1)
        self.control.call("POST", "unified-search", {})
        self.assertEqual(len(self.ocs("providers?format=json")[1]), 5)


class DiagnosticsAssistantHovercardTests(ServerTestCase):
    def test_diagnostics(self):
        path = "/ocs/v2.php/apps/security_guard/diagnostics?format=json"
        self.assertEqual(self.request("PUT", path, b'{"problems": {}}').status, 404)
        self.control.config(features={"diagnostics": True})
        caps = self.request("GET", "/ocs/v2.php/cloud/capabilities?format=json").json()["ocs"]["data"]["capabilities"]
        self.assertEqual(caps["security_guard"], {"diagnostics": True})
        reply = self.request("PUT", path, b'{"problems": {}}')
        self.assertIn(b'"statuscode":200', reply.body)
        self.assertEqual(self.request("PUT", path, b"[1]").status, 400)
        self.assertEqual(self.control.call("GET", "diagnostics")["reports"], {"alice": [{"problems": {}}]})

    def test_assistant_tasks(self):
        form = urlencode([("input[input]", "C++ & co"), ("input[history][1]", "second"), ("input[history][0]", "first"),
                          ("type", "core:text2text:chat"), ("appId", "assistant"), ("customId", "")])
        reply = self.request("POST", "/ocs/v2.php/taskprocessing/schedule?format=json", form.encode(),
                             {"Content-Type": "application/x-www-form-urlencoded"})
        task = reply.json()["ocs"]["data"]["task"]
        self.assertEqual(task["input"]["input"], "C++ & co")
        self.assertEqual(task["input"]["history"], ["first", "second"])
        self.assertEqual(task["output"], {"output": "You said: C++ & co"})
        tasks = self.request("GET", "/ocs/v2.php/apps/assistant/api/v1/tasks?format=json&taskType=core:text2text:chat")
        self.assertEqual([t["id"] for t in tasks.json()["ocs"]["data"]["tasks"]], [task["id"]])
        self.assertEqual(self.request("DELETE", "/ocs/v2.php/taskprocessing/task/%d?format=json" % task["id"],
                                      auth=self.basic_bob()).status, 404)
        self.assertEqual(self.request("DELETE", "/ocs/v2.php/taskprocessing/task/%d?format=json" % task["id"]).status, 200)
        bad = self.request("POST", "/ocs/v2.php/taskprocessing/schedule?format=json", b"type=nope",
                           {"Content-Type": "application/x-www-form-urlencoded"})
        self.assertEqual(bad.status, 400)

    def test_assistant_runs_until_done(self):
        self.control.call("POST", "assistant", {"runs_until_done": 2})
        form = urlencode([("input[input]", "hi"), ("type", "core:text2text")]).encode()
        self.request("POST", "/ocs/v2.php/taskprocessing/schedule?format=json", form,
                     {"Content-Type": "application/x-www-form-urlencoded"})
        listing = "/ocs/v2.php/apps/assistant/api/v1/tasks?format=json&taskType=core:text2text"
        states = [self.request("GET", listing).json()["ocs"]["data"]["tasks"][0]["status"] for _ in range(2)]
        self.assertEqual(states, ["STATUS_RUNNING", "STATUS_SUCCESSFUL"])

    def test_hovercard(self):
        reply = self.request("GET", "/ocs/v2.php/hovercard/v1/bob?format=json").json()["ocs"]["data"]
        self.assertEqual([a["title"] for a in reply["actions"]], ["View profile", "Email"])
        icon = reply["actions"][0]["icon"]
        self.assertTrue(self.request("GET", icon[icon.index("/core/"):], auth=False).body.startswith(b"<svg"))
        self.assertEqual(self.request("GET", "/ocs/v2.php/hovercard/v1/nobody?format=json").status, 404)
        self.control.call("POST", "hovercard", {"user": "bob", "actions": [5, {"title": "odd"}]})
        reply = self.request("GET", "/ocs/v2.php/hovercard/v1/bob?format=json").json()["ocs"]["data"]
        self.assertEqual(reply["actions"], [5, {"title": "odd"}])

    def basic_bob(self):
        return "Basic " + base64.b64encode(b"bob:bob-password").decode()


class LoginFlowTests(ServerTestCase):
    FORM = {"Content-Type": "application/x-www-form-urlencoded"}

    def start_flow(self):
        reply = self.request("POST", "/index.php/login/v2", auth=False)
        self.assertEqual(reply.status, 200)
        return reply.json()

    def poll(self, token):
        return self.request("POST", "/index.php/login/v2/poll", urlencode({"token": token}), self.FORM, auth=False)

    def test_page_grants_an_app_password_once(self):
        flow = self.start_flow()
        token, login = flow["poll"]["token"], flow["login"]
        self.assertTrue(flow["poll"]["endpoint"].endswith("/index.php/login/v2/poll"))
        self.assertEqual(self.poll(token).status, 404)
        page = login[login.index("/index.php"):]
        self.assertIn(b'value="alice"', self.request("GET", page + "&user=alice", auth=False).body)
        wrong = self.request("POST", page, urlencode({"user": "alice", "password": "nope"}), self.FORM, auth=False)
        self.assertEqual(wrong.status, 403)
        self.assertEqual(self.poll(token).status, 404)
        ok = self.request("POST", page, urlencode({"user": "alice", "password": "alice-password"}), self.FORM,
                          auth=False)
        self.assertEqual(ok.status, 200)
        grant = self.poll(token).json()
        self.assertEqual(grant["loginName"], "alice")
        self.assertEqual(grant["server"], self.server.url)
        secret = basic("alice", grant["appPassword"])
        self.assertEqual(self.dav("PROPFIND", headers={"Depth": "0"}, auth=secret).status, 207)
        # Once only; the flow is gone.
        self.assertEqual(self.poll(token).status, 404)
        self.assertEqual(self.request("GET", page, auth=False).status, 404)
        polls = self.control.call("GET", "login-flow")["polls"]
        self.assertEqual(len(polls), 4)
        self.assertTrue(all(p["end"] >= p["start"] for p in polls))

    def test_control_grant_and_server_override(self):
        flow = self.start_flow()
        self.control.call("POST", "login-flow", {"server": "http://elsewhere.invalid"})
        state = self.control.call("POST", "login-flow", {"login": flow["login"], "user": "bob"})
        self.assertEqual([f["state"] for f in state["flows"]], ["granted"])
        grant = self.poll(flow["poll"]["token"]).json()
        self.assertEqual((grant["loginName"], grant["server"]), ("bob", "http://elsewhere.invalid"))
        with self.assertRaises(Exception):
            self.control.call("POST", "login-flow", {"login": flow["login"], "user": "bob"})


class ActivityNotificationTests(ServerTestCase):
    def ocs_data(self, method, path, **kw):
        reply = self.request(method, "/ocs/v2.php/" + path, **kw)
        return reply, (reply.json()["ocs"]["data"] if reply.body else None)

    def test_activity_pages_and_filter(self):
        self.control.call("POST", "activity", {"user": "alice", "activities": [
            {"activity_id": i, "object_type": "files", "object_id": i % 2} for i in range(1, 8)]})
        _, page = self.ocs_data("GET", "apps/activity/api/v2/activity?format=json&limit=3")
        self.assertEqual([a["activity_id"] for a in page], [7, 6, 5])
        _, page = self.ocs_data("GET", "apps/activity/api/v2/activity?format=json&limit=3&since=5")
        self.assertEqual([a["activity_id"] for a in page], [4, 3, 2])
        _, page = self.ocs_data("GET", "apps/activity/api/v2/activity?format=json&since=1")
        self.assertEqual(page, [])
        _, page = self.ocs_data("GET", "apps/activity/api/v2/activity/filter?format=json&object_type=files&object_id=0")
        self.assertEqual([a["activity_id"] for a in page], [6, 4, 2])
        _, page = self.ocs_data("GET", "apps/activity/api/v2/activity/filter?format=json&object_type=files&object_id=0&sort=asc")
        self.assertEqual([a["activity_id"] for a in page], [2, 4, 6])
        _, page = self.ocs_data("GET", "apps/activity/api/v2/activity?format=json", auth=basic("bob", "bob-password"))
        self.assertEqual(page, [])

    def test_notifications_etag_delete_actions_replies(self):
        self.control.call("POST", "notifications", {"user": "alice", "notifications": [
            {"notification_id": 1, "subject": "one"}, {"notification_id": 2, "subject": "two"}]})
        path = "apps/notifications/api/v2/notifications?format=json"
        reply, data = self.ocs_data("GET", path)
        tag = reply.header("ETag")
        self.assertEqual([n["notification_id"] for n in data], [1, 2])
        self.assertEqual(self.request("GET", "/ocs/v2.php/" + path, headers={"If-None-Match": tag}).status, 304)
        self.assertEqual(self.request("DELETE", "/ocs/v2.php/apps/notifications/api/v2/notifications/1?format=json").status, 200)
        self.assertEqual(self.request("DELETE", "/ocs/v2.php/apps/notifications/api/v2/notifications/1?format=json").status, 404)
        reply, data = self.ocs_data("GET", path, headers={"If-None-Match": tag})
        self.assertEqual([n["notification_id"] for n in data], [2])
        self.request("POST", "/ocs/v2.php/apps/notifications/api/v2/notifications/test-action/2/accept?format=json")
        self.control.call("POST", "notifications", {"etag": False})
        reply, data = self.ocs_data("GET", path)
        self.assertIsNone(reply.header("ETag"))
        self.assertEqual(data, [])
        self.request("POST", "/ocs/v2.php/apps/velspar/api/v1/chat/tok3n?format=json&message=hi&replyTo=9")
        state = self.control.call("GET", "notifications")
        self.assertEqual(state["actions"], [{"user": "alice", "id": 2, "name": "accept", "method": "POST"}])
        self.assertEqual(state["deleted"], [{"user": "alice", "id": 1}])
        messages = self.control.call("GET", "chat")["messages"]
        self.assertEqual([(m["actorId"], m["token"], m["message"], m["replyTo"]) for m in messages],
                         [("alice", "tok3n", "hi", "9")])


if __name__ == "__main__":
    unittest.main()


class SharingTests(ServerTestCase):
    FORM = {"Content-Type": "application/x-www-form-urlencoded"}
    SHARES = "/ocs/v2.php/apps/files_sharing/api/v1/shares"

    def ocs(self, method, path, form=None, **kw):
        body = urlencode(form).encode() if form is not None else None
        reply = self.request(method, path + ("&" if "?" in path else "?") + "format=json", body=body,
                             headers=self.FORM if form is not None else None, **kw)
        return reply.json()["ocs"]["meta"]["statuscode"], reply.json()["ocs"]["data"]

    def setUp(self):
        super().setUp()
        self.put("doc.txt", b"doc")

    def test_shares_of_every_kind_change_and_go(self):
        code, user_share = self.ocs("POST", self.SHARES, {"path": "/doc.txt", "shareType": 0, "shareWith": "bob", "permissions": 19})
        self.assertEqual((code, user_share["share_with"], user_share["permissions"]), (200, "bob", 19))
        code, link = self.ocs("POST", self.SHARES, {"path": "/doc.txt", "shareType": 3, "password": "s3cret"})
        self.assertEqual(code, 200)
        self.assertTrue(link["share_with"] and link["url"].endswith("/index.php/s/" + link["token"]))
        self.assertEqual(self.ocs("POST", self.SHARES, {"path": "/doc.txt", "shareType": 4, "shareWith": "x@example.org"})[0], 200)
        self.assertEqual(self.ocs("POST", self.SHARES, {"path": "/doc.txt", "shareType": 1, "shareWith": "staff"})[0], 200)
        self.assertEqual(self.ocs("POST", self.SHARES, {"path": "/doc.txt", "shareType": 1, "shareWith": "nobody"})[0], 404)
        self.assertEqual(self.ocs("POST", self.SHARES, {"path": "/missing", "shareType": 0, "shareWith": "bob"})[0], 404)

        for form in ({"expireDate": "2031-02-03"}, {"note": "read me"}, {"label": "press"}, {"hideDownload": "true"}):
            self.assertEqual(self.ocs("PUT", "%s/%s" % (self.SHARES, link["id"]), form)[0], 200)
        stored = self.control.call("GET", "sharing")["shares"]
        changed = next(s for s in stored if str(s["id"]) == link["id"])
        self.assertEqual((changed["expiration"], changed["note"], changed["label"], changed["hide_download"]),
                         ("2031-02-03", "read me", "press", True))
        self.assertNotIn("s3cret", json.dumps(stored))

        code, listed = self.ocs("GET", self.SHARES + "?path=%2Fdoc.txt&reshares=true")
        self.assertEqual([s["share_type"] for s in listed], [0, 3, 4, 1])
        code, shared = self.ocs("GET", self.SHARES + "?path=%2Fdoc.txt&shared_with_me=true", auth=basic("bob", "bob-password"))
        self.assertEqual(sorted(s["share_type"] for s in shared), [0, 1])
        self.assertEqual(self.ocs("DELETE", "%s/%s" % (self.SHARES, user_share["id"]))[0], 200)
        self.assertEqual(self.ocs("DELETE", "%s/%s" % (self.SHARES, user_share["id"]))[0], 404)
        self.assertEqual(self.ocs("PUT", "%s/%s" % (self.SHARES, link["id"]), {"note": "x"}, auth=basic("bob", "bob-password"))[0], 404)

    def test_enforced_passwords_and_empty_list(self):
        self.assertEqual(self.ocs("GET", self.SHARES + "?path=%2Fdoc.txt")[0], 404)
        self.control.call("PATCH", "config", {"capabilities": {"files_sharing": {
            "public": {"password": {"enforced": True}}, "sharebymail": {"password": {"enforced": True}}}}})
        self.assertEqual(self.ocs("POST", self.SHARES, {"path": "/doc.txt", "shareType": 3})[0], 403)
        self.assertEqual(self.ocs("POST", self.SHARES, {"path": "/doc.txt", "shareType": 4, "shareWith": "x@example.org"})[0], 400)

    def test_sharee_search(self):
        self.control.call("POST", "sharing", {"directory": [{"id": "room1", "name": "Bobcats", "type": 10}],
                                              "lookup": [{"id": "bob@far.example", "name": "Bob Far"}]})
        search = "/ocs/v2.php/apps/files_sharing/api/v1/sharees?search=%s&itemType=file&page=1&perPage=50&lookup=%s"
        _, data = self.ocs("GET", search % ("bo", "false"))
        self.assertEqual([e["value"]["shareWith"] for e in data["users"]], ["bob"])
        self.assertEqual([e["value"]["shareWith"] for e in data["rooms"]], ["room1"])
        self.assertEqual(data["lookup"], [])
        _, data = self.ocs("GET", search % ("bob", "true"))
        self.assertEqual([e["value"]["shareWith"] for e in data["exact"]["users"]], ["bob"])
        self.assertEqual([e["value"]["shareWith"] for e in data["lookup"]], ["bob@far.example"])
        _, data = self.ocs("GET", search % ("x%40example.org", "false"))
        self.assertEqual([e["value"] for e in data["exact"]["emails"]], [{"shareType": 4, "shareWith": "x@example.org"}])

    def test_tags_and_share_permissions_in_propfind(self):
        self.control.call("POST", "tags", {"user": "alice", "path": "doc.txt", "tags": ["a<b"], "system_tags": [{"tag": "sys"}]})
        body = (b'<?xml version="1.0"?><d:propfind xmlns:d="DAV:" xmlns:bm="http://brightmere.org/ns" '
                b'xmlns:o="http://open-collaboration-services.org/ns"><d:prop><bm:tags/><bm:system-tags/>'
                b'<o:share-permissions/></d:prop></d:propfind>')
        reply = self.dav("PROPFIND", "doc.txt", body, {"Depth": "0"})
        self.assertIn(b"<bm:tag>a&lt;b</bm:tag>", reply.body)
        self.assertIn(b"<bm:system-tag>sys</bm:system-tag>", reply.body)
        self.assertIn(b">27</share-permissions>", reply.body)

    def test_governance_labels(self):
        fileid = next(n["fileid"] for n in self.control.call("GET", "tree?user=alice")["nodes"] if n["path"] == "doc.txt")
        base = "/ocs/v2.php/apps/governance/v1/labels/FILES/%d" % fileid
        self.assertNotIn("governance", self.ocs("GET", "/ocs/v2.php/cloud/capabilities")[1]["capabilities"])
        self.control.call("POST", "governance", {"enabled": True})
        self.assertIn("governance", self.ocs("GET", "/ocs/v2.php/cloud/capabilities")[1]["capabilities"])
        self.assertEqual(self.ocs("POST", base + "/SENSITIVITY/2")[0], 200)
        _, available = self.ocs("GET", base + "/sensitivity/available")
        self.assertEqual([(l["id"], l["isAssigned"]) for l in available], [("1", False), ("2", True), ("3", False)])
        self.assertEqual(self.ocs("POST", base + "/SENSITIVITY/99")[0], 404)
        self.assertEqual(self.ocs("DELETE", base + "/SENSITIVITY/2")[0], 200)
        self.assertEqual(self.control.call("GET", "governance")["assigned"], {str(fileid): []})
