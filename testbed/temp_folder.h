// A folder of the test's own under the system's temporary folder, removed
// with everything in it at the end of the test. For links that stand in for
// device paths such as /dev/serial/by-id/...
#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace testing_support {

class TempFolder {
 public:
  TempFolder() {
    // A random name: parallel test processes each make their own.
    std::random_device random;
    do {
      path_ = std::filesystem::temp_directory_path() /
              ("marlquin-test-" + std::to_string(random()) + std::to_string(random()));
    } while (!std::filesystem::create_directory(path_));
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // The path of a name inside the folder.
  std::string file(const std::string& name) const { return (path_ / name).string(); }

  // Points the link `name` at target, replacing whatever it pointed at in one
  // step (a new link renamed over the old), as udev does with its links.
  void pointLink(const std::string& name, const std::string& target) const {
    const std::filesystem::path fresh = path_ / (name + ".new");
    std::filesystem::remove(fresh);
    std::filesystem::create_symlink(target, fresh);
    std::filesystem::rename(fresh, path_ / name);
  }

 private:
  std::filesystem::path path_;
};

}  // namespace testing_support
