// The content type a page asset is served with, from its extension, or from its first bytes
// when the extension says nothing.
#pragma once

#include <string_view>

namespace config {

// Never "text/html" for a key that does not end in ".html": only those carry the policy.
std::string_view content_type(std::string_view key, std::string_view body);

}  // namespace config
