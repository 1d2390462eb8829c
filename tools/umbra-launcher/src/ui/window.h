// The launcher's desktop window: one dark Qt window with the header, the tab bar, the status
// line and the three tabs, driven by the LauncherApp state of the core.
#pragma once

namespace umbra {

// Creates the QApplication, the launcher state and the window, and runs the event loop until the
// window is closed. Closing ends the process at once: nothing is saved and a running child is
// left alone. Returns 1 (after printing the reason on standard error) when no window can be shown.
int run_window(int argc, char** argv);

}  // namespace umbra
