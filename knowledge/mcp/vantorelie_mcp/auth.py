"""The device token for the service: requested once, kept in memory and in a small cache file
that only its owner may read."""

from __future__ import annotations

import base64
import json
import os
import stat
import tempfile
import threading
import time
from pathlib import Path
from typing import Any, Callable

import httpx

APP_VERSION = "mcp-0.1.0"
TOKEN_LIFETIME = 86_400
MAX_CACHE_BYTES = 16_384
MAX_TOKEN_CHARS = 8_192
CACHE_FILE = Path(".vantorelie") / "mcp" / "auth.json"


def _owner_only(info: os.stat_result) -> bool:
    # Windows has no owner bits to look at: its modes would refuse every file.
    if os.name == "nt":
        return True
    if stat.S_IMODE(info.st_mode) & 0o077 or info.st_mode & 0o600 != 0o600:
        return False
    return not hasattr(os, "getuid") or info.st_uid == os.getuid()


def _token_expiry(token: str) -> float | None:
    """The "exp" of a token that carries a JSON payload, as a cache hint only."""
    parts = token.split(".")
    if len(parts) != 3:
        return None
    try:
        payload = json.loads(base64.urlsafe_b64decode(parts[1] + "=" * (-len(parts[1]) % 4)))
    except (ValueError, RecursionError):
        return None
    exp = payload.get("exp") if isinstance(payload, dict) else None
    return float(exp) if isinstance(exp, (int, float)) and not isinstance(exp, bool) else None


class TokenCache:
    """One token per service base and device; concurrent callers share one request."""

    def __init__(self, api: str, device: str, home: Path | None = None,
                 post: Callable[[str, dict], httpx.Response] | None = None,
                 clock: Callable[[], float] = time.time):
        self.api = api
        self.device = device
        self.path = (Path.home() if home is None else home) / CACHE_FILE
        self._post = post or (lambda url, body: httpx.post(url, json=body, timeout=30))
        self._clock = clock
        self._lock = threading.Lock()
        self._entry: dict[str, Any] | None = None
        self._refused: set[str] = set()

    def token(self, refused: str | None = None) -> str:
        with self._lock:
            if refused:
                self._refused.add(refused)
            if self._usable(self._entry):
                return self._entry["token"]
            entry = self._read_file()
            if self._usable(entry):
                self._entry = entry
                return entry["token"]
            self._entry = self._request()
            self._write_file(self._entry)
            return self._entry["token"]

    def _usable(self, entry: Any) -> bool:
        if not isinstance(entry, dict):
            return False
        token, expires = entry.get("token"), entry.get("expires")
        now = self._clock()
        return (entry.get("api") == self.api and entry.get("device") == self.device
                and isinstance(token, str) and token != "" and token not in self._refused
                and isinstance(expires, (int, float)) and not isinstance(expires, bool)
                and now < expires <= now + TOKEN_LIFETIME)

    def _read_file(self) -> Any:
        flags = os.O_RDONLY | getattr(os, "O_NOFOLLOW", 0) | getattr(os, "O_NONBLOCK", 0)
        try:
            fd = os.open(self.path, flags)
        except OSError:
            return None
        try:
            info = os.fstat(fd)
            if not stat.S_ISREG(info.st_mode) or info.st_size > MAX_CACHE_BYTES or not _owner_only(info):
                return None
            data = os.read(fd, MAX_CACHE_BYTES + 1)
        except OSError:
            return None
        finally:
            os.close(fd)
        try:
            return json.loads(data.decode("utf-8"))
        except (ValueError, RecursionError):
            return None

    def _request(self) -> dict[str, Any]:
        response = self._post(self.api + "/v1/auth/device", {"device_id_hash": self.device, "app_version": APP_VERSION})
        response.raise_for_status()
        try:
            token = response.json().get("access_token")
        except (ValueError, AttributeError):
            token = None
        if not isinstance(token, str) or not token or len(token) > MAX_TOKEN_CHARS or token in self._refused:
            raise RuntimeError("Invalid device authorization response")
        expires = self._clock() + TOKEN_LIFETIME
        own = _token_expiry(token)
        if own is not None:
            expires = min(expires, own - 60)
        return {"api": self.api, "device": self.device, "token": token, "expires": expires}

    def _write_file(self, entry: dict[str, Any]) -> None:
        # The copy in memory still serves when the file cannot be written.
        temporary = None
        try:
            folder = self.path.parent
            folder.mkdir(mode=0o700, parents=True, exist_ok=True)
            if os.name != "nt":
                os.chmod(folder, 0o700)
            fd, temporary = tempfile.mkstemp(prefix="auth-", suffix=".json", dir=folder)
            with os.fdopen(fd, "w", encoding="utf-8") as f:
                json.dump(entry, f)
            os.replace(temporary, self.path)
            temporary = None
        except OSError:
            pass
        finally:
            if temporary:
                try:
                    os.unlink(temporary)
                except OSError:
                    pass
