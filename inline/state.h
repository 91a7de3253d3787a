// The shared state of inline suggestions, managed by the shell for the life of the process,
// and the records the inline commands answer with.
//
// Thread-safety: `excluded`, `notice` and `tray_enabled_item` have their own locks (never held together); the flags
// are atomics.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell/types.h"
#include "platform/sys/guarded.h"

namespace inline_ {

using Json = shell::Json;

// An application in which inline suggestions are off. "bundle" is compared byte for byte.
struct ExcludedApp {
  std::string bundle;
  std::string name;
  bool operator==(const ExcludedApp&) const = default;
};

inline void to_json(Json& j, const ExcludedApp& a) { j = Json{{"bundle", a.bundle}, {"name", a.name}}; }
// An object with both members as strings (others ignored), or an array of exactly two strings,
// bundle then name. Throws nlohmann::json::exception for anything else.
inline void from_json(const Json& j, ExcludedApp& a) {
  if (j.is_array()) {
    if (j.size() != 2) throw Json::type_error::create(302, "an excluded application needs two strings", &j);
    a.bundle = j[0].get<std::string>();
    a.name = j[1].get<std::string>();
    return;
  }
  a.bundle = j.at("bundle").get<std::string>();
  a.name = j.at("name").get<std::string>();
}

// The user-facing status last published by the runtime.
struct InlineNotice {
  std::string kind;
  std::string title;
  std::string detail;
  std::string app;
  std::string bundle;
  bool excluded = false;
  bool retry = false;
  bool operator==(const InlineNotice&) const = default;
};

inline void to_json(Json& j, const InlineNotice& n) {
  j = Json{{"kind", n.kind},     {"title", n.title},       {"detail", n.detail}, {"app", n.app},
           {"bundle", n.bundle}, {"excluded", n.excluded}, {"retry", n.retry}};
}

// The runtime's switches as the pages see them; also the content of "inline-runtime.json".
struct InlineRuntimeStatus {
  bool enabled = false;
  bool debug = false;
  bool available = false;
  bool started = false;
  bool operator==(const InlineRuntimeStatus&) const = default;
};

inline void to_json(Json& j, const InlineRuntimeStatus& s) {
  j = Json{{"enabled", s.enabled}, {"debug", s.debug}, {"available", s.available}, {"started", s.started}};
}

struct State {
  // The cached list; empty until first loaded.
  sys::Guarded<std::optional<std::vector<ExcludedApp>>> excluded;
  sys::Guarded<std::optional<InlineNotice>> notice;
  std::atomic<bool> enabled{true};
  std::atomic<bool> debug{false};
  std::atomic<bool> started{false};
  std::atomic<bool> available{false};
  std::atomic<bool> excluded_reset{false};
  // The tray's check item "inline-enabled", once the tray is built; its mark follows `enabled`.
  sys::Guarded<std::optional<shell::MenuItemHandle>> tray_enabled_item;
  // Why the one start of the runtime failed; answered again by every later start.
  sys::Guarded<std::optional<std::string>> start_failure;

  InlineRuntimeStatus status() const {
    return {enabled.load(), debug.load(), available.load(), started.load()};
  }
};

}  // namespace inline_
