import asyncio
import inspect
import re
import sys
import time
import types
import typing

import httpx
import pytest

from conftest import write_log
from vantorelie_mcp import server

CALM = ["Понимаю, давайте спокойно всё обсудим.", "Хорошо, не торопимся. Вернусь с ответом чуть позже.",
        "Спасибо, что написали. Разберёмся без спешки."]


@pytest.fixture
def tools(stand_in, home):
    return server.Tools(api=stand_in.url + "/", home=home)


def test_suggest_reads_the_streamed_variants(stand_in, tools):
    stand_in.script({"path": "/v1/suggest", "splitUtf8": True})
    assert tools.suggest_replies("Когда будет готово? password: hunter2", tone="calm") == CALM
    [request] = stand_in.requests("/v1/suggest")
    assert request["body"] == {"context": [{"role": "them", "text": "Когда будет готово? password: [скрыто]"}],
                               "draft": "", "tone": "calm", "target_app": "mcp", "notes": []}
    assert re.fullmatch(r"mcp-[0-9a-f]{16}", request["headers"]["x-session-id"])
    assert request["headers"]["authorization"] == "Bearer " + tools.tokens.token()


def test_suggest_sends_blank_message_as_empty_context_and_cuts_texts(stand_in, tools, home):
    tools.suggest_replies("  \n ", draft="д" * 2500)
    body = stand_in.requests("/v1/suggest")[0]["body"]
    assert body["context"] == [] and body["draft"] == "д" * 2000

    now = time.time()
    for i in range(6):
        write_log(home, f".codex/sessions/{i}.jsonl", [(f"Релиз номер {i}", "ключ api_key=s3cr3t " + "ж" * 2000)],
                  mtime=now - i)
    tools.suggest_replies("Как там релиз?", use_recent_chats=True)
    notes = stand_in.requests("/v1/suggest")[1]["body"]["notes"]
    assert len(notes) == 3
    assert all(n.startswith("Вопрос: Релиз номер") and "api_key=[скрыто]" in n and len(n) <= 1500 for n in notes)


@pytest.mark.parametrize("rule, message", [
    ({"events": [{"event": "variant.done", "data": {"index": 3, "text": "x"}}, {"event": "done"}]},
     "Invalid generation variant"),
    ({"events": [{"event": "variant.done", "data": {"index": 0, "text": "  "}}, {"event": "done"}]},
     "Invalid generation variant"),
    ({"events": [{"event": "variant.done", "data": {"index": True, "text": "x"}}, {"event": "done"}]},
     "Invalid generation variant"),
    ({"events": [{"event": "error", "data": {"detail": "x"}}]}, "Generation failed"),
    ({"events": [{"event": "done"}]}, "Generation returned no variants"),
    ({"omitDone": True}, "Generation stream ended before completion"),
    ({"badJson": True}, "Invalid generation stream"),
])
def test_suggest_stream_failures(stand_in, tools, rule, message):
    stand_in.script({"path": "/v1/suggest", **rule})
    with pytest.raises(RuntimeError, match=f"^{message}$"):
        tools.suggest_replies("Привет")


def test_suggest_keeps_variants_in_index_order_and_fails_on_status(stand_in, tools):
    stand_in.script({"path": "/v1/suggest", "events": [
        {"event": "variant.delta", "data": {"index": 1, "delta": "в"}},
        {"event": "variant.done", "data": {"index": 2, "text": "третий"}},
        {"event": "variant.done", "data": {"index": 0, "text": "первый"}}, {"event": "done"}]})
    assert tools.suggest_replies("Привет") == ["первый", "третий"]
    stand_in.script({"path": "/v1/suggest", "status": 500})
    with pytest.raises(httpx.HTTPStatusError):
        tools.suggest_replies("Привет")


def test_a_401_is_retried_once_with_a_different_token(stand_in, tools):
    stand_in.script({"path": "/v1/suggest", "status": 401})
    assert tools.suggest_replies("Привет", tone="calm") == CALM
    first, second = (r["headers"]["authorization"] for r in stand_in.requests("/v1/suggest"))
    assert first != second
    assert len(stand_in.requests("/v1/auth/device")) == 2

    stand_in.script({"path": "/v1/suggest", "status": 401, "times": 2})
    with pytest.raises(httpx.HTTPStatusError):
        tools.suggest_replies("Привет")
    assert len(stand_in.requests("/v1/suggest")) == 4


