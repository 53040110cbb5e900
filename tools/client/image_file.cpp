/*
 * Saves a picture by writing a temporary file beside the target and renaming it over the final
 * name, which therefore never shows a half-written picture. The name alone decides between PNG and
 * PPM. checkImageFileWritable rehearses the same steps without a picture, using the same kind of
 * temporary name. Errors while cleaning up are dropped, so that *error keeps the reason of the
 * step that failed.
 */
#include "tools/client/image_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#include "tools/client/png_file.h"

namespace {

// path is where the bytes go, shown the name that messages give.
bool writePpmFile(const std::string& path, const std::string& shown, const FrameImage& image,
                  std::string* error) {
  const std::vector<uint8_t> bytes = encodePpm(image);
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    *error = "cannot create " + shown + ": " + std::strerror(errno);
    return false;
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fclose can overwrite errno, so the reason of a failed fwrite is kept first. The close is
  // checked too, because buffered bytes may reach the disk only then.
  const int writeErrno = errno;
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    *error = "cannot write " + shown + ": " + std::strerror(written ? errno : writeErrno);
    return false;
  }
  return true;
}

}  // namespace

bool isPngName(const std::string& path) {
  // Keeps size() - 4 from wrapping below zero for short names.
  if (path.size() < 4) return false;
  std::string tail = path.substr(path.size() - 4);
  // tolower is undefined for negative values, hence the unsigned char parameter.
  std::transform(tail.begin(), tail.end(), tail.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return tail == ".png";
}

std::vector<uint8_t> encodePpm(const FrameImage& image) {
  const std::string header =
      "P6\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n255\n";
  std::vector<uint8_t> bytes(header.begin(), header.end());
  bytes.insert(bytes.end(), image.rgb.begin(), image.rgb.end());
  return bytes;
}

std::string temporaryNameFor(const std::string& path) {
  // Beside the final name, so that the rename stays within one file system;
  // hidden and with a random part, so that two dumps never share it.
  const std::filesystem::path target(path);
  std::random_device random;
  // Eight hex digits and the terminator fit. "out/frame.png" becomes, for example,
  // "out/.frame.png.part-0000002a"; a bare name stays relative.
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
  const std::string name = "." + target.filename().string() + ".part-" + suffix;
  return (target.parent_path() / name).string();
}

bool checkImageFileWritable(const std::string& path, std::string* error) {
  namespace fs = std::filesystem;
  // Passing an error_code keeps these calls from throwing; a path that cannot be examined falls
  // through to the attempts below.
  std::error_code ignored;
  if (fs::is_directory(path, ignored)) {
    *error = "cannot write " + path + ": it is a folder";
    return false;
  }
  if (fs::exists(path, ignored)) {
    // Opened for update, so that nothing of it changes yet.
    std::FILE* existing = std::fopen(path.c_str(), "r+b");
    if (existing == nullptr) {
      *error = "cannot write " + path + ": " + std::strerror(errno);
      return false;
    }
    std::fclose(existing);
  }
  const std::string temporary = temporaryNameFor(path);
  // Being able to open the old file is not enough: the rename also needs a folder that takes new
  // entries, which only creating one proves.
  std::FILE* probe = std::fopen(temporary.c_str(), "wb");
  if (probe == nullptr) {
    // Saved at once, since the path and string work below may change errno.
    const int reason = errno;
    const fs::path folder = fs::path(path).parent_path();
    *error = "cannot write " + path + ": " +
             (reason == ENOENT
                  ? "the folder " + (folder.empty() ? "." : folder.string()) + " does not exist"
                  : std::string(std::strerror(reason)));
    return false;
  }
  std::fclose(probe);
  fs::remove(temporary, ignored);
  return true;
}

bool writeImageFile(const std::string& path, const FrameImage& image, std::string* error) {
  // Without PNG support this call only fills *error, so the refusal comes before any temporary
  // name is made.
  if (isPngName(path) && !pngSupported()) return writePngFile(path, path, image, error);
  const std::string temporary = temporaryNameFor(path);
  const bool written = isPngName(path) ? writePngFile(temporary, path, image, error)
                                       : writePpmFile(temporary, path, image, error);
  std::error_code ignored;
  if (!written) {
    // Harmless if the file was never created: remove then just returns false.
    std::filesystem::remove(temporary, ignored);
    return false;
  }
  std::error_code renameError;
  std::filesystem::rename(temporary, path, renameError);
  if (renameError) {
    *error = "cannot rename " + temporary + " to " + path + ": " + renameError.message();
    std::filesystem::remove(temporary, ignored);
    return false;
  }
  return true;
}
