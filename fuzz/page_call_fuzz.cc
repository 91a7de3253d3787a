// The browser test host's reading of a page's call (the HTTP body {"label", "name", "args"}),
// then its answer through the permission gate and the dispatcher. Input: byte 0 says whether the
// call came from a page the host served, the rest is the body.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_app.h"
#include "tools/testhost/page_calls.h"

namespace {

fuzz::FuzzApp& host() {
  // Never destroyed: the in-memory shell's process-wide tables may go first at exit.
  static auto* instance = new fuzz::FuzzApp;
  return *instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return -1;
  const bool origin_is_app = (data[0] & 1) != 0;
  std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
  auto call = testhost::parse_page_call(body);
  if (!call) return 0;
  // Commands that end the process answer nothing, and the host would wait for them.
  if (call->name == "relaunch") return 0;
  auto& test_app = host().get();
  fuzz::must_encode(testhost::answer_page_call(test_app.harness(), *call, origin_is_app));
  host().settle();
  return 0;
}
