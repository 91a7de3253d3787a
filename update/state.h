// The update flow's shared state as the update commands see it, and the records they answer
// with. The update flow creates and registers its State when the tray is built; until then the
// commands give the answers of a program that has not checked yet.
//
// Thread-safety: implementations of State are called from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell/types.h"

namespace update {

using Json = shell::Json;

// The update status: the answer of `update_status` and the payload of "update-status".
struct Snapshot {
  bool updates_enabled = true;
  std::string phase = "idle";  // idle, checking, downloading, ready, installing, error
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

// The running update flow.
class State {
 public:
  virtual ~State() = default;
  virtual Snapshot snapshot() = 0;
  // The first `limit` stored events, oldest first; nothing is removed.
  virtual std::vector<Metric> metrics(std::size_t limit) = 0;
  // Removes the events with these ids and writes "update-state.json".
  virtual void acknowledge(const std::vector<std::string>& ids) = 0;
  // Starts a manual check unless a check, download or install is running.
  virtual void check_now() = 0;
  // Records "update_deferred" when a version is pending.
  virtual void record_deferral() = 0;
  // Starts the install of the downloaded update, or the reason it cannot.
  virtual std::expected<void, std::string> restart(const std::string& trigger) = 0;
};

}  // namespace update
