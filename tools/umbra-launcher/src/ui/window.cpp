#include "ui/window.h"

#include <QApplication>
#include <QByteArray>

#include <cstdio>
#include <cstdlib>

#include "app.h"
#include "ui/launcher_window.h"
#include "ui/theme.h"

namespace umbra {

namespace {

QtMessageHandler default_handler = nullptr;

// A window shell that cannot start (no display, no platform plug-in) ends the program with
// status 1 and the reason on standard error, instead of aborting.
void startup_message_handler(QtMsgType type, const QMessageLogContext& context,
                             const QString& message) {
  if (type == QtFatalMsg) {
    std::fprintf(stderr, "Error: %s\n", message.toLocal8Bit().constData());
    std::fflush(stderr);
    std::_Exit(1);
  }
  if (default_handler) default_handler(type, context, message);
}

}  // namespace

int run_window(int argc, char** argv) {
  QApplication::setApplicationName(QString::fromUtf8(ui::application_name));
  QApplication::setDesktopFileName(QString::fromUtf8(ui::application_name));
  default_handler = qInstallMessageHandler(startup_message_handler);
  QApplication application(argc, argv);
  qInstallMessageHandler(default_handler);
  ui::apply_theme(application);

  LauncherApp app = create_launcher_app();
  ui::LauncherWindow window(app);
  window.show();
  const int status = QApplication::exec();
  // Closing the window ends the process at once: nothing is saved, a running child and its
  // worker are left as they are (no destructor may wait for or stop them).
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

}  // namespace umbra
