/*
 * Exercises the file helpers against the real file system, each test in a scratch folder that the
 * fixture makes empty beforehand and deletes afterwards. The tests set up ordinary files, links, a
 * FIFO and folders, then check which error kind comes back and what is left on disk: permission
 * bits, stray temporaries, link targets. Many results are read back with lstat or plain streams,
 * so that those checks do not lean on the helpers under test.
 */
#include "platform/sys/files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <utility>
#include <vector>

namespace sys {
namespace {

namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests that run at the same time out of each other's
    // folders.
    dir_ = fs::temp_directory_path() / ("vuvo-files-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that ended before TearDown may have left a folder of this name, since process ids are
    // reused.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  static unsigned mode_of(const fs::path& p) {
    struct stat info {};
    // EXPECT rather than ASSERT, because ASSERT can only be used in functions returning void.
    // lstat reports a link's own mode, not its target's.
    EXPECT_EQ(::lstat(p.c_str(), &info), 0) << p;
    // Keeps the permission, set-id and sticky bits and drops the file type, so the result compares
    // directly with values such as 0700.
    return info.st_mode & 07777;
  }
  static std::string content(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  fs::path dir_;
};

TEST_F(FilesTest, ReadTellsMissingFromUnreadable) {
  // The explicit length of 3 keeps the null byte and what follows it; built from the bare literal,
  // the string would end after "a".
  std::ofstream(dir_ / "plain", std::ios::binary) << std::string("a\0b", 3);
  EXPECT_EQ(read_file(dir_ / "plain"), std::string("a\0b", 3));

  struct Case {
    fs::path path;
    FileError::Kind kind;
  };
  fs::create_directories(dir_ / "folder");
  fs::create_symlink(dir_ / "plain", dir_ / "link");
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  // The second and third cases fail with ENOENT and ENOTDIR, which read_file both reports as not
  // found. The folder does open for reading, and is refused only by the regular-file check after
  // it.
  for (const auto& c : {Case{dir_ / "missing", FileError::Kind::kNotFound},
                        Case{dir_ / "missing-folder" / "x", FileError::Kind::kNotFound},
                        Case{dir_ / "plain" / "x", FileError::Kind::kNotFound},
                        Case{dir_ / "folder", FileError::Kind::kUnreadable},
                        // A link is not followed, even to a readable file of ours.
                        Case{dir_ / "link", FileError::Kind::kUnreadable},
                        // A FIFO neither hangs the read nor reads as missing.
                        Case{dir_ / "fifo", FileError::Kind::kUnreadable}}) {
    auto read = read_file(c.path);
    ASSERT_FALSE(read.has_value()) << c.path;
    EXPECT_EQ(read.error().kind, c.kind) << c.path;
    EXPECT_NE(read.error().reason.find(c.path.string()), std::string::npos) << read.error().reason;
  }
}

TEST_F(FilesTest, ReadRefusesAFileLongerThanItsLimit) {
  std::ofstream(dir_ / "doc", std::ios::binary) << std::string(8, 'x');
  // The limit is inclusive: 8 bytes pass a limit of 8, while the same file is refused below with a
  // limit of 7.
  EXPECT_EQ(read_file(dir_ / "doc", 8), std::string(8, 'x'));
  std::ofstream(dir_ / "large", std::ios::binary) << std::string(kMaxReadBytes + 1, 'x');
  // The second file's size gives it away; the third says 0 and is caught while it is read.
  for (const auto& [path, limit] : {std::pair{dir_ / "doc", std::size_t{7}}, std::pair{dir_ / "large", kMaxReadBytes},
                                    std::pair{fs::path("/proc/self/status"), std::size_t{16}}}) {
    // With a reported size of 0, the status file passes the check before reading; its first chunk
    // is then longer than the 16 - 0 bytes still allowed.
    auto read = read_file(path, limit);
    ASSERT_FALSE(read.has_value()) << path;
    EXPECT_EQ(read.error().kind, FileError::Kind::kTooLarge) << path;
    EXPECT_NE(read.error().reason.find(path.string()), std::string::npos) << read.error().reason;
  }
  // The default limit is 1 << 20 = 1048576 bytes, one less than this file holds.
  EXPECT_EQ(read_file(dir_ / "large").error().kind, FileError::Kind::kTooLarge);
}

TEST_F(FilesTest, AtomicWriteIsPrivateReplacesLinksAndLeavesNoTemporary) {
  const mode_t previous = ::umask(022);  // a usual umask would leave new folders 0755
  // The result is kept and asserted later, so the process-wide umask is put back even when the
  // creation fails.
  auto made = create_folders(dir_ / "cfg" / "app");
  ::umask(previous);
  ASSERT_TRUE(made);
  EXPECT_EQ(mode_of(dir_ / "cfg"), 0700u);
  EXPECT_EQ(mode_of(dir_ / "cfg" / "app"), 0700u);
  fs::path doc = dir_ / "cfg" / "app" / "state.json";

  ASSERT_TRUE(write_file_atomic(doc, "{\"long\":\"content\"}"));
  // The second text is shorter than the first, so writing over the old bytes in place would leave
  // a tail of them behind.
  ASSERT_TRUE(write_file_atomic(doc, "{}"));
  EXPECT_EQ(content(doc), "{}");
  EXPECT_EQ(mode_of(doc), 0600u);

  // A link planted at the name is replaced by our file; what it pointed at is untouched.
  std::ofstream(dir_ / "victim") << "keep";
  fs::create_symlink(dir_ / "victim", dir_ / "cfg" / "app" / "autostart_chosen");
  ASSERT_TRUE(write_file_atomic(dir_ / "cfg" / "app" / "autostart_chosen", "1"));
  EXPECT_EQ(content(dir_ / "victim"), "keep");
  EXPECT_FALSE(fs::is_symlink(dir_ / "cfg" / "app" / "autostart_chosen"));
  EXPECT_EQ(read_file(dir_ / "cfg" / "app" / "autostart_chosen"), "1");

  // A folder at the name cannot be replaced: the write fails and leaves no temporary behind.
  fs::create_directories(dir_ / "cfg" / "app" / "blocked");
  // Here the temporary is created and filled, and only the rename onto a folder fails, so the
  // cleanup after a late failure is what gets tested.
  auto blocked = write_file_atomic(dir_ / "cfg" / "app" / "blocked", "x");
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().kind, FileError::Kind::kUnwritable);
  std::vector<std::string> names;
  // The iterator also lists names starting with a dot, so a leftover ".blocked." temporary would
  // show up. Its order is unspecified, hence the sort.
  for (const auto& entry : fs::directory_iterator(dir_ / "cfg" / "app")) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"autostart_chosen", "blocked", "state.json"}));
}

