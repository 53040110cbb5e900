// Fuzz target: a dumped frame's decoding (decodeFrame) and the picture
// writers (PPM and PNG, in memory and to a file).
//
// Input: a first byte choosing the case, then either any bytes as a dump
// (the camera's answer text, marks and pixels in any order, cut anywhere),
// or the shape and pixels of a well-formed frame.
//
// Properties checked:
// 1. Any dump: the picture is width x height x 3 bytes, its width the
//    columns that arrived; the counts of short and long columns fit the
//    width; the problem line is empty exactly when the frame is neither cut
//    short nor irregular.
// 2. A well-formed frame (answer text, frame, prompt) gives exactly its
//    picture and no problem.
// 3. Writers: a non-empty picture's PPM is its header and pixels; its PNG
//    reads back (libpng) as the same size and pixels; written to a file,
//    the file holds the same bytes as the encoder's (PPM) or the same
//    picture (PNG), and nothing else is left in the folder.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "tools/client/frame_image.h"
#include "tools/client/image_file.h"

#ifdef MARLQUIN_HAVE_PNG
#include <png.h>
#endif

namespace {

namespace fs = std::filesystem;

fs::path folder;  // where files are written, made once per process

void removeFolder() {
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

std::vector<uint8_t> readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

bool samePicture(const FrameImage& a, const FrameImage& b) {
  return a.width == b.width && a.height == b.height && a.rgb == b.rgb;
}

// Whether a PNG holds picture, read back with libpng.
bool pngHolds(const std::vector<uint8_t>& bytes, const FrameImage& picture) {
#ifdef MARLQUIN_HAVE_PNG
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  FUZZ_CHECK(png_image_begin_read_from_memory(&png, bytes.data(), bytes.size()) != 0);
  png.format = PNG_FORMAT_RGB;
  FrameImage image;
  image.width = static_cast<int>(png.width);
  image.height = static_cast<int>(png.height);
  image.rgb.resize(PNG_IMAGE_SIZE(png));
  FUZZ_CHECK(png_image_finish_read(&png, nullptr, image.rgb.data(), 0, nullptr) != 0);
  return samePicture(image, picture);
#else
  (void)bytes;
  (void)picture;
  return false;  // never asked: this build writes no PNG
#endif
}

void checkDecode(const FrameDecode& decode) {
  const FrameImage& image = decode.image;
  FUZZ_CHECK(image.width >= 0 && image.height >= 0);
  FUZZ_CHECK(image.rgb.size() == static_cast<size_t>(image.width) * image.height * 3);
  FUZZ_CHECK(image.width == 0 || image.width == decode.columns);
  FUZZ_CHECK((image.width == 0) == (image.height == 0));
  FUZZ_CHECK(decode.shortColumns + decode.longColumns <= image.width);
  FUZZ_CHECK(decode.partialPixelBytes <= 2 * decode.columns);
  FUZZ_CHECK(describeFrameProblems(decode).empty() ==
             (!frameCutShort(decode) && !frameIrregular(decode)));
}

void checkWriters(const FrameImage& image, bool toFiles) {
  const std::vector<uint8_t> ppm = encodePpm(image);
  const std::string header =
      "P6\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n255\n";
  FUZZ_CHECK(ppm.size() == header.size() + image.rgb.size());
  FUZZ_CHECK(std::equal(header.begin(), header.end(), ppm.begin()));
  FUZZ_CHECK(std::equal(image.rgb.begin(), image.rgb.end(), ppm.begin() + header.size()));

  std::vector<uint8_t> png;
  std::string error;
  FUZZ_CHECK(encodePng(image, &png, &error) == pngSupported());
  if (pngSupported()) FUZZ_CHECK(pngHolds(png, image));

  if (!toFiles) return;
  const fs::path ppmPath = folder / "frame.ppm";
  FUZZ_CHECK(writeImageFile(ppmPath.string(), image, &error));
  FUZZ_CHECK(readFile(ppmPath) == ppm);
  fs::remove(ppmPath);
  if (pngSupported()) {
    const fs::path pngPath = folder / "frame.PNG";
    FUZZ_CHECK(writeImageFile(pngPath.string(), image, &error));
    FUZZ_CHECK(pngHolds(readFile(pngPath), image));
    fs::remove(pngPath);
  }
  FUZZ_CHECK(fs::is_empty(folder));
}

// A frame as the camera sends it, with its picture.
std::vector<uint8_t> wellFormedFrame(FuzzedDataProvider& input, FrameImage* image) {
  image->width = input.ConsumeIntegralInRange<int>(1, 40);
  image->height = input.ConsumeIntegralInRange<int>(1, 40);
  image->rgb.assign(static_cast<size_t>(image->width) * image->height * 3, 0);
  // The camera's answer text before the frame: no marks among it.
  std::vector<uint8_t> dump;
  for (char c : input.ConsumeRandomLengthString(20)) {
    const auto b = static_cast<uint8_t>(c);
    if (b != FRAME_START_MARK && b != COLUMN_START_MARK && b != FRAME_END_MARK) dump.push_back(b);
  }
  dump.push_back(FRAME_START_MARK);
  const uint8_t seed = input.ConsumeIntegral<uint8_t>();
  for (int x = 0; x < image->width; ++x) {
    dump.push_back(COLUMN_START_MARK);
    for (int y = 0; y < image->height; ++y) {
      for (int c = 0; c < 3; ++c) {
        // Pixel bytes stay within 16..240.
        const auto fuzzed = input.remaining_bytes() > 0 ? input.ConsumeIntegral<uint8_t>()
                                                        : static_cast<uint8_t>(seed + x * 7 + y);
        const auto b = static_cast<uint8_t>(16 + fuzzed % 225);
        dump.push_back(b);
        image->rgb[(static_cast<size_t>(y) * image->width + x) * 3 + c] = b;
      }
    }
  }
  dump.push_back(FRAME_END_MARK);
  dump.push_back(CAMERA_PROMPT);
  return dump;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string pattern = (fs::temp_directory_path() / "frame-image-fuzz-XXXXXX").string();
  FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr);
  folder = pattern;
  std::atexit(removeFolder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const uint8_t choice = input.ConsumeIntegral<uint8_t>();
  // Files are slow: one input in sixteen writes them.
  const bool toFiles = (choice & 0x1E) == 0;
  if (choice & 1) {
    FrameImage expected;
    const std::vector<uint8_t> dump = wellFormedFrame(input, &expected);
    const FrameDecode decode = decodeFrame(dump.data(), dump.size());
    checkDecode(decode);
    FUZZ_CHECK(decode.started && decode.ended);
    FUZZ_CHECK(describeFrameProblems(decode).empty());
    FUZZ_CHECK(samePicture(decode.image, expected));
    checkWriters(decode.image, toFiles);
    return 0;
  }
  const std::vector<uint8_t> dump = input.ConsumeRemainingBytes<uint8_t>();
  const FrameDecode decode = decodeFrame(dump.data(), dump.size());
  checkDecode(decode);
  if (decode.image.width > 0) checkWriters(decode.image, toFiles);
  return 0;
}
