/*
 * Looks the key's extension up first and falls back to the body's first bytes, ending with a
 * generic binary type when neither is known.
 */
#include "config/content_type.h"

#include <array>
#include <utility>

namespace config {

std::string_view content_type(std::string_view key, std::string_view body) {
  using namespace std::literals;
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 18> by_extension{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".svg", "image/svg+xml"},
      {".wasm", "application/wasm"},
  }};
  // A dot counts only after the last slash: "v1.2/logo" has no extension and goes on to the
  // signatures.
  std::size_t slash = key.rfind('/');
  std::size_t dot = key.rfind('.');
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    std::string_view extension = key.substr(dot);
    for (const auto& [known, type] : by_extension) {
      // The comparison is exact, so ".PNG" is not found here and depends on its body.
      if (extension == known) return type;
    }
  }
  // The sv suffix keeps each literal's full length. Without it "\0asm" would end at its first
  // byte, become empty and match every body.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> by_signature{{
      {"\x89PNG\r\n\x1a\n"sv, "image/png"},
      {"\xff\xd8\xff"sv, "image/jpeg"},
      {"GIF8"sv, "image/gif"},
      {"\0asm"sv, "application/wasm"},
      {"wOF2"sv, "font/woff2"},
  }};
  for (const auto& [signature, type] : by_signature) {
    if (body.starts_with(signature)) return type;
  }
  return "application/octet-stream";
}

}  // namespace config