TEST_F(FilesTest, RemovingSucceedsOnceTheFileIsGoneAndLeavesALinksTarget) {
  const fs::path target = dir_ / "target";
  std::ofstream(target) << "kept";
  fs::create_symlink(target, dir_ / "link");
  EXPECT_TRUE(remove_file(dir_ / "link"));
  // symlink_status looks at the name itself; a check that follows links would answer for the
  // target instead.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "link")));
  EXPECT_EQ(content(target), "kept");
  EXPECT_TRUE(remove_file(dir_ / "link"));  // already gone
  // The parent is a regular file, so unlink gives ENOTDIR, which counts as already gone.
  EXPECT_TRUE(remove_file(target / "below-a-file"));
  fs::create_directory(dir_ / "folder");
  // unlink does not remove folders, and its error is neither ENOENT nor ENOTDIR, so it is
  // reported.
  auto refused = remove_file(dir_ / "folder");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, FileError::Kind::kUnwritable);
  EXPECT_TRUE(fs::is_directory(dir_ / "folder"));
}

TEST_F(FilesTest, RunnableFilesAreRegularFilesWithTheRunBit) {
  const fs::path program = dir_ / "program";
  std::ofstream(program) << "#!/bin/sh\n";
  EXPECT_FALSE(is_runnable_file(program));
  fs::permissions(program, fs::perms::owner_exec, fs::perm_options::add);
  EXPECT_TRUE(is_runnable_file(program));
  fs::create_symlink(program, dir_ / "link");
  // Unlike read_file, this check goes through links, so a program reached by a link counts as
  // runnable.
  EXPECT_TRUE(is_runnable_file(dir_ / "link"));
  EXPECT_FALSE(is_runnable_file(dir_));  // a folder has the bit too
  EXPECT_FALSE(is_runnable_file(dir_ / "missing"));
}

TEST_F(FilesTest, FoldersFailWhereAFileStands) {
  std::ofstream(dir_ / "plain") << "x";
  // lstat on "plain/sub" gives ENOTDIR, so "sub" is taken as missing and the walk stops at
  // "plain", which then cannot be opened as a folder.
  auto made = create_folders(dir_ / "plain" / "sub");
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error().kind, FileError::Kind::kUnwritable);
  EXPECT_FALSE(write_file_atomic(dir_ / "plain" / "sub" / "k", "x").has_value());
  EXPECT_TRUE(create_folders(dir_));  // an existing folder is fine
}

TEST_F(FilesTest, FolderLinksAreFollowedAboveButRefusedAtTheFolderWhenAsked) {
  fs::create_directory(dir_ / "elsewhere");
  fs::create_directory_symlink(dir_ / "elsewhere", dir_ / "home");  // a home folder kept behind a link
  struct Case {
    fs::path folder;
    FolderLinks links;
    bool made;
  } cases[] = {
      {dir_ / "home", FolderLinks::kFollow, true},
      {dir_ / "home", FolderLinks::kRefuse, false},
      {dir_ / "home" / "app" / "pkg", FolderLinks::kRefuse, true},
  };
  // For "home" itself the second argument decides whether the link is accepted. In the last case
  // "app" and "pkg" are missing and the link is only the existing folder above them, which is
  // opened through links even with kRefuse.
  for (const auto& c : cases) {
    auto made = create_folders(c.folder, c.links);
    EXPECT_EQ(made.has_value(), c.made) << c.folder << " " << static_cast<int>(c.links);
    if (!made) {
      EXPECT_EQ(made.error().kind, FileError::Kind::kUnwritable);
    }
  }
  // The new folders were made through the link, so they are found under its target.
  EXPECT_EQ(mode_of(dir_ / "elsewhere" / "app" / "pkg"), 0700u);
}

}  // namespace
}  // namespace sys
