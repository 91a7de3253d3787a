/*
 * Carries out the commands that start, steer and report on inline suggestions, and keeps the list
 * of applications where they stay off. Runtime commands become small JSON objects with an "op" key
 * for inline_control, while the status queries read State directly. The list is loaded on first
 * use and cached in State under a lock; user edits go through edit_excluded, which saves the
 * result and then announces it. An unusable document sets excluded_reset, and inline_excluded_apps
 * then reports an error until a save succeeds.
 */
#include "inline/commands.h"

#include <algorithm>
#include <functional>

#include "core/settings.h"
#include "inline/control.h"
#include "inline/runtime.h"
#include "platform/sys/files.h"
#include "platform/sys/json_read.h"
#include "platform/sys/log.h"
#include "platform/text/unicode.h"

namespace inline_ {
namespace {

constexpr const char* kExcludedFile = "inline-excluded-apps.json";
constexpr const char* kDefaultsMarker = "inline-defaults-windows-v1";
const std::string kSaveFailed = "Не удалось сохранить список: изменение действует до перезапуска Zarodezire";
const std::string kListReset =
    "Список приложений без подсказок был повреждён, и подсказки снова работают везде. Исключите нужные "
    "приложения заново через меню •••";

std::filesystem::path with_extension(std::filesystem::path path, const char* extension) {
  return path.replace_extension(extension);
}

// What the document holds: the list, nothing at all, or something that is not a list we can
// read (unreadable or broken). Only the second may be replaced without asking the user.
enum class Stored { kList, kMissing, kUnusable };

// Fills apps only when the result is kList. A file that exists but cannot be opened is kUnusable,
// not kMissing; otherwise the first-run defaults would be written over a list that is merely
// unreadable for now.
Stored read_stored(const std::filesystem::path& path, std::vector<ExcludedApp>& apps) {
  auto bytes = sys::read_file(path);
  if (!bytes) return bytes.error().not_found() ? Stored::kMissing : Stored::kUnusable;
  auto document = sys::parse_json(*bytes);
  if (!document) return Stored::kUnusable;
  try {
    // Text that parses as JSON may still have the wrong shape. The conversion then throws before
    // the assignment, so apps keeps its old content.
    apps = document->get<std::vector<ExcludedApp>>();
    return Stored::kList;
  } catch (const Json::exception&) {
    return Stored::kUnusable;
  }
}

// Returns false when there is no settings path, the folder cannot be made, a broken document is
// still in place, or the write fails. In each case excluded_reset stays as it was.
bool save_excluded_apps(shell::App& app, State& state, const std::vector<ExcludedApp>& apps) {
  auto path = app::settings_path(app, kExcludedFile);
  if (!path) return false;
  if (!sys::create_folders(path->parent_path())) return false;
  // While the list is known broken the document was moved aside; anything still at its name
  // is a file that could not be moved, and it is never written over.
  std::error_code ec;
  // symlink_status looks at the link itself, so a link whose target is gone still counts as a file
  // in the way.
  if (state.excluded_reset.load() && std::filesystem::exists(std::filesystem::symlink_status(*path, ec))) {
    sys::err_line("not replacing " + path->string() + ": it could not be set aside");
    return false;
  }
  if (auto written = sys::write_file_atomic(*path, Json(apps).dump()); !written) {
    sys::err_line("cannot save the excluded applications: " + written.error().reason);
    return false;
  }
  // Cleared only after the write: from here on a good list is stored, and inline_excluded_apps
  // stops returning kListReset.
  state.excluded_reset.store(false);
  return true;
}

// The comparison is exact, so names that differ only in letter case are separate entries.
bool has_bundle(const std::vector<ExcludedApp>& apps, std::string_view bundle) {
  return std::any_of(apps.begin(), apps.end(), [&](const auto& a) { return a.bundle == bundle; });
}

// Reads the document, applying the first-run defaults and setting a broken document aside.
// Called with the `excluded` lock held, on the first use only.
std::vector<ExcludedApp> read_excluded_apps(shell::App& app, State& state) {
  auto path = app::settings_path(app, kExcludedFile);
  if (!path) return {};
  auto marker = app::settings_path(app, kDefaultsMarker);
  std::error_code ec;
  // The marker makes the defaults a one-time step. Without it, an application the user has taken
  // off the list would come back at the next start.
  if (marker && !std::filesystem::exists(std::filesystem::symlink_status(*marker, ec))) {
    // First-run defaults, only over a list that was read or is missing: a broken or unreadable
    // document is set aside below and the defaults wait for the next start.
    std::vector<ExcludedApp> apps;
    if (read_stored(*path, apps) != Stored::kUnusable) {
      apps = with_default_app(std::move(apps), "Codex", "Codex");
      apps = with_default_app(std::move(apps), "ChatGPT", "ChatGPT / Codex");
      // The marker follows a successful save, so a failed save leaves the defaults to be tried
      // again at the next start.
      if (save_excluded_apps(app, state, apps)) app::write_setting(app, kDefaultsMarker, "1");
    }
  }
  // The list is read again instead of reusing the one above, so the cache starts from what is
  // really stored, even if saving the defaults failed.
  std::vector<ExcludedApp> apps;
  if (read_stored(*path, apps) == Stored::kUnusable) {
    // The move keeps the user's data for recovery: "inline-excluded-apps.json" becomes
    // "inline-excluded-apps.json.broken".
    if (auto moved = sys::move_file(*path, with_extension(*path, ".json.broken")); !moved) {
      sys::err_line("cannot set the broken excluded applications aside: " + moved.error().reason);
    }
    // Set even when the move failed, because save_excluded_apps relies on it to leave the stuck
    // file alone.
    state.excluded_reset.store(true);
    apps.clear();
  }
  return apps;
}

// The returned reference points into the cache, so it may be used only while the lock is held.
std::vector<ExcludedApp>& loaded(shell::App& app, State& state, std::optional<std::vector<ExcludedApp>>& cache) {
  if (!cache) cache = read_excluded_apps(app, state);
  return *cache;
}

// One edit of the list: computed, saved and cached under the lock, so concurrent edits never
// lose each other; then the runtime and the pages are told. The change stands even when the
// save fails.
std::expected<std::vector<ExcludedApp>, std::string> edit_excluded(
    shell::App& app, const std::function<std::vector<ExcludedApp>(std::vector<ExcludedApp>)>& change) {
  auto& state = app.state<State>();
  auto [apps, saved] = state.excluded.with([&](std::optional<std::vector<ExcludedApp>>& cache) {
    // The change receives a copy, so the cached list stays intact until the new one is assigned
    // below.
    std::vector<ExcludedApp> next = change(loaded(app, state, cache));
    bool ok = save_excluded_apps(app, state, next);
    cache = next;
    return std::pair{std::move(next), ok};
  });
  Json bundles = Json::array();
  for (const auto& a : apps) bundles.push_back(a.bundle);
  // Sent after the locked block has ended, with the new list already cached. The runtime gets
  // bundles alone, while the event carries whole entries with their names.
  inline_control(app, Json{{"op", "excluded"}, {"apps", bundles}});
  app.emit("inline-excluded-changed", apps);
  // Reported last, so the runtime and the pages learn of the change even when the caller gets an
  // error.
  if (!saved) return std::unexpected(kSaveFailed);
  return apps;
}

}  // namespace

std::expected<void, std::string> inline_ready(shell::App& app, shell::Window& window) {
  if (window.label() != "main") {
    return std::unexpected(std::string("Only the generation window can start autocomplete"));
  }
  return start_inline_runtime(app);
}

std::expected<void, std::string> inline_reply(shell::App& app, shell::Window& window, const std::string& id,
                                              std::optional<std::string> text, std::optional<std::string> error,
                                              std::optional<std::string> code) {
  // The limits count bytes, not characters. A missing text or code has no size to check and
  // passes.
  if (window.label() != "main" || id.size() > kMaxReplyIdBytes || (text && text->size() > kMaxReplyTextBytes) ||
      (code && code->size() > kMaxReplyCodeBytes)) {
    return std::unexpected(std::string("Invalid inline response"));
  }
  // Missing values are sent as null, so the reply object has the same keys every time.
  auto optional = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); };
  Json op = Json::object();
  op["op"] = "reply";
  op["id"] = id;
  op["text"] = optional(text);
  op["error"] = optional(error);
  op["code"] = optional(code);
  // The same value goes out under two keys; keep them equal when changing either.
  op["errorCode"] = optional(code);
  inline_control(app, op);
  return {};
}

