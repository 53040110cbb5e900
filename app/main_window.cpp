// Placeholder until the window is built.
#include "app/main_window.h"

#include <cstdio>

int winMain() {
  std::fprintf(stderr, "marlquin: the window is not built yet; run with --headless\n");
  return 2;
}
