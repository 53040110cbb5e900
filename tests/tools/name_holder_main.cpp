// marlquin-test-name-holder: holds the names given, says "holding" on
// standard output, and ends when its standard input closes. Run as another
// user (setpriv) it stands for a process that takes the bridge's names first.
//
//   --listen NAME   listen on a Unix socket name (a leading '@': abstract)
//   --lock PATH     hold a POSIX lock on the file
//   --folder PATH   make the folder, mode 0700
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/name_holder.h"

int main(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    const std::string value = argv[i + 1];
    bool held = false;
    if (option == "--listen") {
      held = platform::listenOnUnixName(value) >= 0;
    } else if (option == "--lock") {
      held = platform::holdRecordLockForProcessLife(value);
    } else if (option == "--folder") {
      std::error_code error;
      held =
          std::filesystem::create_directory(value, error) &&
          (std::filesystem::permissions(value, std::filesystem::perms::owner_all, error), !error);
      errno = error.value();
    } else {
      std::fprintf(stderr, "name holder: unknown option %s\n", option.c_str());
      return 2;
    }
    if (!held) {
      std::fprintf(stderr, "name holder: %s %s: %s\n", option.c_str(), value.c_str(),
                   std::strerror(errno));
      return 1;
    }
  }
  std::puts("holding");
  std::fflush(stdout);
  char buffer[64];
  while (std::fread(buffer, 1, sizeof buffer, stdin) > 0) {
  }
  return 0;
}
