// Start-up of umbra-launcher.
#include <cstdio>

// Ignores its arguments: it prints the hint and exits with code 1.
int main() {
  std::fputs("umbra-launcher: this build has no window; use --prepare <folder> or --play <folder>\n",
             stderr);
  return 1;
}
