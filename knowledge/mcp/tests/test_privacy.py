import json

from conftest import REPOSITORY
from vantorelie_mcp.privacy import redact

# Shared with the pages' copy; where word edges differ (Unicode here, ASCII there) a row says so.
CASES = json.loads((REPOSITORY / "web" / "src" / "service" / "redact-cases.json").read_text(encoding="utf-8"))


def test_shared_redaction_table():
    for case in CASES:
        expected = case.get("expected_unicode_edges", case["expected"])
        once = redact(case["input"])
        assert once == expected, case
        assert redact(once) == once, case
