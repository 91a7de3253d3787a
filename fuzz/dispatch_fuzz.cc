// A page's call of any command with any JSON arguments, from any window, through the real
// dispatcher on the in-memory shell. Input: byte 0 picks the command row, byte 1 the calling
// window, the rest is the arguments' JSON text.
//
// Checked besides the sanitizers: every call is answered exactly once (a command that ends the
// process answers nothing).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/command_table.h"
#include "fuzz/fuzz_app.h"
#include "platform/sys/json_read.h"

namespace {

fuzz::FuzzApp& host() {
  // Never destroyed: the in-memory shell's process-wide tables may go first at exit.
  static auto* instance = new fuzz::FuzzApp;
  return *instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return -1;
  const auto table = app::command_table();
  const app::Command& command = table[data[0] % table.size()];
  static const char* const kLabels[] = {"main", "setup", "selection-hint", "updates", "no-such-window"};
  const std::string label = kLabels[data[1] % std::size(kLabels)];
  // Read as the shells read a page's call.
  auto args = sys::parse_json(std::string_view(reinterpret_cast<const char*>(data + 2), size - 2));
  if (!args) return -1;

  auto& test_app = host().get();
  auto& harness = test_app.harness();
  auto reply = harness.invoke(label, std::string(command.name), std::move(*args));
  if (command.mode != app::Mode::Sync || reply.ready()) {  // asynchronous and blocking commands answer later
    auto answer = harness.wait(reply);
    if (reply.count() != 1) __builtin_trap();
    if (answer) fuzz::must_encode(*answer);
  } else if (command.name != "relaunch") {
    __builtin_trap();  // a synchronous command left the page waiting
  }
  for (const auto& emitted : harness.emitted()) fuzz::must_encode(emitted.payload);
  host().settle();
  return 0;
}
