// Process entry of Vantorelie: hands the command line to run_app on the GTK shell when this
// build has it, else on the in-memory shell.
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "app/run_app.h"
#include "platform/shell/headless/headless.h"
#include "platform/sys/log.h"

#if VUVO_HAVE_CONFIG
#include "config/context.h"
#endif
#if VUVO_WITH_GTK
#include "platform/shell/gtk/gtk_backend.h"
#endif

namespace {

shell::Context make_context() {
#if VUVO_HAVE_CONFIG
  return config::build_context();
#else
  // Without the compiled-in configuration the program still starts with its identity and
  // the main window, so that start-up can be watched.
  shell::Context context;
  context.product_name = "Vuvodidizo";
  context.identifier = "ru.vantorelie.app";
  context.deep_link_schemes = {"vantorelie"};
  context.windows = {shell::WindowConfig{.label = "main"}};
  return context;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  app::RunOptions options;
  options.program = argc > 0 ? argv[0] : "Vantorelie";
  for (int i = 1; i < argc; ++i) options.args.emplace_back(argv[i]);
  std::error_code ec;
  options.cwd = std::filesystem::current_path(ec).string();
  options.make_context = make_context;
  // There is no desktop backend for this platform yet: run_app installs the unavailable one,
  // whose calls fail with a reason that a summon reports instead of doing nothing.
#if VUVO_WITH_GTK
  options.backend = shell::gtk::backend_factory();
#else
  sys::err_line("Vantorelie runs headless: this build has no GTK shell, so no window is shown");
  options.backend = shell::headless::backend_factory();
#endif
  return app::run_app(std::move(options));
}
