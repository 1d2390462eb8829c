// Saving the settings over what is already on disk: files that could not be used, files the
// player protected, read-only folders, links, and what killed saves left behind.
#include "settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <grp.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <mutex>
#endif

#include "support_fs.h"

namespace umbra {
namespace {

using test::make_dirs;
using test::read_whole;
using test::TempDir;
using test::write_file;

LauncherConfig changed_config(uint32_t msaa) {
  LauncherConfig c;
  c.repo_dir = "/projects/umbra-recomp";
  c.msaa = msaa;
  return c;
}

TEST(SaveConfig, AFileThatCouldNotBeUsedIsKeptBesideItBeforeTheFirstSave) {
  const std::vector<std::string> unusable = {
      "{\"renderer\": \"vulkan\", \"res_width\": 1920, \"game_dir\": \"/games/g2\"}",
      "{\"res_width\": 1920.0, \"msaa\": 8}",
      std::string("{\"msaa\": 8}\0junk", 16),
      "{\"repo_dir\": \"caf\xe9\"}",
  };
  for (const std::string& text : unusable) {
    TempDir dir;
    const fs::path file = dir / "launcher.json";
    const fs::path bad = dir / "launcher.json.bad";
    write_file(bad, "an older copy");
    write_file(file, text);
    ASSERT_TRUE(save_config_to(changed_config(2), file).ok) << text;
    EXPECT_EQ(read_whole(bad), text);
    EXPECT_EQ(read_whole(file), config_json(changed_config(2)));
    // The file is usable now: later saves leave the copy alone.
    ASSERT_TRUE(save_config_to(changed_config(8), file).ok);
    EXPECT_EQ(read_whole(bad), text);
    EXPECT_EQ(read_whole(file), config_json(changed_config(8)));
    EXPECT_EQ(test::entry_names(dir.path()),
              (std::vector<std::string>{"launcher.json", "launcher.json.bad"}));
  }

  // A copy that cannot be made (a folder holds its name) does not stop the save.
  {
    TempDir dir;
    const fs::path file = dir / "launcher.json";
    write_file(file, "{\"msaa\": 8.0}");
    write_file(dir / "launcher.json.bad" / "kept.txt", "mine");
    ASSERT_TRUE(save_config_to(changed_config(2), file).ok);
    EXPECT_EQ(read_whole(file), config_json(changed_config(2)));
    EXPECT_EQ(read_whole(dir / "launcher.json.bad" / "kept.txt"), "mine");
  }

  // A usable file, or none, is replaced without a copy.
  TempDir dir;
  const fs::path file = dir / "launcher.json";
  ASSERT_TRUE(save_config_to(changed_config(2), file).ok);
  write_file(file, "{\"future_option\": 1, \"msaa\": 8}");
  ASSERT_TRUE(save_config_to(changed_config(4), file).ok);
  EXPECT_EQ(test::entry_names(dir.path()), std::vector<std::string>{"launcher.json"});
}

TEST(SaveConfig, ADanglingLinkIsWrittenThroughToItsTarget) {
  struct Case {
    const char* link_text;   // where cfg/launcher.json points
    const char* target;      // the file that must receive the settings, below the test folder
  };
  const Case cases[] = {
      {"../dotfiles/launcher.json", "dotfiles/launcher.json"},
      {"../new-folder/launcher.json", "new-folder/launcher.json"},
      {"second-link", "dotfiles/end.json"},  // a link to a link to a missing file
  };
  for (const Case& c : cases) {
    TempDir dir;
    make_dirs(dir / "dotfiles");
    make_dirs(dir / "cfg");
    const fs::path link = dir / "cfg" / "launcher.json";
    std::error_code ec;
    fs::create_symlink(c.link_text, link, ec);
    if (ec) GTEST_SKIP() << "links cannot be made here: " << ec.message();
    fs::create_symlink("../dotfiles/end.json", dir / "cfg" / "second-link");
    ASSERT_TRUE(save_config_to(changed_config(2), link).ok) << c.link_text;
    EXPECT_TRUE(fs::is_symlink(link)) << c.link_text;
    EXPECT_EQ(read_whole(dir / c.target), config_json(changed_config(2))) << c.link_text;
  }

  // A chain of links that never ends is left alone.
  TempDir dir;
  fs::create_symlink("b.json", dir / "a.json");
  fs::create_symlink("a.json", dir / "b.json");
  EXPECT_FALSE(save_config_to(changed_config(2), dir / "a.json").ok);
  EXPECT_TRUE(fs::is_symlink(dir / "a.json"));
  EXPECT_TRUE(fs::is_symlink(dir / "b.json"));
}

#ifndef _WIN32
// A settings path that is, or links to, anything but a regular file (a FIFO, a device, a
// folder) is never written or replaced.
TEST(SaveConfig, AFifoADeviceOrAFolderIsLeftAlone) {
  enum class Kind { fifo, device, folder };
  struct Case {
    const char* what;
    Kind kind;
    bool through_link;
  };
  const Case cases[] = {
      {"link to a FIFO", Kind::fifo, true},
      {"link to a device", Kind::device, true},
      {"link to a folder", Kind::folder, true},
      {"a FIFO itself", Kind::fifo, false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const fs::path special = dir / "special";
    int made = 0;
    switch (c.kind) {
      case Kind::fifo: made = ::mkfifo(special.c_str(), 0644); break;
      // A node of its own for the null device (only an administrator may make one).
      case Kind::device: made = ::mknod(special.c_str(), S_IFCHR | 0666, makedev(1, 3)); break;
      case Kind::folder: made = ::mkdir(special.c_str(), 0755); break;
    }
    if (made != 0) {
      ASSERT_EQ(c.kind, Kind::device) << c.what;
      continue;
    }
    const fs::path file = c.through_link ? dir / "launcher.json" : special;
    if (c.through_link) fs::create_symlink(special, file);
    struct stat before {};
    ASSERT_EQ(::lstat(special.c_str(), &before), 0);
    EXPECT_FALSE(save_config_to(changed_config(2), file).ok) << c.what;
    struct stat after {};
    ASSERT_EQ(::lstat(special.c_str(), &after), 0) << c.what;
    EXPECT_EQ(after.st_ino, before.st_ino) << c.what;
    EXPECT_EQ(after.st_mode, before.st_mode) << c.what;
    if (c.through_link) EXPECT_TRUE(fs::is_symlink(file)) << c.what;
  }
}

// A process id that no process on this machine has: that of a child that has been waited for.
long finished_process_id() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return static_cast<long>(pid);
}

TEST(SaveConfig, RemovesTheTemporaryFilesOfSavesWhoseProcessHasEnded) {
  TempDir dir;
  const fs::path file = dir / "launcher.json";
  const std::string dead = std::to_string(finished_process_id());
  const std::string alive = std::to_string(static_cast<long>(::getppid()));
  const std::string self = std::to_string(static_cast<long>(::getpid()));
  const std::vector<std::string> removed = {
      "launcher.json.tmp-" + dead + "-0",
      "launcher.json.tmp-" + dead + "-17",
      "launcher.json.bad.tmp-" + dead + "-3",
  };
  const std::vector<std::string> kept = {
      "launcher.json.tmp-" + alive + "-0",  // a save that may still be going on
      "launcher.json.tmp-" + self + "-99",
      "launcher.json.tmp-" + dead,          // not of the pattern
      "launcher.json.tmp-" + dead + "-1-2",
      "launcher.json.tmp-" + dead + "-x",
      "launcher.json.tmp--1",
      "other.json.tmp-" + dead + "-0",
      "notes.txt",
  };
  for (const std::string& name : removed) write_file(dir / name, "{\"msaa\": 2}");
  for (const std::string& name : kept) write_file(dir / name, "{\"msaa\": 2}");
  make_dirs(dir / ("launcher.json.tmp-" + dead + "-5"));  // a folder is not ours

  ASSERT_TRUE(save_config_to(changed_config(2), file).ok);
  std::vector<std::string> expected = kept;
  expected.push_back("launcher.json");
  expected.push_back("launcher.json.tmp-" + dead + "-5");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(test::entry_names(dir.path()), expected);
}

// Runs `body` in a child process as a user to whom access rights apply (the tests may run as
// the administrator, who may read and write anything): as "nobody" then, with `owned` handed
// to it first. Gives body's result, or -1 when the child did not end normally.
int as_plain_user(const std::vector<fs::path>& owned, const std::function<int()>& body) {
  constexpr uid_t nobody = 65534;
  const bool root = ::geteuid() == 0;
  if (root) {
    for (const fs::path& p : owned) {
      if (::lchown(p.c_str(), nobody, nobody) != 0) return -1;
    }
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (root && (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)) {
      ::_exit(100);
    }
    ::_exit(body());
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(SaveConfig, AProtectedFileIsLeftAsItIsAndAReadOnlyFolderIsWrittenInPlace) {
  struct Case {
    const char* what;
    mode_t file_mode;    // 0: no file
    mode_t folder_mode;
    const char* old_text;
    bool saved;          // true: the file holds the new settings; false: it is unchanged
  };
  const Case cases[] = {
      {"unreadable file", 0000, 0755, "{\"msaa\": 8}", false},
      {"read-only file", 0444, 0755, "{\"msaa\": 8}", false},
      {"write-only file", 0200, 0755, "{\"msaa\": 8}", false},
      {"writable file, read-only folder", 0644, 0555, "{\"msaa\": 8}", true},
      // No copy of the unusable file can be made there; that does not stop the save.
      {"unusable file, read-only folder", 0644, 0555, "{\"msaa\": 8.0}", true},
      {"emptied file, read-only folder", 0644, 0555, "", true},
      {"no file, read-only folder", 0, 0555, nullptr, false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const fs::path folder = dir / "cfg";
    const fs::path file = folder / "launcher.json";
    make_dirs(folder);
    std::vector<fs::path> owned = {folder};
    if (c.old_text != nullptr) {
      write_file(file, c.old_text);
      ::chmod(file.c_str(), c.file_mode);
      owned.push_back(file);
    }
    ::chmod(dir.path().c_str(), 0755);
    ::chmod(folder.c_str(), c.folder_mode);
    const int result = as_plain_user(owned, [&] {
      return save_config_to(changed_config(2), file).ok ? 0 : 1;
    });
    ::chmod(folder.c_str(), 0755);
    EXPECT_EQ(result, c.saved ? 0 : 1) << c.what;
    if (c.old_text != nullptr) {
      ::chmod(file.c_str(), 0644);
      EXPECT_EQ(read_whole(file), c.saved ? config_json(changed_config(2)) : c.old_text) << c.what;
      EXPECT_EQ(test::entry_names(folder), std::vector<std::string>{"launcher.json"}) << c.what;
    } else {
      EXPECT_TRUE(test::entry_names(folder).empty()) << c.what;
    }
  }
}
#endif

#ifdef _WIN32
TEST(SaveConfig, AReadOnlyFileIsLeftAsItIs) {
  TempDir dir;
  const fs::path file = dir / "launcher.json";
  write_file(file, "{\"msaa\": 8}");
  fs::permissions(file, fs::perms::owner_read, fs::perm_options::replace);
  EXPECT_FALSE(save_config_to(changed_config(2), file).ok);
  fs::permissions(file, fs::perms::owner_all, fs::perm_options::replace);
  EXPECT_EQ(read_whole(file), "{\"msaa\": 8}");
  EXPECT_EQ(test::entry_names(dir.path()), std::vector<std::string>{"launcher.json"});
}
#endif

#ifdef __linux__
// The calls of this program that write a file or flush it, made while `recording` is set: the
// call, the path of its descriptor and what the watched settings file held just before it.
// The call itself then goes on to the system.
struct FileCall {
  std::string call;
  std::string path;
  std::string watched_before;
};
struct FileCallLog {
  std::mutex mutex;
  bool recording = false;
  fs::path watched;
  std::vector<FileCall> calls;
};
FileCallLog& file_call_log() {
  static FileCallLog log;
  return log;
}

void record_call(const char* call, int fd) {
  FileCallLog& log = file_call_log();
  std::lock_guard<std::mutex> lock(log.mutex);
  if (!log.recording) return;
  char target[PATH_MAX] = {};
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
  log.calls.push_back({call, n > 0 ? std::string(target, static_cast<size_t>(n)) : "?",
                       fs::exists(log.watched) ? umbra::test::read_whole(log.watched) : "<none>"});
}

}  // namespace
}  // namespace umbra

extern "C" int fsync(int fd) {
  umbra::record_call("fsync", fd);
  return static_cast<int>(::syscall(SYS_fsync, fd));
}
extern "C" ssize_t write(int fd, const void* data, size_t size) {
  umbra::record_call("write", fd);
  return ::syscall(SYS_write, fd, data, size);
}
extern "C" ssize_t pwrite(int fd, const void* data, size_t size, off_t at) {
  umbra::record_call("pwrite", fd);
  return ::syscall(SYS_pwrite64, fd, data, size, at);
}
extern "C" int ftruncate(int fd, off_t length) {
  umbra::record_call("ftruncate", fd);
  return static_cast<int>(::syscall(SYS_ftruncate, fd, length));
}

namespace umbra {
namespace {

// Starts recording the file calls, with `file` watched; `stop_recording` gives them.
void start_recording(const fs::path& file) {
  FileCallLog& log = file_call_log();
  std::lock_guard<std::mutex> lock(log.mutex);
  log.watched = file;
  log.calls.clear();
  log.recording = true;
}
std::vector<FileCall> stop_recording() {
  FileCallLog& log = file_call_log();
  std::lock_guard<std::mutex> lock(log.mutex);
  log.recording = false;
  return log.calls;
}

// A read-only folder: the file is rewritten in place. Whenever a kill or a power loss stops the
// save, the file must hold usable settings: before each write, cut and flush, and at the end.
TEST(SaveConfig, RewritingInPlaceNeverLeavesTheFileEmptyOrTorn) {
  const std::string longer = config_json(changed_config(2));
  const std::string shorter = "{\"msaa\": 8}";
  for (const std::string& old_text : {shorter, longer + std::string(300, ' ')}) {
    TempDir dir;
    const fs::path folder = dir / "cfg";
    const fs::path file = folder / "launcher.json";
    write_file(file, old_text);
    ::chmod(dir.path().c_str(), 0755);
    ::chmod(folder.c_str(), 0555);
    const int result = as_plain_user({folder, file}, [&] {
      start_recording(file);
      const bool saved = save_config_to(changed_config(2), file).ok;
      const std::vector<FileCall> calls = stop_recording();
      int states = 0;
      for (const FileCall& c : calls) {
        if (c.path != file.string()) continue;
        ++states;
        // Usable: valid settings text, possibly with the spaces that pad it.
        if (!parse_config(c.watched_before, LauncherConfig{})) return 10 + states;
      }
      if (states == 0) return 2;
      return saved && read_whole(file) == longer ? 0 : 3;
    });
    ::chmod(folder.c_str(), 0755);
    EXPECT_EQ(result, 0) << old_text.size();
  }
}

// A full disk under a read-only folder: the longer text finds no room, and the file keeps its
// old text whole. On a small file system of its own (a tmpfs, where the tests may mount one).
TEST(SaveConfig, AFullDiskLeavesTheOldTextWhenRewritingInPlace) {
  TempDir dir;
  const fs::path disk = dir / "disk";
  make_dirs(disk);
  if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "no file system of its own can be mounted here";
  }
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount(at.c_str()); }
  } unmount{disk};
  const fs::path folder = disk / "cfg";
  const fs::path file = folder / "launcher.json";
  const std::string old_text = "{\"msaa\": 8}";
  write_file(file, old_text);
  {
    // Every page of the disk taken.
    std::ofstream filler(disk / "filler", std::ios::binary);
    const std::string page(4096, 'f');
    for (int i = 0; i < 64 && filler.write(page.data(), page.size()) && filler.flush(); ++i) {
    }
  }
  LauncherConfig longer = changed_config(2);
  longer.custom_tex_dir = std::string(6000, 't');  // more than the one page the old text has
  ::chmod(disk.c_str(), 0755);
  ::chmod(folder.c_str(), 0555);
  const int result = as_plain_user({folder, file}, [&] {
    return save_config_to(longer, file).ok ? 0 : 1;
  });
  ::chmod(folder.c_str(), 0755);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(read_whole(file), old_text);
}

TEST(SaveConfig, TheFileIsFlushedBeforeTheRenameAndItsFolderAfterIt) {
  TempDir dir;
  const fs::path file = dir / "launcher.json";
  ASSERT_TRUE(save_config_to(changed_config(8), file).ok);
  const std::string old_text = read_whole(file);
  start_recording(file);
  const SaveResult saved = save_config_to(changed_config(2), file);
  std::vector<FileCall> calls;
  for (FileCall& c : stop_recording()) {
    if (c.call == "fsync") calls.push_back(std::move(c));
  }
  ASSERT_TRUE(saved.ok) << saved.message;
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].path.rfind(file.string() + ".tmp-", 0), 0u) << calls[0].path;
  EXPECT_EQ(calls[0].watched_before, old_text);
  EXPECT_EQ(calls[1].path, dir.path().string());
  EXPECT_EQ(calls[1].watched_before, config_json(changed_config(2)));
}
#endif

}  // namespace
}  // namespace umbra
