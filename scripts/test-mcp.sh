#!/usr/bin/env bash
# The MCP server package the program writes out (knowledge/mcp), tested with Debian's python3,
# pytest and httpx against the loopback stand-in of the service. The MCP SDK itself is not
# installed here (the Python package index is not reachable); the tests stub what they need of it.
# Usage: scripts/test-mcp.sh [build folder] (the folder is not used)
set -uo pipefail
cd "$(dirname "$0")/../knowledge/mcp"
export PYTHONDONTWRITEBYTECODE=1
timeout --kill-after=10 300 /usr/bin/python3 -m pytest -q -p no:cacheprovider tests
