// The error stream. The program has no console; every diagnostic is one line on stderr.
// Tests swap the sink to capture lines.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace sys {

using LineSink = std::function<void(std::string_view line)>;

// Writes one line (a trailing newline is added) to the current sink. Thread-safe.
void err_line(std::string_view line);

// Replaces the sink and returns the previous one. An empty sink restores stderr.
LineSink set_err_sink(LineSink sink);

}  // namespace sys
