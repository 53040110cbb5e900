// The Windows build has no window (it is drawn with ncurses on Linux): the
// bridge runs headless there.
#include <cstdio>

#include "app/main_window.h"

int winMain() {
  std::fprintf(stderr, "marlquin: this build has no window; use --headless\n");
  return 2;
}
