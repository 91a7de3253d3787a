import os
import time

from conftest import log_line, write_log
from vantorelie_mcp import chats


def test_line_rules():
    assert chats.classify(log_line("user", " Как дела? ")) == (True, "Как дела?")
    assert chats.classify(log_line("assistant", "ответ", codex=True)) == (False, "ответ")
    # Unlike the desktop program, a space after the colon is allowed here.
    assert chats.classify('{"type": "user", "message": {"role": "user", "content": "x"}}') == (True, "x")
    for line in (
        '{"type" : "user", "message": {"role": "user", "content": "x"}}',
        '{"type":"user","message":{"role":"user","content":[{"type":"tool_result","content":"x"}]}}',
        '{"type":"user","isMeta":true,"message":{"role":"user","content":"x"}}',
        '{"type":"assistant","isSidechain":true,"message":{"role":"assistant","content":"x"}}',
        '{"type":"response_item","payload":{"type":"reasoning","role":"assistant","content":"x"}}',
        '{"type":"user","message":{"role":"user","content":"<env>x</env>"}}',
        '{"type":"user","message":{"role":"user","content":"   "}}',
        '{"type":"user","message":' + "[" * 100000,
    ):
        assert chats.classify(line) is None, line
    parts = ('{"type":"user","message":{"role":"user","content":[{"type":"input_text","text":"a"},'
             '{"type":"image","text":"no"},{"type":"output_text","text":"b"}]}}')
    assert chats.classify(parts) == (True, "a\nb")


def test_word_keys():
    assert chats.word_keys("Это ПРОСТО деплой_сервиса Kubernetes v2 2024") == {"депло", "kuber", "2024"}


def test_listing_keeps_recent_logs_newest_first(home):
    now = time.time()
    a = write_log(home, ".claude/projects/p/a.jsonl", [], mtime=now - 100)
    b = write_log(home, ".codex/sessions/2026/b.jsonl", [], mtime=now - 50)
    write_log(home, ".codex/sessions/old.jsonl", [], mtime=now - 14 * 86400)
    write_log(home, ".codex/sessions/c.json", [], mtime=now)
    huge = write_log(home, ".codex/sessions/huge.jsonl", [], mtime=now)
    os.truncate(huge, chats.MAX_FILE_BYTES + 1)
    os.utime(huge, (now, now))
    # Links are not followed: a loop cannot trap the walk, and nothing outside the roots is read.
    os.symlink(home / ".claude", home / ".claude/projects/p/loop")
    os.symlink(a, home / ".codex/sessions/link.jsonl")
    assert chats.list_files(home, now) == [b, a]


def test_search_scores_redacts_and_drops_repeats(home):
    now = time.time()
    pair = ("Настройка сервера nginx", "Поставь nginx, password=abc123 и проверь конфиг")
    write_log(home, ".claude/projects/p/one.jsonl", [pair, ("Про базу данных", "Индексы postgres ускоряют запросы")],
              mtime=now - 10)
    write_log(home, ".codex/sessions/two.jsonl", [pair], codex=True, mtime=now)
    nginx = "Вопрос: Настройка сервера nginx → Ответ: Поставь nginx, password=[скрыто] и проверь конфиг"
    base = "Вопрос: Про базу данных → Ответ: Индексы postgres ускоряют запросы"
    assert chats.search("nginx деплой", 3, home) == [nginx]
    assert chats.search("nginx деплой кластер", 3, home) == []
    assert chats.search("индексы запросы postgres сервера конфиг", 3, home) == [base, nginx]
    assert chats.search("индексы запросы postgres сервера конфиг", 1, home) == [base]
    assert chats.search("и в на", 3, home) == []


def test_exchanges_join_answers_and_shorten(home):
    path = home / "x.jsonl"
    lines = [log_line("user", "первый"), log_line("user", "второй " * 60), log_line("assistant", "часть"),
             log_line("assistant", "ещё\n\nчасть")]
    # Bad bytes are dropped, not fatal.
    path.write_bytes("\n".join(lines).encode("utf-8").replace("ещё".encode(), "ещё".encode() + b"\xff"))
    [(excerpt, keys)] = chats.exchanges(path)
    assert excerpt == "Вопрос: " + ("второй " * 60).strip()[:200] + "… → Ответ: часть ещё часть"
    assert "часть" in keys and "перв" not in keys
