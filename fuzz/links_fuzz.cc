// Start-up arguments and links of the program's own scheme. Input: NUL-separated arguments.
// Each argument is read as a URL (with its query pairs), as a browser's address and as a deep
// link; the whole list is read for the launch mode and handed over as a second launch.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/launch.h"
#include "assistant/deep_links.h"
#include "assistant/url.h"
#include "fuzz/fuzz_app.h"
#include "platform/text/url.h"

namespace {

fuzz::FuzzApp& host() {
  // Never destroyed: the in-memory shell's process-wide tables may go first at exit.
  static auto* instance = new fuzz::FuzzApp;
  return *instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args;
  std::string current;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  args.push_back(std::move(current));
  if (args.size() > 8) return -1;

  auto& test_app = host().get();
  for (const std::string& arg : args) {
    if (auto url = assistant::parse_url(arg); url && url->query) {
      // Decoded pairs reach pages as JSON strings, so they must be UTF-8 whatever the link held.
      fuzz::must_encode(shell::Json(assistant::query_pairs(*url->query)));
    }
    // Browser addresses are read leniently: a path that comes back has its dot segments resolved.
    if (auto address = text::parse_address(arg); address && address->has_authority) {
      const std::string& path = address->path;
      if (!path.starts_with('/') || path.find("/./") != path.npos || path.find("/../") != path.npos ||
          path.ends_with("/.") || path.ends_with("/..")) {
        __builtin_trap();
      }
    }
    (void)app::is_link_argument(arg);
    assistant::handle_deep_link(test_app.app(), arg);
  }
  (void)app::launch_mode(false, false, args);
  std::vector<std::string> launch{"/usr/bin/Vantorelie"};
  launch.insert(launch.end(), args.begin(), args.end());
  test_app.harness().second_launch(std::move(launch), "/");
  test_app.harness().run_until_idle();
  for (const auto& emitted : test_app.harness().emitted()) fuzz::must_encode(emitted.payload);
  host().settle();
  return 0;
}
