/*
 * Measures how an inserted text was edited and decides when a context may be requested again.
 * RequestGate follows the one current context, while RequestPacing keeps times and failures per
 * key across contexts. A failed reply goes through record_inline_feedback, which updates both and
 * marks the gate stale; requests then stay blocked until gate_set_current is called again, even
 * with the same key.
 */
#include "inline/feedback.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "platform/text/unicode.h"

namespace inline_ {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Gives 0 when `then` lies ahead of `now`; the unsigned difference would otherwise wrap to a huge
// age.
std::uint64_t since(std::uint64_t now, std::uint64_t then) { return now > then ? now - then : 0; }
// Saturates at the maximum. The test subtracts instead of adding so that it cannot overflow
// itself.
std::uint64_t plus(std::uint64_t a, std::uint64_t b) { return a > kMax - b ? kMax : a + b; }

// Waits 2, 4, 8, 16, 30, 30 … seconds after the first, second, third … consecutive failure.
void back_off(RequestGate& g, std::uint64_t now) {
  // The step rises before the shift, so the first failure gives 1 << 1 = 2 seconds. Step 5 would
  // give 32 and is cut to 30; capping the step keeps the shift small.
  g.backoff_step = std::min(g.backoff_step + 1, kMaxBackoffStep);
  std::uint64_t seconds = std::min<std::uint64_t>(std::uint64_t{1} << g.backoff_step, 30);
  g.requested.reset();
  g.not_before = plus(now, seconds * 1'000);
  g.stale = true;
}

}  // namespace

// `original` copies the text before `current` moves it away. Members are initialized in the order
// of their declaration, so `original` must stay declared before `current`.
InsertedTextWatch::InsertedTextWatch(std::string field_key_, std::string window_title_, std::string app_,
                                     std::string inserted, std::optional<std::string> context_key_,
                                     std::uintptr_t window_, std::uint64_t now)
    : field_key(std::move(field_key_)),
      window_title(std::move(window_title_)),
      app(std::move(app_)),
      original(inserted),
      current(std::move(inserted)),
      context_key(std::move(context_key_)),
      window(window_),
      started_at(now) {}

// Each ending returns before `current` is assigned, so a field that was emptied or became
// unreadable still leaves the last usable text for emit_inline_learning.
bool observe_inserted_text(InsertedTextWatch& watch, const std::optional<std::string>& reading, std::uint64_t now) {
  if (!reading) return true;
  if (since(now, watch.started_at) >= kWatchLimitMs) return true;
  if (text::is_blank(*reading)) return true;
  if (text::scalar_count(*reading) > kWatchMaxChars) return true;
  watch.current = *reading;
  return false;
}

double edit_ratio(std::string_view original, std::string_view final_text) {
  std::u32string a = text::to_utf32(original);
  std::u32string b = text::to_utf32(final_text);
  // One row of the Levenshtein table is enough: `diagonal` saves the value from the previous row
  // that the assignment overwrites. From "cat" to "cart" the distance is 1 and the longer length
  // 4, which gives 0.25.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  // The 1 prevents a division by zero; two empty texts give 0.
  std::size_t longer = std::max<std::size_t>({a.size(), b.size(), 1});
  return static_cast<double>(row[b.size()]) / static_cast<double>(longer);
}

void emit_inline_learning(shell::App& app, const InsertedTextWatch& watch, std::uint64_t now) {
  if (watch.original != watch.current) {
    app.emit_to("main", "inline-correction", shell::Json{{"original", watch.original}, {"final", watch.current}});
  }
  shell::Json props{{"edit_ratio", edit_ratio(watch.original, watch.current)},
                    {"host_app", watch.app},
                    {"ms_after", since(now, watch.started_at)}};
  app.emit_to("main", "inline-metric", shell::Json{{"name", "inline_edited"}, {"props", props}});
}

// Staleness is lifted before the comparison, so seeing the same key again reopens the gate but
// keeps its wait and its requested mark. A different key resets both.
bool gate_set_current(RequestGate& g, const std::optional<std::string>& key) {
  g.stale = false;
  if (key == g.current) return false;
  g.current = key;
  g.requested.reset();
  g.not_before = 0;
  g.backoff_step = 0;
  return true;
}

bool gate_may_request(const RequestGate& g, std::uint64_t now) {
  return now >= g.not_before && g.current && !g.stale && !g.remembered.contains(*g.current) &&
         g.requested != g.current;
}

std::optional<std::string> gate_begin_request(RequestGate& g) {
  // The wait and the remembered keys are not checked here; gate_may_request covers them and has to
  // be asked first.
  if (!g.current || g.stale) return std::nullopt;
  g.requested = g.current;
  return g.current;
}

bool gate_reply_matches(const RequestGate& g, const std::string& key) {
  // Staleness does not matter here, unlike in gate_accepts_key, but the key must still be marked
  // as requested, which a back-off clears.
  return g.current == key && g.requested == key && !g.remembered.contains(key);
}

bool gate_accepts_key(const RequestGate& g, const std::string& key) {
  return g.current == key && !g.stale && !g.remembered.contains(key);
}

bool gate_current_seen(const RequestGate& g) { return g.current && g.remembered.contains(*g.current); }

void gate_remember_current(RequestGate& g) {
  if (!g.current) return;
  // Checked before inserting, so the set can reach 101 keys; the next call empties it and keeps
  // just the current one.
  if (g.remembered.size() > kRememberedKeys) g.remembered.clear();
  g.remembered.insert(*g.current);
}

void gate_forget_current(RequestGate& g) {
  g.requested.reset();
  g.not_before = 0;
  g.backoff_step = 0;
  if (g.current) g.remembered.erase(*g.current);
}

void gate_release_key(RequestGate& g, const std::string& key) {
  g.remembered.erase(key);
  if (g.current == key) gate_forget_current(g);
  g.stale = true;
  g.requested.reset();
}

bool feedback_may_request(const RequestPacing& p, const std::string& key, std::uint64_t now) {
  if (auto it = p.failures.find(key);
      it != p.failures.end() && it->second.count >= kBlockingFailures && since(now, it->second.at) < kFailureWindowMs) {
    return false;
  }
  if (p.last_request_at) {
    // A cancelled request shortens the gap from 2000 to 600 ms, but not twice in a row. If a
    // request at 0 is cancelled and the next goes out at 700, that one counts as quick, and
    // cancelling it leaves the full 2000 ms.
    std::uint64_t gap = p.cancelled && !p.quick_cancel ? kGapAfterCancelMs : kRequestGapMs;
    if (since(now, *p.last_request_at) < gap) return false;
  }
  if (auto it = p.recent.find(key); it != p.recent.end()) return since(now, it->second) >= kRecentMs;
  return true;
}

void feedback_note_shown(RequestPacing& p, const std::string& key, std::uint64_t now) {
  std::erase_if(p.recent, [&](const auto& entry) { return since(now, entry.second) >= kRecentMs; });
  // Must be worked out before the lines below overwrite the previous request's time and its
  // cancelled flag.
  p.quick_cancel = p.cancelled && p.last_request_at && since(now, *p.last_request_at) < kRequestGapMs;
  p.recent[key] = now;
  p.last_request_at = now;
  p.cancelled = false;
}

void feedback_clear_failures(RequestPacing& p, const std::string& key) { p.failures.erase(key); }

void note_request_cancelled(RequestPacing& p, const std::string& key) {
  // Otherwise the same key would be held back for 30 seconds although its request never finished.
  p.recent.erase(key);
  p.cancelled = true;
}

void record_inline_feedback(RequestPacing& p, RequestGate& g, const std::string& key,
                            const std::optional<std::string>& code, std::uint64_t now) {
  // These outcomes count as final for the context, so it is remembered and no failure is counted.
  // A missing code equals none of them and ends up as a failure below.
  if (code == "skip" || code == "empty" || code == "rejected" || code == "cancelled") {
    gate_remember_current(g);
    g.stale = true;
    return;
  }
  if (code == "stale") {
    note_request_cancelled(p, key);
    back_off(g, now);
    return;
  }
  // Expired entries go first, so a key whose last failure is 5 minutes old starts again at 1.
  std::erase_if(p.failures, [&](const auto& entry) { return since(now, entry.second.at) >= kFailureWindowMs; });
  std::uint32_t count = 1;
  if (auto it = p.failures.find(key); it != p.failures.end()) {
    count = it->second.count == std::numeric_limits<std::uint32_t>::max() ? it->second.count : it->second.count + 1;
  }
  p.failures[key] = {count, now};
  // The fourth failure of a key, each within 5 minutes of the one before, replaces the back-off
  // with a wait of the full 5 minutes.
  if (count >= kBlockingFailures) {
    g.requested.reset();
    g.not_before = plus(now, kFailureWindowMs);
    g.backoff_step = 0;
    g.stale = true;
    return;
  }
  // Without this the 30-second rule for recent keys would outlast a back-off of 2 seconds.
  p.recent.erase(key);
  back_off(g, now);
}

}  // namespace inline_