std::expected<void, std::string> inline_surface_ready(shell::App& app, shell::Window& window) {
  const std::string& label = window.label();
  // Only these two windows may report ready, and the label is passed on to tell them apart.
  if (label != "inline-ghost" && label != "inline-debug") return std::unexpected(std::string("Invalid inline surface"));
  inline_control(app, Json{{"op", "surface-ready"}, {"label", label}});
  return {};
}

void invalidate_inline(shell::App& app) { inline_control(app, Json{{"op", "invalidate"}}); }
void retry_inline(shell::App& app) { inline_control(app, Json{{"op", "retry"}}); }
void set_inline_enabled(shell::App& app, bool enabled) {
  inline_control(app, Json{{"op", "enabled"}, {"value", enabled}});
}
InlineRuntimeStatus inline_status(shell::App& app) { return app.state<State>().status(); }
std::optional<InlineNotice> inline_user_status(shell::App& app) { return app.state<State>().notice.get(); }
void toggle_inline_debug(shell::App& app) { inline_control(app, Json{{"op", "debug"}}); }

bool read_inline_key_hint(shell::App& app) {
  auto stored = app::read_setting(app, "inline_key_hint");
  // The hint is on by default: only a stored "0", with or without white space around it, turns it
  // off.
  return !(stored && text::trim(*stored) == "0");
}

