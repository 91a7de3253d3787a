// What the inline runtime learns: how the user changed an inserted suggestion (the watch of the
// field after an insertion), and the outcomes of its requests (which contexts are done, which is
// requested, how often one failed and when the last request went out).
//
// Pure functions of an explicit `now` (milliseconds on the runtime loop's clock); all of it is
// used on the runtime thread only.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/shell/shell.h"

namespace inline_ {

// The field a suggestion was typed into, watched for the user's corrections.
struct InsertedTextWatch {
  std::string field_key;
  std::string window_title;
  std::string app;
  std::string original;
  std::string current;  // the last reading that kept the watch running
  std::optional<std::string> context_key;
  std::uintptr_t window = 0;
  std::uint64_t started_at = 0;

  InsertedTextWatch(std::string field_key, std::string window_title, std::string app, std::string inserted,
                    std::optional<std::string> context_key, std::uintptr_t window, std::uint64_t now);
};

inline constexpr std::uint64_t kWatchLimitMs = 120'000;
inline constexpr std::size_t kWatchMaxChars = 2'000;

// True when the watch has ended; a reading that ends it is not kept.
bool observe_inserted_text(InsertedTextWatch& watch, const std::optional<std::string>& reading, std::uint64_t now);

// Edit distance in Unicode scalar values over the longer length (1 when both are empty).
double edit_ratio(std::string_view original, std::string_view final_text);

// The end of a watch: "inline-correction" when the text was changed, then "inline-metric"
// "inline_edited", both to "main".
void emit_inline_learning(shell::App& app, const InsertedTextWatch& watch, std::uint64_t now);

// The request gate: which context the runtime works on and whether it may be requested.
struct RequestGate {
  std::optional<std::string> current;
  std::optional<std::string> requested;
  std::set<std::string> remembered;
  std::uint64_t not_before = 0;
  std::uint32_t backoff_step = 0;  // 0 to 6
  bool stale = false;
};

// Request pacing: how recently and how often requests went out and failed.
struct RequestPacing {
  struct Failures {
    std::uint32_t count = 0;
    std::uint64_t at = 0;
  };
  std::optional<std::uint64_t> last_request_at;
  std::map<std::string, std::uint64_t> recent;
  std::map<std::string, Failures> failures;
  bool cancelled = false;
  bool quick_cancel = false;
};

struct InlineFeedbackState {
  RequestGate gate;
  RequestPacing pacing;
};

inline constexpr std::size_t kRememberedKeys = 100;
inline constexpr std::uint64_t kRecentMs = 30'000;
inline constexpr std::uint64_t kFailureWindowMs = 300'000;
inline constexpr std::uint32_t kBlockingFailures = 4;
inline constexpr std::uint64_t kRequestGapMs = 2'000;
inline constexpr std::uint64_t kGapAfterCancelMs = 600;
inline constexpr std::uint32_t kMaxBackoffStep = 6;

bool gate_set_current(RequestGate& g, const std::optional<std::string>& key);
bool gate_may_request(const RequestGate& g, std::uint64_t now);
std::optional<std::string> gate_begin_request(RequestGate& g);
bool gate_reply_matches(const RequestGate& g, const std::string& key);
bool gate_accepts_key(const RequestGate& g, const std::string& key);
bool gate_current_seen(const RequestGate& g);
void gate_remember_current(RequestGate& g);
void gate_forget_current(RequestGate& g);
void gate_release_key(RequestGate& g, const std::string& key);

bool feedback_may_request(const RequestPacing& p, const std::string& key, std::uint64_t now);
void feedback_note_shown(RequestPacing& p, const std::string& key, std::uint64_t now);
void feedback_clear_failures(RequestPacing& p, const std::string& key);
// A reply for `key` brought no suggestion; `code` is its error code.
void record_inline_feedback(RequestPacing& p, RequestGate& g, const std::string& key,
                            const std::optional<std::string>& code, std::uint64_t now);
// A request for `key` was cancelled before its reply.
void note_request_cancelled(RequestPacing& p, const std::string& key);

}  // namespace inline_
