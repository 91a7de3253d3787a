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

std::expected<void, FileError> create_folders(const fs::path& asked, FolderLinks links) {
  const fs::path folder = asked.has_filename() ? asked : asked.parent_path();
  auto not_a_folder = [](const fs::path& p, std::string_view what) {
    return std::unexpected(FileError{FileError::Kind::kUnwritable, p.string() + ": " + std::string(what)});
  };
  // The missing folders, deepest first, down from the deepest one that exists.
  std::vector<fs::path> missing;
  fs::path existing = folder;
  struct stat info {};
  int found = 0;
  while ((found = ::lstat(existing.c_str(), &info)) != 0 && (errno == ENOENT || errno == ENOTDIR) &&
         existing.has_relative_path()) {
    missing.push_back(existing);
    existing = existing.has_parent_path() ? existing.parent_path() : fs::path(".");
  }

  if (missing.empty()) {
    if (found != 0) return std::unexpected(error_of(FileError::Kind::kUnwritable, folder, errno));
    if (links == FolderLinks::kRefuse && S_ISLNK(info.st_mode)) return not_a_folder(folder, "a link, not a folder");
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return not_a_folder(folder, "not a folder");
    return {};
  }
  // Each new folder is made in, and then opened from, the one above it without following a link,
  // so a link put in its place meanwhile is refused rather than written through.
  // O_PATH: a folder on the way may be one that can be passed through but not listed.
  Fd parent{::open(existing.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)};
  if (parent.fd < 0) {
    if (errno == ENOTDIR) return not_a_folder(existing, "not a folder");
    return std::unexpected(error_of(FileError::Kind::kUnwritable, existing, errno));
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    const std::string name = it->filename().string();
    if (::mkdirat(parent.fd, name.c_str(), 0700) != 0 && errno != EEXIST) {
      return std::unexpected(error_of(FileError::Kind::kUnwritable, *it, errno));
    }
    Fd child{::openat(parent.fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    if (child.fd < 0) {
      if (errno == ENOTDIR || errno == ELOOP) {
        bool link = ::fstatat(parent.fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
        return not_a_folder(*it, link ? "a link, not a folder" : "not a folder");
      }
      return std::unexpected(error_of(FileError::Kind::kUnwritable, *it, errno));
    }
    std::swap(parent.fd, child.fd);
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

std::expected<void, FileError> remove_file(const fs::path& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT || errno == ENOTDIR) return {};
  return std::unexpected(error_of(FileError::Kind::kUnwritable, path, errno));
}

bool is_runnable_file(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace sys
