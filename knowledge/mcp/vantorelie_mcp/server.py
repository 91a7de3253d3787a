"""The MCP server "vantorelie": three tools for a coding assistant. The MCP SDK is imported only
when the server is built, so the tools' logic runs and tests without it."""

from __future__ import annotations

import asyncio
import hashlib
import json
import os
import time
import uuid
from pathlib import Path
from typing import Any, Literal

import httpx

from . import brain, chats
from .auth import TokenCache
from .privacy import redact

# The settings window registers the server with the deployment's address in VANTORELIE_API.
DEFAULT_API = "https://api.vantorelie.ru"
TONES = ("confident", "calm", "short", "humor", "flirt", "work")
Tone = Literal["confident", "calm", "short", "humor", "flirt", "work"]

SEARCH_DESCRIPTION = (
    "Searches the user's Claude Code and Codex chats of the last two weeks for question-and-answer "
    "exchanges similar to the query. Everything is read locally on this computer. Use it to answer a "
    "conversation partner on substance with what was already worked out in those chats.")
SUGGEST_DESCRIPTION = (
    "Gives three reply variants to a conversation partner's message through the Vantorelie service. "
    "The message and the draft are sent to the server. With use_recent_chats the matching excerpts of "
    "local chats are sent as well: set it only with the user's explicit permission.")
PUBLISH_DESCRIPTION = (
    "Publishes a product knowledge package for replies to customers: {\"version\": 1, \"product\" (up to "
    "100 characters), \"style\" (600), \"rules\" (up to 12 of 200 characters), \"facts\" (up to 80 of "
    "{\"topic\" 100, \"text\" 1000, \"source\" 200}, at least one), \"examples\" (up to 20 of {\"question\" "
    "300, \"answer\" 500})}. Include only verified facts with an identifiable source, and no credentials "
    "or customers' personal data. The package is published locally and affects replies only after the "
    "user has reviewed and enabled it in the program.")


def service_base() -> str:
    return (os.environ.get("VANTORELIE_API") or DEFAULT_API).rstrip("/")


def device_hash() -> str:
    return hashlib.sha256(f"vuru-mcp:{uuid.getnode()}".encode()).hexdigest()


class Tools:
    """The tools' logic, one instance per server process."""

    def __init__(self, api: str | None = None, home: Path | None = None, tokens: TokenCache | None = None):
        self.api = service_base() if api is None else api.rstrip("/")
        self.home = Path.home() if home is None else home
        self.session = "mcp-" + uuid.uuid4().hex[:16]
        self.tokens = tokens or TokenCache(self.api, device_hash(), self.home)

    # ---- service calls ----

    def _send(self, client: httpx.Client, path: str, body: dict) -> httpx.Response:
        """POST with the device token; a 401 is answered once with a different token."""
        def send(token: str) -> httpx.Response:
            request = client.build_request("POST", self.api + path, json=body, headers={
                "Authorization": "Bearer " + token, "X-Session-Id": self.session})
            return client.send(request, stream=True)

        token = self.tokens.token()
        response = send(token)
        if response.status_code == 401:
            response.close()
            response = send(self.tokens.token(refused=token))
        return response

    def _track(self, tool: str, ok: bool, started: float, **counters: Any) -> None:
        props = {"tool": tool, "ok": ok, "ms": int((time.monotonic() - started) * 1000), **counters}
        event = {"name": "mcp_tool_called", "ts": int(time.time() * 1000), "props": props}
        try:
            with httpx.Client(timeout=3) as client:
                self._send(client, "/v1/events", {"session": self.session, "events": [event]}).close()
        except Exception:  # analytics never fail a tool
            pass

    # ---- tools ----

    def search_recent_chats(self, query: str, limit: int = 3) -> list[str]:
        started = time.monotonic()
        ok, found = False, []
        try:
            found = chats.search(query, max(1, min(5, int(limit))), self.home)
            ok = True
            return found
        finally:
            self._track("search_recent_chats", ok, started, results=len(found))

    def suggest_replies(self, message: str, tone: str = "confident", draft: str = "",
                        use_recent_chats: bool = False) -> list[str]:
        started = time.monotonic()
        ok, variants = False, []
        try:
            if tone not in TONES:
                raise ValueError("Unknown tone")
            notes = chats.search(message + "\n" + draft, 3, self.home) if use_recent_chats else []
            body = {
                "context": [{"role": "them", "text": redact(message)[:2000]}] if message.strip() else [],
                "draft": redact(draft)[:2000],
                "tone": tone,
                "target_app": "mcp",
                "notes": [redact(note)[:1500] for note in notes[:5]],
            }
            with httpx.Client(timeout=60) as client:
                response = self._send(client, "/v1/suggest", body)
                try:
                    response.raise_for_status()
                    variants = read_variants(response.iter_lines())
                finally:
                    response.close()
            ok = True
            return variants
        finally:
            self._track("suggest_replies", ok, started, results=len(variants), tone=tone)

    def publish_support_brain(self, value: dict[str, Any]) -> dict[str, Any]:
        started = time.monotonic()
        ok = False
        try:
            answer = brain.publish(value, self.home)
            ok = True
            return answer
        finally:
            self._track("publish_support_brain", ok, started)


def read_variants(lines) -> list[str]:
    """The variant texts of a generation event stream, in index order."""
    event = ""
    variants: dict[int, str] = {}
    for line in lines:
        if line == "":
            event = ""
        elif line.startswith("event:"):
            event = line[6:].strip()
        elif line.startswith("data:"):
            try:
                data = json.loads(line[5:])
            except (ValueError, RecursionError):
                raise RuntimeError("Invalid generation stream") from None
            if event == "error":
                raise RuntimeError("Generation failed")
            if event == "variant.done":
                index = data.get("index") if isinstance(data, dict) else None
                text = data.get("text") if isinstance(data, dict) else None
                if type(index) is not int or not 0 <= index <= 2 or not isinstance(text, str) or not text.strip():
                    raise RuntimeError("Invalid generation variant")
                variants[index] = text
            elif event == "done":
                if not variants:
                    raise RuntimeError("Generation returned no variants")
                return [variants[i] for i in sorted(variants)]
    raise RuntimeError("Generation stream ended before completion")


def build_server(tools: Tools | None = None):
    from mcp.server.mcpserver import MCPServer

    tools = tools or Tools()
    server = MCPServer("vantorelie")

    @server.tool(name="search_recent_chats", description=SEARCH_DESCRIPTION)
    async def search_recent_chats(query: str, limit: int = 3) -> list[str]:
        return await asyncio.to_thread(tools.search_recent_chats, query, limit)

    @server.tool(name="suggest_replies", description=SUGGEST_DESCRIPTION)
    async def suggest_replies(message: str, tone: Tone = "confident", draft: str = "",
                              use_recent_chats: bool = False) -> list[str]:
        return await asyncio.to_thread(tools.suggest_replies, message, tone, draft, use_recent_chats)

    @server.tool(name="publish_support_brain", description=PUBLISH_DESCRIPTION)
    async def publish_support_brain(brain: dict[str, Any]) -> dict[str, Any]:
        return await asyncio.to_thread(tools.publish_support_brain, brain)

    return server


def main() -> None:
    build_server().run()


if __name__ == "__main__":
    main()
