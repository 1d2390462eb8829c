/*
 * The input helpers run xdotool to its end in a separate process, which blocks without serving Qt
 * events, and then call settle(), whose event loop lets the window handle what has queued up
 * meanwhile.
 */
#include "x_input.h"

#include <QCursor>
#include <QProcess>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace umbra::ui::test {

bool xdotool(const QStringList& args) {
  QProcess process;
  process.start(QStringLiteral("xdotool"), args);
  // waitForFinished() is also false when the program cannot be started or overruns ten seconds;
  // the exit status and code mean something only once it has returned true, so they are tested
  // after it.
  if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit ||
      process.exitCode() != 0) {
    // ADD_FAILURE() marks the running test as failed without leaving it, so the helpers below can
    // ignore the returned bool.
    ADD_FAILURE() << "xdotool " << args.join(QLatin1Char(' ')).toStdString() << " failed: "
                  << process.readAllStandardError().toStdString();
    return false;
  }
  return true;
}

void settle(int ms) { QTest::qWait(ms); }

void point_at(const QWidget* widget) { point_at(widget, widget->rect().center()); }

void point_at(const QWidget* widget, QPoint local) {
  const QPoint global = widget->mapToGlobal(local);
  // A move to where the pointer is makes no motion, which --sync would wait for forever.
  if (QCursor::pos() == global) return;
  xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(global.x()),
           QString::number(global.y())});
  settle(60);
}

void click_on(const QWidget* widget) {
  point_at(widget);
  click();
}

void press_button() {
  xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
  settle(60);
}

void release_button() {
  xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
  settle(60);
}

void click() {
  xdotool({QStringLiteral("click"), QStringLiteral("1")});
  settle();
}

void wheel(int notches) {
  const QString button = notches > 0 ? QStringLiteral("5") : QStringLiteral("4");
  // The sign has already picked the button, so the count is the magnitude: wheel(-3) clicks button
  // 4 three times.
  xdotool({QStringLiteral("click"), QStringLiteral("--repeat"), QString::number(std::abs(notches)),
           QStringLiteral("--delay"), QStringLiteral("40"), button});
  settle(250);
}

void type_text(const QString& text) {
  xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text});
  settle();
}

void press_key(const QString& key) {
  xdotool({QStringLiteral("key"), key});
  settle();
}

}  // namespace umbra::ui::test
