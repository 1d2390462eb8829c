// The real umbra-launcher program as a child process: its window comes up quietly, and a
// window shell that cannot start ends it with status 1 and the reason on standard error.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

namespace {

// Starts from the system environment so the child still finds its libraries and tools. With both
// display variables removed, a desktop session on the test machine cannot give the xcb platform a
// server to connect to.
QProcessEnvironment launcher_env(const QTemporaryDir& scratch, const QString& platform) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("RECOMPLAUNCHER_DATA"), scratch.path());
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), scratch.path());
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
  env.remove(QStringLiteral("DISPLAY"));
  env.remove(QStringLiteral("WAYLAND_DISPLAY"));
  return env;
}

TEST(Startup, WindowStaysOpenWithNothingOnStandardError) {
  QTemporaryDir scratch;
  // Qt warns on standard error when the runtime folder is open to other users, which would break
  // the empty-output check below.
  QFile::setPermissions(scratch.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                            QFileDevice::ExeOwner);
  QProcess launcher;
  launcher.setProcessEnvironment(launcher_env(scratch, QStringLiteral("offscreen")));
  launcher.start(QStringLiteral(UMBRA_TEST_LAUNCHER_EXE), {});
  ASSERT_TRUE(launcher.waitForStarted());
  // False is the passing result here: the child was still running after two seconds.
  EXPECT_FALSE(launcher.waitForFinished(2000)) << "the window closed by itself";
  launcher.kill();
  // Waits for the killed child to be gone, so its output is complete and nothing uses the scratch
  // folder when it is deleted.
  launcher.waitForFinished();
  EXPECT_EQ(launcher.readAllStandardError(), QByteArray());
  EXPECT_FALSE(QFile::exists(scratch.filePath(QStringLiteral("launcher.json"))))
      << "nothing is saved by starting or closing";
}

TEST(Startup, NoDisplayEndsWithStatusOneAndTheReason) {
  QTemporaryDir scratch;
  QProcess launcher;
  launcher.setProcessEnvironment(launcher_env(scratch, QStringLiteral("xcb")));
  launcher.start(QStringLiteral(UMBRA_TEST_LAUNCHER_EXE), {});
  ASSERT_TRUE(launcher.waitForFinished(30000));
  // An abort inside Qt would count as CrashExit, so this separates a handled failure from a crash;
  // the exit code means something only after a normal exit.
  EXPECT_EQ(launcher.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(launcher.exitCode(), 1);
  EXPECT_TRUE(launcher.readAllStandardError().contains("Error: ")) << "the reason is given";
}

}  // namespace
