"""The key part of the end-to-end-encryption API, below
ocs/v2.php/apps/end_to_end_encryption/api/v1/ and .../api/v2/.

Per user the server keeps one certificate ("public key") and the private key
as the client protected it with the user's mnemonic (an opaque text). It
signs certificate requests with a CA key of its own, made once per data
folder with the openssl command line; the "server key" is that CA's public
key.

  GET    public-key                     the user's own certificate: {"public-keys": {user: pem}}
  GET    public-key?users=["a","b"]     the certificates of the listed users that have one
  POST   public-key     csr=...         sign the request (its CN must be the user) and keep the result
  PUT    public-key     publicKey=...   keep a certificate as given (hardware tokens)
  DELETE public-key
  GET    private-key                    {"private-key": text}
  POST   private-key    privateKey=...
  DELETE private-key
  GET    server-key                     {"public-key": pem}

A second POST or PUT of a key the user already has is answered with 409.

Encrypted folders, addressed by the folder's file id:

  PUT    encrypted/<id>                 mark the folder encrypted
  DELETE encrypted/<id>                 remove the mark
  POST   lock/<id>                      lock: {"e2e-token": token}; with v2 the header
                                        X-BM-E2EE-COUNTER must exceed the stored counter (403)
  DELETE lock/<id>                      unlock with the header e2e-token; ?abort=true rolls back
                                        what was written under the lock
  GET    meta-data/<id>                 {"meta-data": text}, signature in X-BM-E2EE-SIGNATURE
  POST   meta-data/<id>  metaData=...   first document (409 when one exists)
  PUT    meta-data/<id>  metaData=...   replace the document (404 when none exists)
  DELETE meta-data/<id>

Writes need the lock's token: the header e2e-token (v2) or the query item
e2e-token (v1); a missing or wrong token is 403, a lock held by another
token 423. A folder without a lock of its own takes the lock of the nearest
locked folder above it (a top-level folder's lock covers the folders inside). With v2 writes need the signature header. A written document
takes the counter announced with the lock.
"""

import json
import os
import secrets
import re
import subprocess
import tempfile
import threading
import time
from urllib.parse import parse_qs

from .ocs import OcsData, OcsError

API = r"apps/end_to_end_encryption/api/(?P<api>v[12])/"
# A folder is named by its numeric file id, or by its long id (the number
# followed by the instance id), which the server reads as the number.
FOLDER = r"(?P<id>\d+)(?:[a-z][a-z0-9]*)?"
FORM_LIMIT = 1 << 20


def _folder_id(match):
    return int(match.group("id"))


