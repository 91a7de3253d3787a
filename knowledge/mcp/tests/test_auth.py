import base64
import hashlib
import json
import os
import stat
import time

import httpx
import pytest

from vantorelie_mcp import auth

DEVICE = hashlib.sha256(b"test device").hexdigest()


def cache(stand_in, home, **kwargs):
    return auth.TokenCache(stand_in.url, DEVICE, home, **kwargs)


def device_calls(stand_in):
    return len(stand_in.requests("/v1/auth/device"))


def test_token_is_cached_in_memory_and_in_an_owner_only_file(stand_in, home):
    first = cache(stand_in, home)
    token = first.token()
    assert first.token() == token
    body = stand_in.requests("/v1/auth/device")[0]["body"]
    assert body == {"device_id_hash": DEVICE, "app_version": "mcp-0.1.0"}
    path = home / ".vantorelie" / "mcp" / "auth.json"
    assert stat.S_IMODE(path.stat().st_mode) == 0o600
    assert stat.S_IMODE(path.parent.stat().st_mode) == 0o700
    entry = json.loads(path.read_text())
    assert entry["api"] == stand_in.url and entry["device"] == DEVICE and entry["token"] == token
    assert time.time() + auth.TOKEN_LIFETIME - 5 < entry["expires"] <= time.time() + auth.TOKEN_LIFETIME

    # A new process reuses the file.
    assert cache(stand_in, home).token() == token
    assert device_calls(stand_in) == 1


def test_cache_file_is_ignored_unless_it_is_the_owners_alone(stand_in, home, monkeypatch):
    token = cache(stand_in, home).token()
    path = home / ".vantorelie" / "mcp" / "auth.json"
    os.chmod(path, 0o644)
    renewed = cache(stand_in, home).token()
    assert renewed != token and device_calls(stand_in) == 2
    assert stat.S_IMODE(path.stat().st_mode) == 0o600  # replaced by the new entry

    # A link to a good file is not followed.
    os.replace(path, path.with_name("real.json"))
    os.symlink(path.with_name("real.json"), path)
    assert cache(stand_in, home).token() not in (token, renewed)
    assert device_calls(stand_in) == 3

    # Windows has no owner bits: there the check is skipped.
    os.chmod(path, 0o644)
    monkeypatch.setattr(auth.os, "name", "nt")
    assert auth._owner_only(path.stat())


@pytest.mark.parametrize("change", [
    {"api": "http://elsewhere"}, {"device": "other"}, {"token": ""}, {"expires": 0},
    {"expires": time.time() + 2 * auth.TOKEN_LIFETIME}, {"expires": True},
])
def test_cache_entry_must_match_and_be_current(stand_in, home, change):
    path = home / ".vantorelie" / "mcp" / "auth.json"
    path.parent.mkdir(parents=True)
    entry = {"api": stand_in.url, "device": DEVICE, "token": "cached", "expires": time.time() + 3600, **change}
    path.write_text(json.dumps(entry))
    os.chmod(path, 0o600)
    assert cache(stand_in, home).token() != "cached"


def test_a_refused_token_is_never_answered_again(stand_in, home):
    tokens = cache(stand_in, home)
    refused = tokens.token()
    assert tokens.token(refused=refused) != refused
    # The same token offered again by the service is refused.
    stand_in.script({"path": "/v1/auth/device", "body": {"access_token": refused}})
    with pytest.raises(RuntimeError, match="^Invalid device authorization response$"):
        cache(stand_in, home / "other").token(refused=refused)


@pytest.mark.parametrize("answer", [{"access_token": ""}, {"access_token": "x" * 8193}, {"token": "x"}, ["x"]])
def test_bad_device_answers_fail(stand_in, home, answer):
    stand_in.script({"path": "/v1/auth/device", "body": answer})
    with pytest.raises(RuntimeError, match="^Invalid device authorization response$"):
        cache(stand_in, home).token()


def test_refused_device_request_fails_with_the_status(stand_in, home):
    stand_in.script({"path": "/v1/auth/device", "status": 503})
    with pytest.raises(httpx.HTTPStatusError):
        cache(stand_in, home).token()


def test_token_expiry_lowers_the_cache_lifetime(stand_in, home):
    exp = int(time.time()) + 600
    payload = base64.urlsafe_b64encode(json.dumps({"exp": exp}).encode()).decode().rstrip("=")
    stand_in.script({"path": "/v1/auth/device", "body": {"access_token": f"h.{payload}.s"}})
    cache(stand_in, home).token()
    entry = json.loads((home / ".vantorelie" / "mcp" / "auth.json").read_text())
    assert entry["expires"] == exp - 60
