// The entry point of the bridge programs that only the tests build
// (<program>-with-test-hooks): the shipped program, plus the hooks that
// tests arm from the environment before it starts.
//
//   MARLQUIN_FAIL_THREAD_FOR_TEST=NAME   every start of the thread NAME
//                                        fails as if the system had refused it
#include <cstdlib>

#include "app/bridge_main.h"
#include "platform/thread_refusal.h"

int main(int argc, char** argv) {
  if (const char* failing = std::getenv("MARLQUIN_FAIL_THREAD_FOR_TEST")) {
    platform::failThreadStartForTest(failing);
  }
  return bridgeMain(argc, argv);
}
