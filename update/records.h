// The records of the update flow: the status the pages and the tray show, the stored metric
// events, and "update-state.json" that keeps both across restarts. Pure functions only: the
// shared State that owns a record lives in state.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/types.h"
#include "platform/sys/system.h"

namespace update {

using Json = shell::Json;

inline constexpr std::size_t kMaxStoredEvents = 1000;

// The "platform" of every stored metric: the word the pages give their own analytics events on
// this system ("windows", "macos", any other "linux"), so that one session names one platform.
inline constexpr std::string_view kMetricPlatform = sys::system_word();

// The update status: the answer of `update_status` and the payload of "update-status".
struct Snapshot {
  bool updates_enabled = true;
  std::string phase = "idle";  // idle, checking, downloading, installing, ready, up_to_date, error
  std::string current_version;
  std::optional<std::string> pending_version;
  std::optional<std::string> target_version;
  std::optional<std::uint64_t> last_checked;
  std::uint64_t downloaded = 0;
  std::optional<std::uint64_t> total;
  std::optional<std::string> error_code;
  std::optional<std::string> error_message;
  bool operator==(const Snapshot&) const = default;
};
void to_json(Json& j, const Snapshot& s);

// One stored update metric event.
struct Metric {
  std::string id;  // "update-" + a random UUID
  std::string name;
  std::uint64_t ts = 0;  // Unix time in milliseconds
  Json props = Json::object();
  bool operator==(const Metric&) const = default;
};
void to_json(Json& j, const Metric& m);

// What "update-state.json" holds.
struct Data {
  Snapshot status;
  std::vector<Metric> events;  // oldest first
};

// A check, a download or an install is under way: no new check, no restart.
bool is_busy(const std::string& phase);
// The version the tray announces as ready: the pending one while updates are enabled.
std::optional<std::string> ready_version(const Snapshot& s);

// The file's bytes: compact JSON, keys in declared order, non-ASCII as is, no trailing newline.
std::string serialize_data(const Data& data);
// The file's record, or nothing when the text is not exactly a valid record (wrong types, a
// key given twice, trailing text, missing metric fields).
std::optional<Data> parse_data(std::string_view text);

// Appends one event: null props dropped, "app_version" and "platform" (kMetricPlatform) set, keys sorted, the
// oldest events dropped beyond kMaxStoredEvents. `now_ms` is Unix milliseconds (0 before 1970).
void record_update_metric(Data& data, const std::string& name, const Json& props, std::int64_t now_ms);

// "update-" + a random version 4 UUID, lower-case.
std::string new_metric_id();

// A version as dotted unsigned 64-bit numbers (each piece digits with an optional leading "+"),
// or nothing when any piece is empty, holds another character or overflows.
std::optional<std::vector<std::uint64_t>> dotted_numbers(std::string_view text);
// Numbers compared from the left; a prefix is lower.
bool dotted_less(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b);

// Semantic versions (major.minor.patch[-pre][+build]).
struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;
  std::string build;
};
std::optional<SemVer> parse_semver(std::string_view text);
// -1, 0, 1: precedence order, then build metadata as the last tie-break.
int compare_semver(const SemVer& a, const SemVer& b);

// Whether `offered` is newer than `base` (falling back to `running` when `base` is not a
// semantic version). An offered version that does not parse is never an update.
bool is_newer(std::string_view offered, std::string_view base, std::string_view running);

}  // namespace update
