/*
 * Encodes pictures through libpng's simplified API, either straight to a file or into memory. Both
 * ways start from the same header, and libpng leaves its error text in that struct, so the message
 * has to be read before the struct is freed.
 */
#include <png.h>

#include <cerrno>
#include <cstring>

#include "tools/client/image_file.h"
#include "tools/client/png_file.h"

namespace {

png_image imageHeader(const FrameImage& image) {
  // The braces zero the struct, which libpng requires of its opaque pointer before the first call.
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = PNG_FORMAT_RGB;
  return png;
}

}  // namespace

bool pngSupported() { return true; }

bool writePngFile(const std::string& path, const std::string& shown, const FrameImage& image,
                  std::string* error) {
  png_image png = imageHeader(image);
  // Cleared so that an older error is not reported; if it is still 0 after a failure, the message
  // leaves the system's reason out.
  errno = 0;
  if (png_image_write_to_file(&png, path.c_str(), 0, image.rgb.data(), image.width * 3, nullptr) ==
      0) {
    *error = "cannot write " + shown + ": " + png.message +
             (errno != 0 ? std::string(" (") + std::strerror(errno) + ")" : std::string());
    png_image_free(&png);
    return false;
  }
  return true;
}

bool encodePng(const FrameImage& image, std::vector<uint8_t>* out, std::string* error) {
  png_image png = imageHeader(image);
  // First the size, then the bytes.
  png_alloc_size_t size = 0;
  // With a null buffer libpng only works out the size.
  if (png_image_write_to_memory(&png, nullptr, &size, 0, image.rgb.data(), image.width * 3,
                                nullptr) == 0) {
    *error = std::string("cannot encode the picture as PNG: ") + png.message;
    png_image_free(&png);
    return false;
  }
  out->resize(size);
  if (png_image_write_to_memory(&png, out->data(), &size, 0, image.rgb.data(), image.width * 3,
                                nullptr) == 0) {
    *error = std::string("cannot encode the picture as PNG: ") + png.message;
    png_image_free(&png);
    return false;
  }
  // The second call sets size to the bytes it wrote.
  out->resize(size);
  return true;
}
