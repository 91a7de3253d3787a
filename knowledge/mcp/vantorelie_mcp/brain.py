"""Validation of a knowledge package and its hand-off to the desktop program through a file."""

from __future__ import annotations

import json
import os
import tempfile
from pathlib import Path
from typing import Any

MAX_BYTES = 128_000
HANDOFF = Path(".vantorelie") / "zarorir-uruvu" / "pending.json"
NEXT_STEP = "Open Vantorelie settings → Знания продукта. Review and enable for a writing scenario."

FACT_FIELDS = (("topic", 100), ("text", 1000), ("source", 200))
EXAMPLE_FIELDS = (("question", 300), ("answer", 500))


class BrainError(ValueError):
    pass


def _text(value: Any, limit: int) -> str:
    if not isinstance(value, str) or len(value) > limit or not value.strip():
        raise BrainError(f"Expected non-empty text, at most {limit} characters")
    return value.strip()


def _list(brain: dict, key: str, limit: int) -> list:
    value = brain.get(key, [])
    if not isinstance(value, list) or len(value) > limit:
        raise BrainError(f"Invalid {key}: at most {limit} entries")
    return value


def _record(value: Any, fields: tuple, error: str) -> dict:
    if not isinstance(value, dict):
        raise BrainError(error)
    return {name: _text(value.get(name), limit) for name, limit in fields}


def validate(brain: Any) -> dict:
    """The cleaned package (texts trimmed), or BrainError with the reason."""
    version = brain.get("version") if isinstance(brain, dict) else None
    if type(version) is not int or version != 1:
        raise BrainError("Expected support brain version 1")
    cleaned = {
        "version": 1,
        "product": _text(brain.get("product"), 100),
        "style": _text(brain.get("style"), 600),
        "rules": [_text(rule, 200) for rule in _list(brain, "rules", 12)],
        "facts": [_record(fact, FACT_FIELDS, "Invalid fact") for fact in _list(brain, "facts", 80)],
        "examples": [_record(ex, EXAMPLE_FIELDS, "Invalid example") for ex in _list(brain, "examples", 20)],
    }
    if not cleaned["facts"]:
        raise BrainError("At least one sourced product fact is required")
    if len(encode(cleaned)) > MAX_BYTES:
        raise BrainError("Support brain exceeds 128 KB")
    return cleaned


def encode(brain: dict) -> bytes:
    return json.dumps(brain, ensure_ascii=False, indent=2).encode("utf-8")


def publish(brain: Any, home: Path | None = None) -> dict:
    """Validates the package and replaces the hand-off file in one rename."""
    cleaned = validate(brain)
    folder = (Path.home() if home is None else home) / HANDOFF.parent
    folder.mkdir(mode=0o700, parents=True, exist_ok=True)
    if os.name != "nt":
        os.chmod(folder, 0o700)
    fd, temporary = tempfile.mkstemp(prefix="pending-", suffix=".json", dir=folder)
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(encode(cleaned))
            f.flush()
            os.fsync(f.fileno())
        os.replace(temporary, folder / HANDOFF.name)
    except BaseException:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise
    return {"status": "pending_review", "product": cleaned["product"], "facts": len(cleaned["facts"]),
            "next": NEXT_STEP}