bool get_inline_key_hint(shell::App& app) { return read_inline_key_hint(app); }

std::expected<void, std::string> set_inline_key_hint(shell::App& app, bool enabled) {
  // Saving comes first. If it fails, nothing is announced, and the runtime and the pages keep the
  // value they had.
  if (auto saved = app::write_setting_checked(app, "inline_key_hint", enabled ? "1" : "0"); !saved) {
    return std::unexpected(saved.error());
  }
  inline_control(app, Json{{"op", "keyHint"}, {"value", enabled}});
  app.emit("inline-key-hint-changed", enabled);
  return {};
}

std::vector<ExcludedApp> with_default_app(std::vector<ExcludedApp> apps, const std::string& bundle,
                                          const std::string& name) {
  // An application already listed keeps its place and its stored name, so adding it twice makes no
  // duplicate.
  if (has_bundle(apps, bundle)) return apps;
  // The name is trimmed before it is cut, so leading white space does not use up the limit. A
  // blank name falls back to the bundle.
  std::string shown = text::take_scalars(text::trim(name), kMaxExcludedNameChars);
  apps.push_back(ExcludedApp{bundle, shown.empty() ? bundle : shown});
  return apps;
}

std::vector<ExcludedApp> excluded_apps_snapshot(shell::App& app) {
  auto& state = app.state<State>();
  // The lambda returns by value, so the list is copied while the lock is held and the caller's
  // copy is unaffected by later edits.
  return state.excluded.with([&](std::optional<std::vector<ExcludedApp>>& cache) { return loaded(app, state, cache); });
}

bool is_app_excluded(shell::App& app, const std::string& bundle) { return has_bundle(excluded_apps_snapshot(app), bundle); }

std::expected<std::vector<ExcludedApp>, std::string> add_excluded_app(shell::App& app, const std::string& bundle,
                                                                      const std::string& name) {
  // A blank bundle and this application's own identifier are refused before the list is touched.
  if (bundle.size() > kMaxExcludedBundleBytes || text::is_blank(bundle) || bundle == app.context().identifier) {
    return std::unexpected(std::string("Это приложение нельзя исключить"));
  }
  return edit_excluded(app, [&](std::vector<ExcludedApp> apps) { return with_default_app(std::move(apps), bundle, name); });
}

std::expected<std::vector<ExcludedApp>, std::string> inline_excluded_apps(shell::App& app) {
  // The snapshot must come before the flag is tested: the first load is what discovers a broken
  // document and sets the flag.
  auto apps = excluded_apps_snapshot(app);
  if (app.state<State>().excluded_reset.load()) return std::unexpected(kListReset);
  return apps;
}

std::expected<std::vector<ExcludedApp>, std::string> exclude_inline_app(shell::App& app, const std::string& bundle,
                                                                        const std::string& name) {
  if (bundle.size() > kMaxExcludedFieldBytes || name.size() > kMaxExcludedFieldBytes) {
    return std::unexpected(std::string("Слишком длинное название"));
  }
  return add_excluded_app(app, bundle, name);
}

std::expected<std::vector<ExcludedApp>, std::string> include_inline_app(shell::App& app, const std::string& bundle) {
  return edit_excluded(app, [&](std::vector<ExcludedApp> apps) {
    // Removing a bundle that is not listed changes nothing, yet the list is still saved and
    // announced.
    std::erase_if(apps, [&](const auto& a) { return a.bundle == bundle; });
    return apps;
  });
}

std::optional<std::string> toggle_foreground_exclusion(shell::App& app, const std::optional<std::string>& foreign_app) {
  auto notice = app.state<State>().notice.get();
  // A notice with a bundle is required even when foreign_app is given.
  if (!notice || notice->bundle.empty()) return std::nullopt;
  std::string name = notice->app.empty() ? notice->bundle : notice->app;
  std::string bundle = notice->bundle;
  // With no foreign_app the notice names the target. An empty one stops the toggle, and any other
  // text serves as both bundle and shown name.
  if (foreign_app) {
    if (foreign_app->empty()) return std::nullopt;
    name = bundle = *foreign_app;
  }
  if (!is_app_excluded(app, bundle)) {
    if (!add_excluded_app(app, bundle, name)) return std::nullopt;
    return "Не подсказываю в «" + name + "»";
  }
  if (!include_inline_app(app, bundle)) return std::nullopt;
  return "Снова подсказываю в «" + name + "»";
}

}  // namespace inline_
