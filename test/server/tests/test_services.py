"""Self-test of the server services: the push websocket, user status,
diagnostics, the assistant, the hovercard, activities and notifications."""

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
        self.assertEqual(state["replies"], [{"user": "alice", "token": "tok3n", "message": "hi", "replyTo": "9"}])


if __name__ == "__main__":
    unittest.main()
