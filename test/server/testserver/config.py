"""Server configuration: users, address, TLS and feature switches."""

import copy
import json
from dataclasses import dataclass, field


@dataclass
class User:
    name: str
    password: str
    app_passwords: list = field(default_factory=list)
    display_name: str = ""
    email: str = ""
    # Bytes the user may store; None means unlimited.
    quota: int = None

    def __post_init__(self):
        if not self.display_name:
            self.display_name = self.name[:1].upper() + self.name[1:]
        if not self.email:
            self.email = "%s@example.invalid" % self.name

    def to_json(self):
        return {
            "name": self.name,
            "password": self.password,
            "app_passwords": list(self.app_passwords),
            "display_name": self.display_name,
            "email": self.email,
            "quota": self.quota,
        }


def parse_user_spec(spec):
    """NAME:PASSWORD[:APP_PASSWORD[,APP_PASSWORD...]]"""
    parts = spec.split(":", 2)
    if len(parts) < 2 or not parts[0] or not parts[1]:
        raise ValueError("user must be given as NAME:PASSWORD[:APP_PASSWORDS], got %r" % spec)
    name = parts[0]
    if not valid_user_name(name):
        raise ValueError("invalid user name %r" % name)
    apps = [p for p in parts[2].split(",") if p] if len(parts) == 3 else []
    return User(name=name, password=parts[1], app_passwords=apps)


def load_users_file(path):
    with open(path, encoding="utf-8") as f:
        data = json.load(f)
    users = []
    for entry in data:
        user = User(
            name=entry["name"],
            password=entry["password"],
            app_passwords=list(entry.get("app_passwords", [])),
            display_name=entry.get("display_name", ""),
            email=entry.get("email", ""),
            quota=entry.get("quota"),
        )
        if not valid_user_name(user.name):
            raise ValueError("invalid user name %r" % user.name)
        users.append(user)
    return users


def valid_user_name(name):
    return bool(name) and not name.startswith(".") and all(c.isalnum() or c in "-_.@" for c in name)


def default_users():
    return [
        User("alice", "alice-password", ["alice-app-password"]),
        User("bob", "bob-password", ["bob-app-password"]),
    ]


@dataclass
class Features:
    """Server features that tests switch off per start (or at run time)."""

    chunking_ng: bool = True
    bulk_upload: bool = True
    locking: bool = True
    checksums: bool = True
    e2ee: bool = False
    direct_editing: bool = True
    push: bool = True
    user_status: bool = True
    user_status_busy: bool = True
    diagnostics: bool = False

    def to_json(self):
        return dict(self.__dict__)


@dataclass
class ServerConfig:
    data_dir: str
    address: str = "127.0.0.1"
    port: int = 0
    users: list = field(default_factory=default_users)
    tls_cert: str = None
    tls_key: str = None
    tls_client_ca: str = None
    # Path below the host where the server lives, e.g. "brightmere".
    url_prefix: str = ""
    version: str = "31.0.2.1"
    version_string: str = "31.0.2"
    product_name: str = "Brightmere"
    instance_id: str = "ocqmtest01"
    # Checksum types the server computes for every stored file; the first
    # one is announced as the preferred upload type.
    checksum_types: list = field(default_factory=lambda: ["SHA1"])
    features: Features = field(default_factory=Features)
    # The web editors of the direct-editing API, by key; the control
    # interface may replace them with any JSON value.
    direct_editors: dict = field(default_factory=lambda: {
        "text": {"id": "text", "name": "Text", "mimetypes": ["text/markdown"],
                 "optionalMimetypes": ["text/plain"], "secure": False},
    })
    # Deep-merged over the generated capability document; null removes a key.
    capability_overrides: dict = field(default_factory=dict)
    maintenance: bool = False
    data_fingerprint: str = ""
    ready_file: str = None
    log_requests: int = 10000
    allow_non_loopback: bool = False
    verbose: bool = False

    @property
    def scheme(self):
        return "https" if self.tls_cert else "http"

    def clone(self):
        return copy.deepcopy(self)
