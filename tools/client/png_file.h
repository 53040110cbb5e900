// Writing PNG. The build compiles one of two bodies for these and for
// pngSupported() and encodePng() (image_file.h): png_file_libpng.cpp when it
// finds libpng, png_file_missing.cpp, whose every call says that this build
// has no PNG support, when it does not.
#pragma once

#include <string>

#include "tools/client/frame_image.h"

// Writes image as PNG to path; messages name the file `shown` (the final
// name when path is a temporary one). False and *error on failure.
bool writePngFile(const std::string& path, const std::string& shown, const FrameImage& image,
                  std::string* error);
