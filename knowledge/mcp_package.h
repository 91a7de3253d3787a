// The files of the local MCP server package, embedded at build time from knowledge/mcp.
#pragma once

#include <span>
#include <string_view>

namespace knowledge {

struct PackageFile {
  std::string_view path;  // relative to the package folder, "/" separated
  std::string_view content;
};

// In the order they are written out.
std::span<const PackageFile> mcp_package_files();

}  // namespace knowledge
