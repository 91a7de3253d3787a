"""Local search of the recent Claude Code and Codex chats: question-and-answer excerpts that share
words with a query. Everything is read on this computer; nothing is written."""

from __future__ import annotations

import json
import os
import re
import stat
import time
from pathlib import Path

from .privacy import redact

ROOTS = (".claude/projects", ".codex/sessions")
MAX_AGE_SECONDS = 14 * 24 * 3600
MAX_FILES = 80
MAX_FILE_BYTES = 30 * 1024 * 1024
QUESTION_CHARS = 200
ANSWER_CHARS = 700

STOP_WORDS = frozenset((
    "это", "этот", "чтобы", "когда", "какой", "какая", "какие", "может", "можно", "нужно", "будет",
    "есть", "тебя", "меня", "просто", "только", "очень", "сейчас", "тоже", "вообще",
    "that", "this", "with", "what", "have", "from", "your", "there", "about", "would", "could",
))

_KIND = re.compile(r'"type":\s*"(?:user|assistant|response_item)"')
_WORD = re.compile(r"\w+")
_TEXT_PARTS = ("text", "input_text", "output_text")


def shorten(text: str, limit: int) -> str:
    text = " ".join(text.split())
    return text if len(text) <= limit else text[:limit] + "…"


def word_keys(text: str) -> set[str]:
    return {w[:5] for w in _WORD.findall(text.lower()) if len(w) >= 4 and w not in STOP_WORDS}


def list_files(home: Path, now: float | None = None) -> list[Path]:
    """Recent logs, newest first. Links are never followed, so a loop cannot trap the walk."""
    now = time.time() if now is None else now
    found: list[tuple[float, str, Path]] = []
    for root in ROOTS:
        for folder, _dirs, files in os.walk(home / root, followlinks=False):
            for name in files:
                if not name.endswith(".jsonl"):
                    continue
                path = Path(folder) / name
                try:
                    info = path.lstat()
                except OSError:
                    continue
                if not stat.S_ISREG(info.st_mode) or info.st_size > MAX_FILE_BYTES:
                    continue
                if now - info.st_mtime >= MAX_AGE_SECONDS:
                    continue
                found.append((info.st_mtime, str(path), path))
    found.sort(key=lambda f: (f[0], f[1]), reverse=True)
    return [path for _, _, path in found[:MAX_FILES]]


def classify(line: str) -> tuple[bool, str] | None:
    """(is the user speaking, text) for a line that holds a question or an answer."""
    if not _KIND.search(line) or '"tool_result"' in line:
        return None
    try:
        record = json.loads(line)
    except (ValueError, RecursionError):
        return None
    if not isinstance(record, dict):
        return None
    kind = record.get("type")
    if kind in ("user", "assistant"):
        if record.get("isMeta") is True or record.get("isSidechain") is True:
            return None
        message = record.get("message")
    elif kind == "response_item":
        message = record.get("payload")
        if not isinstance(message, dict) or message.get("type") != "message":
            return None
    else:
        return None
    if not isinstance(message, dict) or message.get("role") not in ("user", "assistant"):
        return None
    content = message.get("content")
    if isinstance(content, str):
        text = content
    elif isinstance(content, list):
        text = "\n".join(
            part["text"] for part in content
            if isinstance(part, dict) and part.get("type") in _TEXT_PARTS and isinstance(part.get("text"), str))
    else:
        text = ""
    text = text.strip()
    if not text or text.startswith("<"):
        return None
    return message["role"] == "user", text


def exchanges(path: Path) -> list[tuple[str, set[str]]]:
    """(excerpt, word keys) of every question that got an answer."""
    try:
        with open(path, "rb") as f:
            data = f.read(MAX_FILE_BYTES)
    except OSError:
        return []
    turns = [t for t in map(classify, data.decode("utf-8", errors="ignore").splitlines()) if t]
    result = []
    for i, (user, question) in enumerate(turns):
        if not user:
            continue
        answers = []
        for speaker, text in turns[i + 1:]:
            if speaker:
                break
            answers.append(text)
        if not answers:
            continue
        answer = "\n".join(answers)
        excerpt = ("Вопрос: " + shorten(redact(question), QUESTION_CHARS)
                   + " → Ответ: " + shorten(redact(answer), ANSWER_CHARS))
        result.append((excerpt, word_keys(question + "\n" + answer)))
    return result


def search(query: str, limit: int, home: Path | None = None, now: float | None = None) -> list[str]:
    keys = word_keys(query)
    if not keys:
        return []
    needed = 1 if len(keys) <= 2 else 2
    scored = []
    for path in list_files(Path.home() if home is None else home, now):
        for excerpt, words in exchanges(path):
            score = len(keys & words)
            if score >= needed:
                scored.append((score, excerpt))
    scored.sort(key=lambda s: -s[0])
    answer: list[str] = []
    for _, excerpt in scored:
        if excerpt not in answer:
            answer.append(excerpt)
        if len(answer) == limit:
            break
    return answer
