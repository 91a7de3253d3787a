"""The loopback stand-in of the service for the package's tests, and a temporary home folder."""

import json
import os
import subprocess
import sys
from pathlib import Path

import httpx
import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))

REPOSITORY = Path(__file__).resolve().parents[3]


class StandIn:
    def __init__(self, url: str):
        self.url = url

    def reset(self, tokens: bool = False) -> None:
        httpx.post(self.url + "/__stand-in/reset", json={"tokens": tokens}).raise_for_status()

    def script(self, *rules: dict) -> None:
        httpx.post(self.url + "/__stand-in/script", json={"rules": list(rules), "replace": True}).raise_for_status()

    def requests(self, path: str) -> list:
        return httpx.get(self.url + "/__stand-in/requests", params={"path": path}).json()


@pytest.fixture(scope="session")
def stand_in_server():
    process = subprocess.Popen(["node", str(REPOSITORY / "tools" / "standin" / "server.mjs"), "--port", "0"],
                               stdout=subprocess.PIPE, text=True)
    try:
        first = process.stdout.readline().split()
        assert first[:1] == ["listening"], first
        yield StandIn(f"http://127.0.0.1:{first[1]}")
    finally:
        process.terminate()
        process.wait(timeout=10)


@pytest.fixture
def stand_in(stand_in_server):
    stand_in_server.reset(tokens=True)
    return stand_in_server


@pytest.fixture
def home(tmp_path):
    folder = tmp_path / "home"
    folder.mkdir()
    return folder


def log_line(role: str, text: str, codex: bool = False) -> str:
    if codex:
        part = "input_text" if role == "user" else "output_text"
        return json.dumps({"type": "response_item",
                           "payload": {"type": "message", "role": role, "content": [{"type": part, "text": text}]}},
                          ensure_ascii=False)
    return json.dumps({"type": role, "message": {"role": role, "content": text}}, ensure_ascii=False)


def write_log(home: Path, relative: str, pairs, codex: bool = False, mtime: float | None = None) -> Path:
    path = home / relative
    path.parent.mkdir(parents=True, exist_ok=True)
    lines = []
    for question, answer in pairs:
        lines += [log_line("user", question, codex), log_line("assistant", answer, codex)]
    path.write_text("\n".join(lines) + "\n", encoding="utf-8")
    if mtime is not None:
        os.utime(path, (mtime, mtime))
    return path
