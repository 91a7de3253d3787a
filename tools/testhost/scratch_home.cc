/*
 * Builds the folder in steps that report failure as text, and gives it to its owning object early
 * so that a later failure also removes it.
 */
#include "tools/testhost/scratch_home.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace testhost {

namespace fs = std::filesystem;

shell::Result<std::unique_ptr<ScratchHome>> ScratchHome::create() {
  std::error_code ec;
  std::string pattern = (fs::temp_directory_path(ec) / "vuvo-testhost-XXXXXX").string();
  if (ec) pattern = "/tmp/vuvo-testhost-XXXXXX";
  // mkdtemp replaces the X's in place, so pattern holds the real path afterwards.
  if (!::mkdtemp(pattern.data())) {
    return std::unexpected("cannot create a temporary settings folder: " + std::string(std::strerror(errno)));
  }
  std::unique_ptr<ScratchHome> home(new ScratchHome(pattern));
  for (auto [variable, folder] : {std::pair{"XDG_CONFIG_HOME", "config"}, std::pair{"XDG_DATA_HOME", "data"}}) {
    fs::path dir = home->path_ / folder;
    fs::create_directory(dir, ec);
    if (ec) return std::unexpected("cannot create " + dir.string() + ": " + ec.message());
    ::setenv(variable, dir.c_str(), 1);
  }
  return home;
}

ScratchHome::~ScratchHome() {
  std::error_code ec;
  // The error code overload keeps a failed removal from throwing out of the destructor.
  fs::remove_all(path_, ec);
}

}  // namespace testhost