class E2eeKeys:
    def __init__(self, app):
        self.app = app
        self.folder = os.path.join(app.store.data_dir, ".e2ee")
        self.lock = threading.RLock()
        self.public_keys = {}
        self.private_keys = {}
        self._serial = int(time.time() * 1000)
        self._server_key = None
        # file id -> {"metadata", "signature", "counter", "lock"}
        self.folders = {}

    def reset(self):
        with self.lock:
            self.public_keys.clear()
            self.private_keys.clear()
            self.folders.clear()

    def register(self, ocs):
        ocs.register("GET", API + "public-key", self.get_public_keys)
        ocs.register("POST", API + "public-key", self.sign_request)
        ocs.register("PUT", API + "public-key", self.store_public_key)
        ocs.register("DELETE", API + "public-key", self.delete_public_key)
        ocs.register("GET", API + "private-key", self.get_private_key)
        ocs.register("POST", API + "private-key", self.store_private_key)
        ocs.register("DELETE", API + "private-key", self.delete_private_key)
        ocs.register("GET", API + "server-key", self.get_server_key)
        ocs.register("PUT", API + "encrypted/" + FOLDER, self.set_flag)
        ocs.register("DELETE", API + "encrypted/" + FOLDER, self.remove_flag)
        ocs.register("POST", API + "lock/" + FOLDER, self.lock_folder)
        ocs.register("DELETE", API + "lock/" + FOLDER, self.unlock_folder)
        ocs.register("GET", API + "meta-data/" + FOLDER, self.get_metadata)
        ocs.register("POST", API + "meta-data/" + FOLDER, self.store_metadata)
        ocs.register("PUT", API + "meta-data/" + FOLDER, self.update_metadata)
        ocs.register("DELETE", API + "meta-data/" + FOLDER, self.delete_metadata)

    # ------------------------------------------------------------ the CA

    def _ca_paths(self):
        return os.path.join(self.folder, "ca.key"), os.path.join(self.folder, "ca.crt")

    def server_key(self):
        """The CA's public key in PEM; the CA is made on first use."""
        with self.lock:
            if self._server_key is None:
                key, cert = self._ca_paths()
                if not (os.path.exists(key) and os.path.exists(cert)):
                    os.makedirs(self.folder, exist_ok=True)
                    _openssl(["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", "3650",
                              "-subj", "/O=Brightmere test server/CN=End-to-end encryption CA",
                              "-keyout", key, "-out", cert])
                    os.chmod(key, 0o600)
                self._server_key = _openssl(["x509", "-in", cert, "-noout", "-pubkey"]).decode("ascii")
            return self._server_key

    def ca_certificate(self):
        self.server_key()
        with open(self._ca_paths()[1], encoding="ascii") as f:
            return f.read()

    def sign(self, user, csr_pem):
        """Signs a PEM certificate request whose common name is `user`."""
        self.server_key()
        key, cert = self._ca_paths()
        with tempfile.TemporaryDirectory(dir=self.folder) as work:
            csr = os.path.join(work, "request.csr")
            out = os.path.join(work, "signed.crt")
            with open(csr, "w", encoding="utf-8") as f:
                f.write(csr_pem)
            try:
                _openssl(["req", "-in", csr, "-noout", "-verify"])
                subject = _openssl(["req", "-in", csr, "-noout", "-subject", "-nameopt", "RFC2253,-esc_msb"])
            except subprocess.CalledProcessError:
                raise OcsError(400, "The certificate signing request is not valid")
            common_names = re.findall(r"(?:^|,)CN=((?:[^,\\]|\\.)*)",
                                      subject.decode("utf-8").strip().split("=", 1)[1])
            if common_names != [user]:
                raise OcsError(400, "Common name (CN) does not match the current user")
            with self.lock:
                self._serial += 1
                serial = self._serial
            _openssl(["x509", "-req", "-in", csr, "-CA", cert, "-CAkey", key, "-set_serial", str(serial),
                      "-days", "365", "-sha256", "-out", out])
            with open(out, encoding="ascii") as f:
                return f.read()

    # ------------------------------------------------------------ the API

    def get_public_keys(self, app, request, match):
        users_text = request.query_value("users")
        with self.lock:
            if users_text is None:
                if request.user not in self.public_keys:
                    raise OcsError(404, "Could not find the public key belonging to %s" % request.user)
                return {"public-keys": {request.user: self.public_keys[request.user]}}
            try:
                users = json.loads(users_text)
            except ValueError:
                raise OcsError(400, "Cannot decode the list of users")
            if not isinstance(users, list) or not all(isinstance(u, str) for u in users):
                raise OcsError(400, "The list of users must be a JSON array of strings")
            found = {u: self.public_keys[u] for u in users if u in self.public_keys}
            if not found:
                raise OcsError(404, "Could not find the public keys of the users")
            return {"public-keys": found}

    def sign_request(self, app, request, match):
        csr = _form_value(request, "csr")
        with self.lock:
            if request.user in self.public_keys:
                raise OcsError(409, "A public key already exists for this user")
        certificate = self.sign(request.user, csr)
        with self.lock:
            if request.user in self.public_keys:
                raise OcsError(409, "A public key already exists for this user")
            self.public_keys[request.user] = certificate
        return {"public-key": certificate}

    def store_public_key(self, app, request, match):
        certificate = _form_value(request, "publicKey")
        if "-----BEGIN CERTIFICATE-----" not in certificate:
            raise OcsError(400, "Not a certificate")
        with self.lock:
            if request.user in self.public_keys:
                raise OcsError(409, "A public key already exists for this user")
            self.public_keys[request.user] = certificate
        return {"public-key": certificate}

    def delete_public_key(self, app, request, match):
        with self.lock:
            if self.public_keys.pop(request.user, None) is None:
                raise OcsError(404, "Could not find the public key")
        return []

    def get_private_key(self, app, request, match):
        with self.lock:
            if request.user not in self.private_keys:
                raise OcsError(404, "Could not find the private key belonging to %s" % request.user)
            return {"private-key": self.private_keys[request.user]}

    def store_private_key(self, app, request, match):
        key = _form_value(request, "privateKey")
        with self.lock:
            if request.user in self.private_keys:
                raise OcsError(409, "A private key already exists for this user")
            self.private_keys[request.user] = key
        return {"private-key": key}

    def delete_private_key(self, app, request, match):
        with self.lock:
            if self.private_keys.pop(request.user, None) is None:
                raise OcsError(404, "Could not find the private key")
        return []

    def get_server_key(self, app, request, match):
        return {"public-key": self.server_key()}

    # ------------------------------------------------------------ folders

    def _folder_node(self, request, match):
        node = self.app.store.node_by_fileid(request.user, _folder_id(match))
        if node is None or not node.is_dir:
            raise OcsError(404, "Could not find the folder")
        return node

    def _folder(self, fileid):
        return self.folders.setdefault(fileid, {"metadata": None, "signature": "", "counter": 0, "lock": None})

    def set_flag(self, app, request, match):
        node = self._folder_node(request, match)
        app.store.set_meta(request.user, node.path, encrypted=True)
        return []

    def remove_flag(self, app, request, match):
        node = self._folder_node(request, match)
        app.store.set_meta(request.user, node.path, encrypted=False)
        with self.lock:
            self.folders.pop(str(_folder_id(match)), None)
        return []

    def lock_folder(self, app, request, match):
        self._folder_node(request, match)
        counter_text = request.header("X-BM-E2EE-COUNTER") if match.group("api") == "v2" else None
        with self.lock:
            folder = self._folder(str(_folder_id(match)))
            lock = folder["lock"]
            if lock is not None:
                if request.header("e2e-token") == lock["token"]:
                    return {"e2e-token": lock["token"]}
                raise OcsError(423, "File already locked")
            counter = None
            if counter_text is not None:
                try:
                    counter = int(counter_text)
                except ValueError:
                    raise OcsError(400, "The counter is not a number")
                if counter <= folder["counter"]:
                    raise OcsError(403, "Received counter is not greater than the stored one")
            token = secrets.token_hex(16)
            folder["lock"] = {"token": token, "user": request.user, "counter": counter,
                              "snapshot": (folder["metadata"], folder["signature"], folder["counter"])}
            return {"e2e-token": token}

    def unlock_folder(self, app, request, match):
        self._folder_node(request, match)
        with self.lock:
            folder = self._folder(str(_folder_id(match)))
            lock = folder["lock"]
            if lock is None:
                raise OcsError(404, "The folder is not locked")
            if request.header("e2e-token") != lock["token"]:
                raise OcsError(403, "You are not allowed to remove the lock")
            if request.query_value("abort") == "true":
                folder["metadata"], folder["signature"], folder["counter"] = lock["snapshot"]
            folder["lock"] = None
            return []

    def _ancestor_ids(self, request, match):
        """File ids of the folders above the addressed one, nearest first."""
        node = self._folder_node(request, match)
        ids = []
        path = node.path
        while "/" in path:
            path = path.rsplit("/", 1)[0]
            parent = self.app.store.node(request.user, path)
            if parent is not None:
                ids.append(str(parent.fileid))
        return ids

    def _check_token(self, request, match, folder, ancestor_ids=()):
        """The lock that allows the write: the folder's own, else the
        nearest locked folder above it (a top-level folder's lock covers the
        encrypted folders inside it)."""
        token = request.header("e2e-token")
        if match.group("api") == "v1" or token is None:
            token = token or request.query_value("e2e-token")
        lock = folder["lock"]
        if lock is None:
            for fileid in ancestor_ids:
                above = self.folders.get(fileid)
                if above is not None and above["lock"] is not None:
                    lock = above["lock"]
                    break
        if lock is None or token != lock["token"]:
            if lock is not None and token:
                raise OcsError(423, "The folder is locked by another client")
            raise OcsError(403, "You are not allowed to edit the file, make sure to first lock it, "
                                "and then send the right token")

    def _write_metadata(self, request, match, must_exist):
        ancestor_ids = self._ancestor_ids(request, match)
        text = _form_value(request, "metaData")
        signature = request.header("X-BM-E2EE-SIGNATURE")
        with self.lock:
            folder = self._folder(str(_folder_id(match)))
            self._check_token(request, match, folder, ancestor_ids)
            if match.group("api") == "v2" and not signature:
                raise OcsError(400, "The signature is missing")
            if must_exist and folder["metadata"] is None:
                raise OcsError(404, "Metadata-file does not exist")
            if not must_exist and folder["metadata"] is not None:
                raise OcsError(409, "Metadata-file already exists")
            folder["metadata"] = text
            folder["signature"] = signature or ""
            if folder["lock"] is not None and folder["lock"]["counter"] is not None:
                folder["counter"] = folder["lock"]["counter"]
            return {"meta-data": text}

    def get_metadata(self, app, request, match):
        self._folder_node(request, match)
        with self.lock:
            folder = self.folders.get(str(_folder_id(match)))
            if folder is None or folder["metadata"] is None:
                raise OcsError(404, "Could not find metadata")
            headers = []
            if folder["signature"]:
                headers.append(("X-BM-E2EE-SIGNATURE", folder["signature"]))
            return OcsData({"meta-data": folder["metadata"]}, headers)

    def store_metadata(self, app, request, match):
        return self._write_metadata(request, match, must_exist=False)

    def update_metadata(self, app, request, match):
        return self._write_metadata(request, match, must_exist=True)

    def delete_metadata(self, app, request, match):
        self._folder_node(request, match)
        with self.lock:
            folder = self._folder(str(_folder_id(match)))
            self._check_token(request, match, folder)
            if folder["metadata"] is None:
                raise OcsError(404, "Could not find metadata")
            folder["metadata"] = None
            folder["signature"] = ""
            return []

    # ------------------------------------------------------------ control

    def set_folder(self, fileid, body):
        """Changes a folder's stored state (tests of tampered documents)."""
        with self.lock:
            folder = self._folder(fileid)
            for field in ("metadata", "signature", "counter"):
                if field in body:
                    folder[field] = body[field]
            if body.get("unlock"):
                folder["lock"] = None

    def to_json(self):
        with self.lock:
            users = sorted(set(self.public_keys) | set(self.private_keys))
            return {
                "users": {u: {"public_key": self.public_keys.get(u), "private_key": self.private_keys.get(u)}
                          for u in users},
                "folders": {fileid: {"metadata": f["metadata"], "signature": f["signature"], "counter": f["counter"],
                                     "locked": f["lock"] is not None}
                            for fileid, f in self.folders.items()},
                "server_key": self.server_key(),
                "ca_certificate": self.ca_certificate(),
            }

    def set_keys(self, user, body):
        """Sets or (with null) removes the keys named in `body`."""
        with self.lock:
            for field, table in (("public_key", self.public_keys), ("private_key", self.private_keys)):
                if field in body:
                    if body[field] is None:
                        table.pop(user, None)
                    else:
                        table[user] = str(body[field])


def _form_value(request, name):
    raw = getattr(request, "form_body", None)
    if raw is None:
        raw = request.body.read_all(FORM_LIMIT)
    body = raw.decode("utf-8", "replace")
    values = parse_qs(body, keep_blank_values=True).get(name)
    if not values or not values[0]:
        raise OcsError(400, "The form field %s is missing" % name)
    return values[0]


def _openssl(arguments):
    return subprocess.run(["openssl"] + arguments, check=True, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL).stdout
