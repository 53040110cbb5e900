// The Windows build has no window (it is drawn with ncurses on Linux): the
// bridge runs headless there.
#include "app/main_window.h"

#include <cstdio>

int winMain() {
  std::fprintf(stderr, "marlquin: this build has no window; use --headless\n");
  return 2;
}
