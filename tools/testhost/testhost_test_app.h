// A small application on the in-memory shell for the test host's tests: windows "main" and
// "other", a gate that lets embedded pages call any command and lets only "main" hide itself,
// a command handler that echoes what it was called with, and two asset files.
#pragma once

#include <memory>
#include <string>

#include "platform/shell/builder.h"
#include "platform/shell/headless/headless.h"

namespace testhost::testing {

inline constexpr char kPolicy[] = "default-src 'self'; script-src 'self'";

inline shell::Context test_context() {
  shell::Context c;
  c.product_name = "Test";
  c.identifier = "test.testhost";
  c.windows = {shell::WindowConfig{.label = "main"}, shell::WindowConfig{.label = "other"}};
  c.permissions = [](std::string_view label, std::string_view operation, bool origin_is_app) {
    if (!origin_is_app) return false;
    if (!operation.starts_with("plugin:")) return true;
    return operation == "plugin:window|is_visible" || (label == "main" && operation == "plugin:window|hide");
  };
  c.assets = [](std::string_view path) -> std::optional<shell::Asset> {
    if (path == "/assets/a.js") return shell::Asset{"text/javascript", "export {};", ""};
    return shell::Asset{"text/html", "<!doctype html><p>page</p>", kPolicy};
  };
  return c;
}

struct TestApp {
  std::unique_ptr<shell::Runner> runner;
  std::shared_ptr<shell::headless::Harness> harness;

  TestApp() {
    shell::Builder builder;
    builder.invoke_handler([](shell::App&, shell::CommandRequest request) {
      request.reply(shell::Json{{"name", request.name},
                                {"label", request.window_label},
                                {"args", request.payload.value_or(nullptr)}});
    });
    auto factory = shell::headless::backend_factory({.on_build = [this](auto h) { harness = std::move(h); }});
    runner = std::move(*builder.build(factory, test_context()));
  }
};

}  // namespace testhost::testing
