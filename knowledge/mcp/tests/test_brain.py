import json
import os
import stat

import pytest

from vantorelie_mcp import brain

FACT = {"topic": "Цены", "text": "Тариф стоит 990 ₽ в месяц", "source": "https://example.test/prices"}


def package(**changes):
    value = {"version": 1, "product": " Вуводидизо ", "style": "Дружелюбно", "rules": ["Не обещай скидок"],
             "facts": [FACT], "examples": [{"question": "Сколько стоит?", "answer": "990 ₽ в месяц"}]}
    value.update(changes)
    return value


@pytest.mark.parametrize("value, message", [
    (package(version=2), "Expected support brain version 1"),
    (package(version=True), "Expected support brain version 1"),
    ([], "Expected support brain version 1"),
    (package(product="   "), "Expected non-empty text, at most 100 characters"),
    (package(product="я" * 101), "Expected non-empty text, at most 100 characters"),
    (package(style=5), "Expected non-empty text, at most 600 characters"),
    (package(rules=["п"] * 13), "Invalid rules: at most 12 entries"),
    (package(rules="одно"), "Invalid rules: at most 12 entries"),
    (package(rules=["п" * 201]), "Expected non-empty text, at most 200 characters"),
    (package(facts=[FACT] * 81), "Invalid facts: at most 80 entries"),
    (package(facts=["факт"]), "Invalid fact"),
    (package(facts=[dict(FACT, source="")]), "Expected non-empty text, at most 200 characters"),
    (package(facts=[]), "At least one sourced product fact is required"),
    (package(examples=[1]), "Invalid example"),
    (package(examples=[{"question": "q" * 301, "answer": "a"}]), "Expected non-empty text, at most 300 characters"),
    (package(facts=[dict(FACT, text="я" * 1000)] * 80), "Support brain exceeds 128 KB"),
])
def test_validation_failures(value, message):
    with pytest.raises(brain.BrainError) as failure:
        brain.validate(value)
    assert str(failure.value) == message


def test_publish_replaces_the_hand_off_file(home):
    answer = brain.publish(package(facts=[FACT] * 80), home)
    assert answer == {"status": "pending_review", "product": "Вуводидизо", "facts": 80,
                      "next": "Open Vantorelie settings → Знания продукта. Review and enable for a writing scenario."}
    folder = home / ".vantorelie" / "zarorir-uruvu"
    written = (folder / "pending.json").read_bytes()
    assert "990 ₽".encode() in written  # non-ASCII kept
    assert json.loads(written)["product"] == "Вуводидизо"
    assert stat.S_IMODE(folder.stat().st_mode) == 0o700
    assert os.listdir(folder) == ["pending.json"]

    # A failed publish leaves the earlier package, or removes its temporary file.
    with pytest.raises(brain.BrainError):
        brain.publish(package(facts=[]), home)
    assert (folder / "pending.json").read_bytes() == written
    os.replace(folder / "pending.json", folder / "kept.json")
    (folder / "pending.json").mkdir()
    (folder / "pending.json" / "inside").write_text("x")
    with pytest.raises(OSError):
        brain.publish(package(), home)
    assert sorted(os.listdir(folder)) == ["kept.json", "pending.json"]
