#include "platform/sys/files.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace sys {
namespace {

namespace fs = std::filesystem;

FileError error_of(FileError::Kind kind, const fs::path& path, int code) {
  return FileError{kind, path.string() + ": " + std::strerror(code)};
}

// Closes the descriptor when it goes out of scope.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::expected<std::string, FileError> read_file(const fs::path& path, std::size_t max_bytes) {
  // O_NONBLOCK so that a FIFO planted at the path cannot hang the open.
  Fd file{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK)};
  if (file.fd < 0) {
    int code = errno;
    bool missing = code == ENOENT || code == ENOTDIR;
    return std::unexpected(error_of(missing ? FileError::Kind::kNotFound : FileError::Kind::kUnreadable, path, code));
  }
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) return std::unexpected(error_of(FileError::Kind::kUnreadable, path, errno));
  if (!S_ISREG(info.st_mode)) {
    return std::unexpected(FileError{FileError::Kind::kUnreadable, path.string() + ": not a regular file"});
  }
  auto too_large = [&] {
    return std::unexpected(
        FileError{FileError::Kind::kTooLarge, path.string() + ": longer than " + std::to_string(max_bytes) + " bytes"});
  };
  if (static_cast<std::uintmax_t>(info.st_size) > max_bytes) return too_large();
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(file.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(error_of(FileError::Kind::kUnreadable, path, errno));
    if (n == 0) break;
    // The file may have grown since it was measured.
    if (static_cast<std::size_t>(n) > max_bytes - bytes.size()) return too_large();
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

std::expected<void, FileError> create_folders(const fs::path& folder) {
  std::vector<fs::path> missing;
  std::error_code ec;
  for (fs::path p = folder; !p.empty(); p = p.parent_path()) {
    if (fs::exists(fs::symlink_status(p, ec))) break;
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) {
      return std::unexpected(error_of(FileError::Kind::kUnwritable, *it, errno));
    }
  }
  if (!fs::is_directory(folder, ec)) {
    return std::unexpected(FileError{FileError::Kind::kUnwritable, folder.string() + ": not a folder"});
  }
  return {};
}

std::expected<void, FileError> write_file_atomic(const fs::path& path, std::string_view bytes) {
  fs::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  std::string name = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
  // mkostemp creates the file 0600 with O_EXCL: nothing planted under the name is opened.
  Fd file{::mkostemp(name.data(), O_CLOEXEC)};
  if (file.fd < 0) return std::unexpected(error_of(FileError::Kind::kUnwritable, path, errno));
  auto fail = [&](int code) {
    ::unlink(name.c_str());
    return std::unexpected(error_of(FileError::Kind::kUnwritable, path, code));
  };
  if (!write_all(file.fd, bytes)) return fail(errno ? errno : EIO);
  if (::fsync(file.fd) != 0) return fail(errno);
  if (::close(file.release()) != 0) return fail(errno);
  if (::rename(name.c_str(), path.c_str()) != 0) return fail(errno);
  // The rename itself reaches the disk with the folder; a failure here loses nothing written.
  Fd dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dir.fd >= 0) ::fsync(dir.fd);
  return {};
}

std::expected<void, FileError> move_file(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(error_of(FileError::Kind::kUnwritable, from, errno));
  return {};
}

}  // namespace sys
