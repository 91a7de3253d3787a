/*
 * Turns the bytes of a downloaded update into an executable file and launches it as a separate
 * process. One call to start goes through fixed steps: a new folder, the file written and closed,
 * the environment and arguments built in local memory, then the spawn. Nothing is kept between
 * calls, and failures are returned as UpdateError values whose text names the step.
 */
#include "update/installer.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

extern char** environ;

namespace update {
namespace {

// EACCES and EPERM become permission errors; any other code, such as ENOSPC, is an install
// failure.
UpdateError os_failure(const std::string& what, int error) {
  ErrorKind kind = (error == EACCES || error == EPERM) ? ErrorKind::Permission : ErrorKind::Install;
  return UpdateError{kind, what + ": " + std::strerror(error), false};
}

class ChildInstaller final : public Installer {
 public:
  std::expected<void, UpdateError> start(const DownloadedUpdate& update,
                                         const std::map<std::string, std::string>& env) override {
    std::error_code ec;
    auto temp = std::filesystem::temp_directory_path(ec);
    if (ec) return std::unexpected(UpdateError{ErrorKind::Install, "no temporary folder: " + ec.message()});
    std::string pattern = (temp / "vantorelie-update-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in pattern itself, so the paths below must be
    // built after it.
    if (!mkdtemp(pattern.data())) return std::unexpected(os_failure("cannot create the temporary folder", errno));
    std::string path = pattern + "/Vantorelie-setup.exe";
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (fd < 0) return std::unexpected(os_failure("cannot create the installer file", errno));
    std::size_t written = 0;
    while (written < update.bytes.size()) {
      ssize_t n = ::write(fd, update.bytes.data() + written, update.bytes.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // Saved first, because close may overwrite errno.
        int error = errno;
        ::close(fd);
        return std::unexpected(os_failure("cannot write the installer", error));
      }
      written += static_cast<std::size_t>(n);
    }
    // The descriptor must be closed before the spawn: Linux refuses to execute a file still open
    // for writing.
    if (::fsync(fd) != 0 || ::close(fd) != 0) return std::unexpected(os_failure("cannot write the installer", errno));

    // The parent's environment plus ours, built for the child alone.
    std::vector<std::string> entries;
    for (char** e = environ; e && *e; ++e) {
      std::string entry = *e;
      auto name = entry.substr(0, entry.find('='));
      // An inherited entry that env also names is dropped, so the child cannot find the old value
      // first.
      if (!env.contains(name)) entries.push_back(std::move(entry));
    }
    for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
    std::vector<char*> envp;
    // Pointers are taken only once entries is complete, since its growth could move the strings
    // they point into.
    for (auto& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string quiet = "/S";
    std::string restart = "/R";
    std::vector<char*> argv = {path.data(), quiet.data(), restart.data(), nullptr};

    // As every child of ours: the standard streams pass, and nothing else the process holds
    // without close-on-exec (opened by a library, or by another thread between its open and
    // fcntl) reaches a program that outlives us.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    // The error number is the return value here; errno is not the place to look.
    int error = posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
      ::unlink(path.c_str());
      ::rmdir(pattern.c_str());
      return std::unexpected(os_failure("cannot start the installer", error));
    }
    return {};
  }
};

}  // namespace

std::unique_ptr<Installer> make_child_installer() { return std::make_unique<ChildInstaller>(); }

}  // namespace update
