// The window tests that need a real display: run by run_in_x.sh on a fresh Xvfb server with a
// window manager, the mouse and keyboard driven through the X server by xdotool. The settings
// file lives in a throw-away folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

#include "ui/theme.h"

int main(int argc, char** argv) {
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "no DISPLAY: run this program through run_in_x.sh\n");
    return 1;
  }
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  QTemporaryDir data;
  setenv("RECOMPLAUNCHER_DATA", data.path().toLocal8Bit().constData(), 1);
  QTemporaryDir runtime;
  QFile::setPermissions(runtime.path(),
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  setenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit().constData(), 1);
  int qt_argc = 1;
  QApplication application(qt_argc, argv);
  umbra::ui::apply_theme(application);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
