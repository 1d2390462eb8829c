/*
 * Builds the state the window tests run on and the means to watch it. The fake folders fill
 * temporary directories, app_for() turns their paths into a launcher state, wait_until() keeps
 * events flowing until a condition holds, and SaveCounter reports settings writes made after its
 * construction.
 */
#include "support.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <QCoreApplication>

#include <cerrno>

#include "settings.h"
#include "../core/support_folders.h"
#include "../core/support_fs.h"

namespace umbra::ui::test {

using umbra::test::write_file;

FakeProject::FakeProject(bool lifted) {
  write_file(root() / "CMakeLists.txt",
             "cmake_minimum_required(VERSION 3.20)\n"
             "project(fake_game NONE)\n"
             "file(WRITE ${CMAKE_BINARY_DIR}/umbra_recomp \"#!/bin/sh\\necho game-started $@\\n\")\n"
             "file(CHMOD ${CMAKE_BINARY_DIR}/umbra_recomp PERMISSIONS OWNER_READ OWNER_WRITE "
             "OWNER_EXECUTE)\n");
  write_file(root() / "runtime" / "shaders" / "umbra.vert", "void main() {}\n");
  if (lifted) write_file(root() / "generated" / "recomp_tables.c", "/* tables */\n");
}

FakeGame::FakeGame() { umbra::test::make_game(root()); }

LauncherApp app_for(const fs::path& repo, const fs::path& game) {
  LauncherApp app;
  app.config.repo_dir = repo.string();
  app.config.game_dir = game.string();
  app.tool_answers = probe_tools();
  app.env_status = folder_status(app.config.repo_dir, app.config.game_dir);
  set_tool_rows(app.env_status, app.config.repo_dir, app.tool_answers);
  // This comes after the real probes, so a tool absent from the test machine does not change what
  // the window shows.
  for (ToolCheck& row : app.env_status.checks) row.ok = true;
  return app;
}

bool wait_until(const std::function<bool()>& done, int timeout_ms) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    // The clock is read after done(), so a condition met by the last pass of events still counts
    // as success.
    if (clock.elapsed() > timeout_ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QTest::qSleep(5);
  }
  return true;
}

SaveCounter::SaveCounter() {
  const fs::path file = config_file_path();
  fs::create_directories(file.parent_path());
  name_ = file.filename().string();
  fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  // The watch is on the folder because one on the file would stay with the old inode when a new
  // file is renamed over it. The folder must therefore exist first, and count() filters by name.
  if (fd_ >= 0) inotify_add_watch(fd_, file.parent_path().c_str(), IN_CLOSE_WRITE | IN_MOVED_TO);
}

SaveCounter::~SaveCounter() {
  if (fd_ >= 0) close(fd_);
}

int SaveCounter::count() {
  int saves = 0;
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t got = read(fd_, buffer, sizeof buffer);
    // With IN_NONBLOCK an empty queue gives -1 instead of waiting, so the loop drains what has
    // arrived and the next call starts from zero.
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if (event->len && name_ == event->name) ++saves;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  return saves;
}

}  // namespace umbra::ui::test
