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
"""

import json
import os
import re
import subprocess
import tempfile
import threading
import time
from urllib.parse import parse_qs

from .ocs import OcsError

API = r"apps/end_to_end_encryption/api/v[12]/"
FORM_LIMIT = 1 << 20


class E2eeKeys:
    def __init__(self, app):
        self.app = app
        self.folder = os.path.join(app.store.data_dir, ".e2ee")
        self.lock = threading.RLock()
        self.public_keys = {}
        self.private_keys = {}
        self._serial = int(time.time() * 1000)
        self._server_key = None

    def reset(self):
        with self.lock:
            self.public_keys.clear()
            self.private_keys.clear()

    def register(self, ocs):
        ocs.register("GET", API + "public-key", self.get_public_keys)
        ocs.register("POST", API + "public-key", self.sign_request)
        ocs.register("PUT", API + "public-key", self.store_public_key)
        ocs.register("DELETE", API + "public-key", self.delete_public_key)
        ocs.register("GET", API + "private-key", self.get_private_key)
        ocs.register("POST", API + "private-key", self.store_private_key)
        ocs.register("DELETE", API + "private-key", self.delete_private_key)
        ocs.register("GET", API + "server-key", self.get_server_key)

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

    # ------------------------------------------------------------ control

    def to_json(self):
        with self.lock:
            users = sorted(set(self.public_keys) | set(self.private_keys))
            return {
                "users": {u: {"public_key": self.public_keys.get(u), "private_key": self.private_keys.get(u)}
                          for u in users},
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
    body = request.body.read_all(FORM_LIMIT).decode("utf-8", "replace")
    values = parse_qs(body, keep_blank_values=True).get(name)
    if not values or not values[0]:
        raise OcsError(400, "The form field %s is missing" % name)
    return values[0]


def _openssl(arguments):
    return subprocess.run(["openssl"] + arguments, check=True, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL).stdout
