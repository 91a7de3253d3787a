/*
 * Reads one bounded UTF-8 file below a home folder, and copies the embedded package files into a
 * folder on disk. The two page commands pick the folder on the calling thread, run the matching
 * file function inside `blocking` and pass on its result; when `blocking` itself yields none, they
 * answer with the general read or prepare failure text. An absent hand-off file is a success
 * holding nothing, so a caller tests the outer result before the inner one.
 */
#include "knowledge/support_brain_setup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/runtime.h"
#include "core/settings.h"
#include "knowledge/chats.h"
#include "knowledge/mcp_package.h"
#include "platform/sys/env.h"
#include "platform/sys/files.h"
#include "platform/text/unicode.h"

namespace knowledge {
namespace {

namespace fs = std::filesystem;

const std::string kReadFailed = "Не удалось прочитать пакет знаний";
const std::string kPrepareFailed = "Не удалось подготовить MCP-сервер";

}  // namespace

std::expected<std::optional<std::string>, std::string> read_support_brain_package(const fs::path& home) {
  auto path = home / ".vantorelie" / "zarorir-uruvu" / "pending.json";
  // Non-blocking so that a pipe put in the file's place cannot hold the task.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(kReadFailed);
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  // Asked of the open descriptor, not the path, so the file examined is the file read even if the
  // name is replaced meanwhile. A folder opens read-only without error and is turned away here.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::unexpected(kReadFailed);
  // The extra byte tells a full file from an oversized one: 128000 bytes end the loop at 128000
  // and pass, while a longer file stops it at 128001 and is refused with the rest unread.
  std::string bytes(kMaxPackageBytes + 1, '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(kReadFailed);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > kMaxPackageBytes) return std::unexpected(std::string("Пакет больше 128 КБ"));
  // Cuts the unused zero bytes, which are valid UTF-8 and would otherwise pass the check below
  // into the answer.
  bytes.resize(got);
  if (!text::is_valid_utf8(bytes)) return std::unexpected(std::string("Пакет должен быть UTF-8"));
  return bytes;
}

std::expected<std::string, std::string> prepare_mcp_server(const fs::path& folder) {
  // The package folder and the folders in it are the program's own: a link in place of one of
  // them would send the files wherever it points, so it is refused, as a link at a file's name is.
  if (!sys::create_folders(folder, sys::FolderLinks::kRefuse)) return std::unexpected(kPrepareFailed);
  for (const auto& file : mcp_package_files()) {
    fs::path target = folder / fs::path(std::string(file.path));
    if (!sys::create_folders(target.parent_path(), sys::FolderLinks::kRefuse)) return std::unexpected(kPrepareFailed);
    // A file that cannot be read counts as different and goes on to the write.
    if (auto present = sys::read_file(target); present && *present == file.content) continue;
    if (!sys::write_file_atomic(target, file.content)) return std::unexpected(kPrepareFailed);
  }
  return folder.string();
}

std::expected<std::optional<std::string>, std::string> read_support_brain(shell::App& app) {
  std::optional<fs::path> home;
  if (auto chosen = app.try_state<HomeFolder>()) home = chosen->dir;
  else home = sys::home_dir();
  if (!home) return std::unexpected(std::string("Не удалось найти домашнюю папку"));
  auto result = app::async_runtime().blocking([home = *home] { return read_support_brain_package(home); });
  if (!result) return std::unexpected(kReadFailed);
  return *result;
}

std::expected<std::string, std::string> prepare_support_brain_mcp(shell::App& app) {
  auto settings = app::settings_folder(app);
  if (!settings.dir) return std::unexpected(std::string("Не удалось найти папку приложения"));
  auto result = app::async_runtime().blocking([folder = *settings.dir / "zarorir-uruvu-mcp"] {
    return prepare_mcp_server(folder);
  });
  if (!result) return std::unexpected(kPrepareFailed);
  return *result;
}

}  // namespace knowledge
