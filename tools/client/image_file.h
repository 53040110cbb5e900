// Writing a frame's picture to a file: PNG (when built with libpng) or
// binary PPM, chosen by the name's extension.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/client/frame_image.h"

// The binary PPM form: "P6\n<width> <height>\n255\n" and the RGB bytes.
std::vector<uint8_t> encodePpm(const FrameImage& image);

// True when path ends in .png (any case); other names are written as PPM.
bool isPngName(const std::string& path);

// True when this build can write PNG files.
bool pngSupported();

// The PNG form of image, in memory. False and *error when this build has no
// PNG support or the encoder failed. REQUIRES: image is not empty.
bool encodePng(const FrameImage& image, std::vector<uint8_t>* out, std::string* error);

// Writes image to path (.png or .ppm, any case). The bytes go to a
// temporary name beside path, which is renamed to path once complete; on
// any failure nothing is left under either name and *error names the step.
// REQUIRES: image is not empty.
bool writeImageFile(const std::string& path, const FrameImage& image, std::string* error);

// Whether writeImageFile could write path, found before there is a picture
// to write: the folder exists and takes a new file, and path is no folder
// and, when it exists, may be written. Leaves nothing behind. False and
// *error (one line naming the path and the reason) when not.
bool checkImageFileWritable(const std::string& path, std::string* error);

// The temporary name writeImageFile uses for path (exposed for tests).
std::string temporaryNameFor(const std::string& path);
