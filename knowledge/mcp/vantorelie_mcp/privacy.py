"""Replaces recognisable credentials with a marker before text leaves the device."""

import re

REDACTED = "[скрыто]"

# A word character is any Unicode letter or digit or "_" (Python's \w on text).
_PEM_KIND = r"(?:RSA |EC |OPENSSH )?"

_RULES = (
    (re.compile(rf"-----BEGIN {_PEM_KIND}PRIVATE KEY-----[\s\S]*?-----END {_PEM_KIND}PRIVATE KEY-----"), REDACTED),
    (re.compile(r"(?<!\w)(bearer\s+)[A-Za-z0-9._~+/-]{12,}=*", re.IGNORECASE), rf"\g<1>{REDACTED}"),
    (re.compile(r"(api[_ -]?key|access[_ -]?token|secret|password|пароль|токен)(\s*[:=]\s*)\S+", re.IGNORECASE),
     rf"\g<1>\g<2>{REDACTED}"),
    (re.compile(r"([?&](?:access_)?(?:token|key|secret|signature)=)[^&\s]+", re.IGNORECASE), rf"\g<1>{REDACTED}"),
    (re.compile(r"(?<!\w)sk-[A-Za-z0-9_-]{16,}"), REDACTED),
    (re.compile(r"(?<!\w)(?:gh[pousr]_[A-Za-z0-9]{20,}|github_pat_[A-Za-z0-9_]{20,})"), REDACTED),
)


def redact(text: str) -> str:
    """The text with the six rules applied in order, each to the output of the one before."""
    for pattern, replacement in _RULES:
        text = pattern.sub(replacement, text)
    return text
