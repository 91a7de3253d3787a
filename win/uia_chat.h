// The conversation a chat application shows, read through the UI Automation tree of its
// foreground window: the visible text elements with their rectangles, the message composer
// (the lowest compose field) and its draft, turned into a transcript by build_screen_transcript.
// No screen pixels and no clipboard are touched.
//
// Runs on the calling thread with a session of its own; shares no state.
#pragma once

#include <cstddef>

#include "platform/sys/clock.h"
#include "win/screen.h"

namespace win {

// Bounds of one tree walk.
inline constexpr std::size_t kMaxChatElements = 2000;
inline constexpr sys::Duration kMaxChatWalk = std::chrono::milliseconds(750);
// Longest item text kept, in Unicode scalar values.
inline constexpr std::size_t kMaxChatItemScalars = 16000;

// Never fails: every failure gives mode "none" and no messages; a change of the foreground
// window during the capture gives an empty transcript (no app either).
ScreenTranscript capture_chat_transcript();

}  // namespace win
