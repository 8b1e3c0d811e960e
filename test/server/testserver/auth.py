"""Basic authentication with passwords and app passwords."""

import base64
import hmac
import secrets
import threading

from .config import User


class UserRegistry:
    def __init__(self, users):
        self._lock = threading.Lock()
        self._initial = [User(**u.to_json()) for u in users]
        self._users = {}
        self.reset()

    def reset(self):
        with self._lock:
            self._users = {u.name: User(**u.to_json()) for u in self._initial}

    def names(self):
        with self._lock:
            return list(self._users)

    def get(self, name):
        with self._lock:
            return self._users.get(name)

    def all(self):
        with self._lock:
            return [User(**u.to_json()) for u in self._users.values()]

    def authenticate(self, header):
        """(user name, "password" or "app", secret) for a valid Basic
        Authorization header, else None."""
        if not header or not header[:6].lower() == "basic ":
            return None
        try:
            decoded = base64.b64decode(header[6:].strip(), validate=True)
        except (ValueError, TypeError):
            return None
        try:
            text = decoded.decode("utf-8")
        except UnicodeDecodeError:
            text = decoded.decode("latin-1")
        name, sep, secret = text.partition(":")
        if not sep:
            return None
        with self._lock:
            user = self._users.get(name)
            if user is None:
                return None
            if hmac.compare_digest(user.password.encode(), secret.encode()):
                return name, "password", secret
            for app in user.app_passwords:
                if hmac.compare_digest(app.encode(), secret.encode()):
                    return name, "app", secret
        return None

    def create_app_password(self, name):
        secret = secrets.token_urlsafe(48)
        with self._lock:
            self._users[name].app_passwords.append(secret)
        return secret

    def remove_app_password(self, name, secret):
        with self._lock:
            user = self._users.get(name)
            if user is not None and secret in user.app_passwords:
                user.app_passwords.remove(secret)
                return True
        return False

    def set_quota(self, name, quota):
        with self._lock:
            self._users[name].quota = quota

    def add_app_password(self, name, secret):
        with self._lock:
            self._users[name].app_passwords.append(secret)
