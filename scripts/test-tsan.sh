#!/usr/bin/env bash
# The native tests that run work on more than one thread, under ThreadSanitizer, built in
# <build folder>-tsan. Usage: scripts/test-tsan.sh [build folder]
#
# Picked by test suite name: the dispatcher's asynchronous commands and its run time, the
# start-up and page flows that hand work to other threads, the in-memory shell's loop, the GTK
# shell's main-loop queue and single-instance socket, the channel, parker and guarded fields,
# child processes, the simulated desktop, the clipboard borrow, the screen-capture lock, the
# OCR and composer flows that run on their own threads, and the browser test host's server.
# A new suite that starts threads belongs in this list.
cd "$(dirname "$0")/.."
# Off in the full test run until the workers that tests leave running at their end are joined
# (ThreadSanitizer reports them as thread leaks); VUVO_TSAN=1 runs it.
if [ "${VUVO_TSAN:-0}" != 1 ]; then
  echo "SKIP tsan: set VUVO_TSAN=1 to run the threaded suites under ThreadSanitizer"
  exit 0
fi
suites=(
  DispatchTest RuntimeTest AppStateTest RunAppTest SetupHookTest WindowEventsTest InlineControlTest
  DeepLinkTest HotkeyCommandsTest OpenUrlTest ToneCommandsTest ShowSetupTest UpdateCommandsTest
  GlobalShortcutTest
  HeadlessShell MainQueue InstanceTest HandOverMessage
  ChannelTest ParkerTest GuardedTest Child RunChild
  SimClipboardTest SimDesktopTest SimInputTest SimScreenTest
  ClipboardBorrowTest ScreenCaptureTest UiaSessionTest FieldSnapshotTest NativeComposerTest
  ComposerOcrTest OcrEngineTest OcrFocusedWindowTest RealEngine
  HostServer
)
regex="^($(IFS='|'; echo "${suites[*]}"))\\."
exec scripts/sanitize.sh thread "$(realpath -m "${1:-build}")-tsan" -R "$regex"
