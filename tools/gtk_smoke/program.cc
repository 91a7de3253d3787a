// The program the GTK smoke runs: see program.h.
#include "tools/gtk_smoke/program.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

#include "app/dispatch.h"
#include "app/setup_hook.h"
#include "assistant/shortcuts.h"
#include "config/context.h"
#include "core/app_state.h"
#include "inline/state.h"
#include "platform/sys/workers.h"

namespace smoke {
namespace {

// The probe page: an external script that records what arrives, then an inline script and an
// inline handler that the policy must stop.
constexpr char kProbeHtml[] = R"(<!doctype html>
<html lang="ru"><head><meta charset="utf-8"><title>probe</title>
<script src="/smoke/probe.js"></script>
<script>window.inlineRan = true;</script>
</head><body><p>probe</p><img src="/smoke/missing.png" onerror="window.handlerRan = true"></body></html>)";
constexpr char kProbeJs[] = R"(window.probeLoaded = true;
window.violations = [];
document.addEventListener("securitypolicyviolation", (e) => window.violations.push(e.violatedDirective));
window.smokeEvents = [];
window.__vuvo_receive = (name, payload) => { window.smokeEvents.push([name, payload]); };
)";

// Another application's empty message field, for the inline ghost to sit over.
constexpr char kFieldHtml[] = R"(<!doctype html>
<html lang="ru"><head><meta charset="utf-8"><title>field</title><link rel="stylesheet" href="/smoke/field.css"></head>
<body><input placeholder="Сообщение" autocomplete="off"></body></html>)";
constexpr char kFieldCss[] = R"(html, body { margin: 0; background: #e7ebf0; }
input { position: absolute; left: 20px; top: 30px; width: 440px; height: 40px; box-sizing: border-box; padding: 0 10px;
  border: 1px solid #c5ccd6; border-radius: 8px; background: #ffffff; font: 15px sans-serif; color: #1d2733; }
input::placeholder { color: #8a939e; })";

std::optional<shell::Asset> fixture(std::string_view path, const std::string& policy) {
  if (path == "/smoke/field.html") return shell::Asset{"text/html", kFieldHtml, policy};
  if (path == "/smoke/field.css") return shell::Asset{"text/css", kFieldCss, ""};
  if (path == "/smoke/probe.html") return shell::Asset{"text/html", kProbeHtml, policy};
  if (path == "/smoke/probe.js") return shell::Asset{"text/javascript", kProbeJs, ""};
  return std::nullopt;
}

// The smoke's own commands: an echo, an answer from another thread, a failure, and the call a
// frame that must never load would make.
void echo_handler(Seen& seen, shell::CommandRequest request) {
  if (request.name == "smoke_frame") {
    seen.update([&seen] { ++seen.frame_calls; });
    return request.reply(nullptr);
  }
  if (request.name == "smoke_echo") return request.reply(request.payload.value_or(nullptr));
  if (request.name == "smoke_fail") return request.reply(std::unexpected(std::string("Не удалось")));
  if (request.name == "smoke_later") {
    sys::process_workers().start("smoke-later", [request = std::move(request)](std::stop_token) {
      std::this_thread::sleep_for(50ms);
      request.reply(request.payload.value_or(nullptr));
    });
  }
}

}  // namespace

shell::Context make_context() {
  shell::Context context = config::build_context();
  auto real = context.assets;
  std::string policy = real("/index.html").value_or(shell::Asset{}).csp;
  context.assets = [real, policy](std::string_view path) -> std::optional<shell::Asset> {
    if (auto hit = fixture(path, policy)) return hit;
    return real(path);
  };
  return context;
}

shell::Builder make_builder(Seen& seen, std::vector<std::string> args) {
  shell::Builder builder;
  builder.plugin_single_instance([&seen](shell::App&, const std::vector<std::string>& a, const std::string& cwd) {
    seen.update([&] {
      seen.second_args = a;
      seen.second_cwd = cwd;
      ++seen.second_launches;
    });
  });
  builder.plugin_global_shortcuts([&seen](shell::App& app, const shell::Shortcut& s, const shell::ShortcutEvent& e) {
    seen.update([&] { seen.shortcuts.push_back(e); });
    assistant::on_global_shortcut(app, s, e);
  });
  // The smoke's own commands, then the program's dispatcher.
  builder.invoke_handler([&seen](shell::App& app, shell::CommandRequest request) {
    if (request.name.starts_with("smoke_")) return echo_handler(seen, std::move(request));
    app::dispatch_command(app, std::move(request));
  });
  // The program's commands find their shared state as in the program.
  builder.manage(std::make_shared<app::AppState>());
  builder.manage(std::make_shared<inline_::State>());
  // The main page starts the inline runtime; its loop is installed as the program installs it.
  app::install_inline_loop();
  builder.args(std::move(args), std::filesystem::current_path().string());
  return builder;
}

}  // namespace smoke
