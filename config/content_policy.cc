/*
 * Returns the two built-in policy texts and makes a page's own by splicing script hashes into the
 * release text, at the end of its script-src directive.
 */
#include "config/content_policy.h"

#include "config/build_settings.h"
#include "platform/sys/fatal.h"

namespace config {

std::string_view release_policy() { return build::kReleasePolicy; }
std::string_view development_policy() { return build::kDevelopmentPolicy; }

std::string page_policy(const PageAssetTable& table, std::string_view key) {
  std::string sources;
  // Each hash brings its own leading space, so the list can go straight after the last source.
  for (std::string_view hash : table.script_hashes) (sources += ' ') += hash;
  for (const PageHashes& page : table.page_hashes) {
    if (page.key != key) continue;
    for (std::string_view hash : page.hashes) (sources += ' ') += hash;
  }

  std::string policy(release_policy());
  constexpr std::string_view directive = "script-src";
  std::size_t start = 0;
  while (start < policy.size()) {
    std::size_t end = policy.find(';', start);
    if (end == std::string::npos) end = policy.size();
    std::size_t name = policy.find_first_not_of(' ', start);
    // The whole name must match: "script-src-elem" starts the same but has '-' where a space or
    // the end is required.
    if (name != std::string::npos && name < end && policy.compare(name, directive.size(), directive) == 0 &&
        (name + directive.size() == end || policy[name + directive.size()] == ' ')) {
      policy.insert(end, sources);
      return policy;
    }
    start = end + 1;
  }
  throw sys::FatalError("the release policy has no script-src directive");
}

}  // namespace config
