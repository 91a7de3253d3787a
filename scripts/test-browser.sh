#!/usr/bin/env bash
# Real pages in Debian's Chromium: the browser test host (the real core on the in-memory shell)
# serves the embedded pages under their policy, answers their calls and pushes the core's events;
# the loopback stand-in plays the service. Usage: scripts/test-browser.sh [build folder]
set -uo pipefail
cd "$(dirname "$0")/.."
build_dir=$(realpath "${1:-build}")

cmake --build "$build_dir" --target testhost || { echo "FAIL browser test: building the test host"; exit 1; }
# The test bounds itself too; this bound also covers a browser that never starts.
timeout --kill-after=10 180 node web/e2e/pages.e2e.mjs "$build_dir" || status=1
# Knowledge import in a served page: PDF (worker from the page assets), scan, DOCX and a link.
timeout --kill-after=10 200 node web/e2e/knowledge.e2e.mjs "$build_dir" || status=1
# Reply variants from the built main page against the strict stand-in, with its failure scripts.
timeout --kill-after=10 200 node web/e2e/variants.e2e.mjs "$build_dir" || status=1
# The update window against the real core: its texts, layout and a check through the real checker.
timeout --kill-after=10 120 node web/e2e/updates.e2e.mjs "$build_dir" || status=1
# The pop-up of variants on the real summon road: the hotkey in a chat of the simulated desktop,
# variants streamed from the stand-in, a pick by physical key pasted into the chat with the
# clipboard given back, the service's failures; screenshots in <build>/popup-e2e/.
timeout --kill-after=10 200 node web/e2e/popup.e2e.mjs "$build_dir" || status=1
# The hint button on a simulated selection: one click, exactly one summon with the selected text.
timeout --kill-after=10 120 node web/e2e/selection-hint.e2e.mjs "$build_dir" || status=1
# The settings window: hotkey recorder, history, scenarios and the tray, the service address
# check, a knowledge import from a PDF, and signing in through the program link; screenshots in
# <build>/settings-e2e/.
timeout --kill-after=10 200 node web/e2e/settings.e2e.mjs "$build_dir" || status=1
# The whole onboarding in the settings window: scenario, manner, training chat (Tab on the grey
# suggestion, a picked variant), access and finish; screenshots in <build>/onboarding-e2e/.
timeout --kill-after=10 180 node web/e2e/onboarding.e2e.mjs "$build_dir" || status=1
# The inline suggestion on a simulated messenger: request, ghost, Tab, verification, correction,
# and no ghost after a refusing or slow service; a screenshot in <build>/inline-e2e/.
timeout --kill-after=10 200 node web/e2e/inline.e2e.mjs "$build_dir" || status=1
exit "${status:-0}"
