// Shared pieces of the window tests: throw-away project and game folders, finding widgets by
// their texts, waiting for a run, and counting settings saves.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTemporaryDir>
#include <QStackedWidget>
#include <QTest>

#include <ostream>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app.h"
#include "ui/launcher_window.h"
#include "ui/theme.h"

// Readable failure messages for Qt values.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QColor& colour, std::ostream* out) {
  *out << '(' << colour.red() << ", " << colour.green() << ", " << colour.blue() << ')';
}

namespace umbra::ui::test {

namespace fs = std::filesystem;

// A project folder whose CMake build is harmless: configuring writes build/umbra_recomp, a
// script that prints one line; compiling has nothing to do.
struct FakeProject {
  QTemporaryDir dir;
  fs::path root() const { return dir.path().toStdString(); }
  explicit FakeProject(bool lifted);
};

// A game folder with VAULTEX.EXE and Data/.
struct FakeGame {
  QTemporaryDir dir;
  fs::path root() const { return dir.path().toStdString(); }
  FakeGame();
};

// A state on these folders, with every tool row ok (the real probes run again on refresh).
LauncherApp app_for(const fs::path& repo, const fs::path& game);

// Processes events until `done` or the timeout.
bool wait_until(const std::function<bool()>& done, int timeout_ms = 30000);

// The widget of type T whose text (after "&&" becomes "&") is `text`; null when none.
template <typename T>
T* find_text(QWidget* root, const QString& text) {
  for (T* widget : root->findChildren<T*>()) {
    QString shown;
    if constexpr (std::is_base_of_v<QAbstractButton, T>) {
      shown = widget->text();
      shown.replace(QStringLiteral("&&"), QStringLiteral("&"));
    } else {
      shown = widget->text();
    }
    if (shown == text) return widget;
  }
  return nullptr;
}

// A window on throw-away project and game folders (lifted, nothing built), every tool row ok.
struct Harness {
  FakeProject project{true};
  FakeGame game;
  LauncherApp app = app_for(project.root(), game.root());
  std::optional<LauncherWindow> window;

  // Opens the window on `tab` and waits until it is shown.
  void open(LauncherTab tab) {
    app.tab = tab;
    window.emplace(app);
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&*window));
  }
  // A widget with this text on the tab on show.
  template <typename T>
  T* find(const char* text) {
    return expect_found(find_text<T>(window->findChild<QStackedWidget*>()->currentWidget(),
                                     QString::fromUtf8(text)),
                        text);
  }
  // A widget with this text anywhere in the window (header, tab bar, tabs).
  template <typename T>
  T* find_in_window(const char* text) {
    return expect_found(find_text<T>(&*window, QString::fromUtf8(text)), text);
  }

 private:
  template <typename T>
  static T* expect_found(T* widget, const char* text) {
    EXPECT_NE(widget, nullptr) << text;
    return widget;
  }
};

inline QColor text_colour(const QWidget* widget) {
  return widget->palette().color(QPalette::Active, QPalette::WindowText);
}

// Counts the writes of the settings file (each save replaces it once).
class SaveCounter {
 public:
  SaveCounter();
  ~SaveCounter();
  int count();  // saves since the last call

 private:
  int fd_ = -1;
  std::string name_;
};

}  // namespace umbra::ui::test