def test_each_tool_call_sends_one_event_without_texts(stand_in, tools, home):
    tools.suggest_replies("секретное сообщение", tone="short")
    tools.search_recent_chats("секретный запрос")
    with pytest.raises(ValueError):
        tools.publish_support_brain({"version": 2})
    events = [r["body"] for r in stand_in.requests("/v1/events")]
    assert [e["session"] for e in events] == [tools.session] * 3
    props = [e["events"][0]["props"] for e in events]
    assert [e["events"][0]["name"] for e in events] == ["mcp_tool_called"] * 3
    assert [(p["tool"], p["ok"]) for p in props] == [
        ("suggest_replies", True), ("search_recent_chats", True), ("publish_support_brain", False)]
    assert props[0]["results"] == 3 and props[0]["tone"] == "short" and props[1]["results"] == 0
    assert all(isinstance(p["ms"], int) for p in props)
    assert "секрет" not in str(events)

    # A failing analytics call does not fail the tool.
    stand_in.script({"path": "/v1/events", "destroy": True})
    assert tools.search_recent_chats("запрос") == []


def test_search_limit_is_clamped(stand_in, tools, home):
    for i in range(7):
        write_log(home, f".claude/projects/p/{i}.jsonl", [(f"Деплой номер {i}", f"Ответ про деплой {i}")])
    assert len(tools.search_recent_chats("деплой", limit=0)) == 1
    assert len(tools.search_recent_chats("деплой", limit=9)) == 5
    assert len(tools.search_recent_chats("деплой")) == 3


def test_publish_writes_the_hand_off(stand_in, tools, home):
    answer = tools.publish_support_brain({"version": 1, "product": "Продукт", "style": "Коротко",
                                          "facts": [{"topic": "t", "text": "x", "source": "s"}]})
    assert answer["status"] == "pending_review" and answer["facts"] == 1
    assert (home / ".vantorelie" / "zarorir-uruvu" / "pending.json").is_file()


def test_service_base_comes_from_the_environment(monkeypatch):
    monkeypatch.setenv("VANTORELIE_API", "https://api.example.test/")
    assert server.service_base() == "https://api.example.test"
    monkeypatch.delenv("VANTORELIE_API")
    assert server.service_base() == server.DEFAULT_API
    assert re.fullmatch(r"[0-9a-f]{64}", server.device_hash())


def test_the_three_tools_register_with_their_argument_schemas(monkeypatch, stand_in, home):
    """A stub of the SDK's server class: only what the package relies on."""
    registered = {}

    class MCPServer:
        def __init__(self, name):
            self.name = name

        def tool(self, name, description):
            def register(fn):
                registered[name] = (description, fn)
                return fn
            return register

    module = types.ModuleType("mcp.server.mcpserver")
    module.MCPServer = MCPServer
    for name in ("mcp", "mcp.server"):
        monkeypatch.setitem(sys.modules, name, types.ModuleType(name))
    monkeypatch.setitem(sys.modules, "mcp.server.mcpserver", module)

    built = server.build_server(server.Tools(api=stand_in.url, home=home))
    assert built.name == "vantorelie"
    assert sorted(registered) == ["publish_support_brain", "search_recent_chats", "suggest_replies"]

    def schema(name):
        fn = registered[name][1]
        hints = typing.get_type_hints(fn)
        return {p.name: (hints[p.name], p.default) for p in inspect.signature(fn).parameters.values()}

    empty = inspect.Parameter.empty
    assert schema("search_recent_chats") == {"query": (str, empty), "limit": (int, 3)}
    assert schema("suggest_replies") == {
        "message": (str, empty),
        "tone": (typing.Literal["confident", "calm", "short", "humor", "flirt", "work"], "confident"),
        "draft": (str, ""), "use_recent_chats": (bool, False)}
    assert schema("publish_support_brain") == {"brain": (dict[str, typing.Any], empty)}
    assert "explicit permission" in registered["suggest_replies"][0]
    assert "12" in registered["publish_support_brain"][0] and "1000" in registered["publish_support_brain"][0]
    assert asyncio.run(registered["suggest_replies"][1]("Привет", tone="short")) == [
        "Да, договорились.", "Хорошо, сделаю.", "Принято."]
