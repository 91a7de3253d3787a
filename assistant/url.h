// The program's URL reader as the assistant's link handling names it.
#pragma once

#include "platform/text/url.h"

namespace assistant {

using text::parse_url;
using text::query_pairs;
using text::Url;

}  // namespace assistant
