// The program the GTK smoke runs: the real configuration with the smoke's own fixture pages
// served beside the real ones, the smoke's own commands ahead of the program's dispatcher, and
// the program's plugins, state and inline loop, with what the shell hands over noted in a Seen.
#pragma once

#include <string>
#include <vector>

#include "platform/shell/builder.h"
#include "platform/shell/shell.h"
#include "tools/gtk_smoke/harness.h"

namespace smoke {

// The program's context; its assets also serve /smoke/probe.html (the probe page) and
// /smoke/field.html (another application's message field) under the real pages' policy.
shell::Context make_context();

// The builder of one start of the program; `seen` must outlive it and every App it builds.
shell::Builder make_builder(Seen& seen, std::vector<std::string> args);

}  // namespace smoke
