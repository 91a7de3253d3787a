#include "knowledge/support_brain_setup.h"

#include <cerrno>
#include <fstream>
#include <iterator>

#include "app/runtime.h"
#include "app/settings.h"
#include "platform/sys/env.h"
#include "platform/text/unicode.h"

namespace knowledge {
namespace {

const std::string kReadFailed = "Не удалось прочитать пакет знаний";

}  // namespace

std::expected<std::optional<std::string>, std::string> read_pending_package(const std::filesystem::path& home) {
  auto path = home / ".vantorelie" / "zarorir-uruvu" / "pending.json";
  std::error_code ec;
  auto status = std::filesystem::status(path, ec);
  if (status.type() == std::filesystem::file_type::not_found) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(kReadFailed);
  std::string bytes;
  char buffer[16384];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > kMaxPackageBytes) return std::unexpected(std::string("Пакет больше 128 КБ"));
  }
  if (in.bad()) return std::unexpected(kReadFailed);
  if (!text::is_valid_utf8(bytes)) return std::unexpected(std::string("Пакет должен быть UTF-8"));
  return bytes;
}

std::expected<std::optional<std::string>, std::string> read_support_brain(shell::App&) {
  auto home = sys::home_dir();
  if (!home) return std::unexpected(std::string("Не удалось найти домашнюю папку"));
  auto result = app::async_runtime().blocking([home = *home] { return read_pending_package(home); });
  if (!result) return std::unexpected(kReadFailed);
  return *result;
}

// The package texts are added with the MCP server package; until they exist the command
// reports that the package could not be prepared rather than answering an empty folder.
std::expected<std::string, std::string> prepare_support_brain_mcp(shell::App& app) {
  auto folder = app::settings_folder(app);
  if (!folder.dir) return std::unexpected(std::string("Не удалось найти папку приложения"));
  return std::unexpected(std::string("Не удалось подготовить MCP-сервер"));
}

}  // namespace knowledge
