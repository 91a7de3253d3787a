// Small whole-file reads and writes for the settings files and JSON documents of the
// per-user configuration folder. No caching, no locking: each call goes to the disk.
//
// The folder and its files are the user's alone: folders are created 0700, files 0600. A
// symbolic link at a file's own name is never followed (another local user may have planted it),
// and no descriptor leaks into child processes.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace sys {

struct FileError {
  enum class Kind {
    kNotFound,    // nothing at the path (or a folder on the way is missing)
    kUnreadable,  // something is there but could not be read: denied, a link, a folder, an I/O error
    kTooLarge,    // a regular file longer than the reader's limit; none of it is returned
    kUnwritable,  // a write or a folder creation failed
  };
  Kind kind;
  std::string reason;  // the system's text, with the path

  bool not_found() const { return kind == Kind::kNotFound; }
  bool operator==(const FileError&) const = default;
};

// The documents read here are small; a file longer than this is not one of them.
inline constexpr std::size_t kMaxReadBytes = 1 << 20;

// The whole content of a regular file of at most `max_bytes` bytes. A missing file, one that
// exists but cannot be read and one that is too long are different errors: callers must not
// treat the last two as empty. A longer file is refused from its size before any of it is read,
// so its reader never spends time on it.
std::expected<std::string, FileError> read_file(const std::filesystem::path& path,
                                                std::size_t max_bytes = kMaxReadBytes);

// Whether the folder asked for may be a symbolic link to a folder.
enum class FolderLinks {
  kFollow,  // yes: the user may keep it elsewhere (a configuration folder in a dotfiles tree)
  kRefuse,  // no: the program's own folder, whose files must not land wherever a link points
};

// Creates the folder with all missing parents, each new one 0700. Succeeds when the path is a
// folder afterwards. Folders above it that already exist may be links (a home folder may live
// behind one); a folder this call creates is never used through a link that took its place.
std::expected<void, FileError> create_folders(const std::filesystem::path& folder,
                                              FolderLinks links = FolderLinks::kFollow);

// Replaces the file's whole content atomically: the bytes go to a fresh temporary file (mkstemp,
// 0600) in the same folder, are flushed to the disk, and the temporary is renamed over the
// target. Readers see the old or the new content, never a part; a link at the target is replaced,
// not followed. On failure the target is unchanged and the temporary removed.
std::expected<void, FileError> write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// Renames `from` to `to` (replacing `to`); a link at `from` is moved as it is.
std::expected<void, FileError> move_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes the file (a link at its name is removed, not followed). Nothing there, or a folder on
// the way missing, is a success: the file is gone either way.
std::expected<void, FileError> remove_file(const std::filesystem::path& path);

// Whether the path is a regular file (through links) that this process may run.
bool is_runnable_file(const std::filesystem::path& path);

}  // namespace sys
