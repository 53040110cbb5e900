#include "tools/client/frame_image.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A pixel value within the camera's 16..240 that tells where it belongs.
uint8_t channel(int x, int y, int c) {
  return static_cast<uint8_t>(16 + (x * 7 + y * 3 + c * 50) % 224);
}

// What the frame-dump port delivers for a whole frame: the camera's answer,
// the frame, the prompt.
std::vector<uint8_t> dumpBytes(int columns, int rows) {
  const std::string ack = "ACK\r";
  std::vector<uint8_t> bytes(ack.begin(), ack.end());
  bytes.push_back(FRAME_START_MARK);
  for (int x = 0; x < columns; ++x) {
    bytes.push_back(COLUMN_START_MARK);
    for (int y = 0; y < rows; ++y) {
      for (int c = 0; c < 3; ++c) bytes.push_back(channel(x, y, c));
    }
  }
  bytes.push_back(FRAME_END_MARK);
  bytes.push_back(':');
  return bytes;
}

void expectPixel(const FrameImage& image, int x, int y, uint8_t r, uint8_t g, uint8_t b) {
  const size_t at = (static_cast<size_t>(y) * image.width + x) * 3;
  ASSERT_LT(at + 2, image.rgb.size());
  EXPECT_EQ(image.rgb[at], r) << x << "," << y;
  EXPECT_EQ(image.rgb[at + 1], g) << x << "," << y;
  EXPECT_EQ(image.rgb[at + 2], b) << x << "," << y;
}

void expectSourcePixel(const FrameImage& image, int x, int y) {
  expectPixel(image, x, y, channel(x, y, 0), channel(x, y, 1), channel(x, y, 2));
}

TEST(FrameImage, AWholeFrameGivesTheCameraPictureColumnByColumn) {
  const auto bytes = dumpBytes(CAMERA_COLUMNS, CAMERA_ROWS);
  ASSERT_EQ(bytes.size(), static_cast<size_t>(FRAME_BYTES) + 5);  // ACK\r and ':'
  const FrameDecode decode = decodeFrame(bytes.data(), bytes.size());
  EXPECT_EQ(decode.image.width, 80);
  EXPECT_EQ(decode.image.height, 143);
  EXPECT_FALSE(frameCutShort(decode));
  EXPECT_FALSE(frameIrregular(decode));
  EXPECT_EQ(describeFrameProblems(decode), "");
  for (auto [x, y] : {std::pair{0, 0}, {79, 0}, {0, 142}, {79, 142}, {40, 71}}) {
    expectSourcePixel(decode.image, x, y);
  }
}

TEST(FrameImage, AFrameCutShortKeepsWhatArrivedAndSaysSo) {
  // Cut in the middle of column 30 (index 29), in the middle of a pixel.
  auto bytes = dumpBytes(CAMERA_COLUMNS, CAMERA_ROWS);
  const size_t cut = 4 + 1 + 29 * (1 + CAMERA_ROWS * 3) + 1 + 50 * 3 + 2;
  bytes.resize(cut);
  const FrameDecode decode = decodeFrame(bytes.data(), bytes.size());
  EXPECT_TRUE(frameCutShort(decode));
  EXPECT_EQ(decode.image.width, 30);
  EXPECT_EQ(decode.image.height, CAMERA_ROWS);
  EXPECT_EQ(decode.shortColumns, 1);
  EXPECT_EQ(decode.partialPixelBytes, 2);
  expectSourcePixel(decode.image, 28, 142);
  expectSourcePixel(decode.image, 29, 49);
  expectPixel(decode.image, 29, 50, 0, 0, 0);  // never arrived: black
  const std::string problems = describeFrameProblems(decode);
  EXPECT_NE(problems.find("no end-of-frame mark"), std::string::npos) << problems;
  EXPECT_NE(problems.find("1 column(s) short of 143 pixels"), std::string::npos) << problems;
}

TEST(FrameImage, MissingBytesInOneColumnDoNotChangeThePictureShape) {
  auto bytes = dumpBytes(CAMERA_COLUMNS, CAMERA_ROWS);
  // Column 10 loses 6 bytes (two pixels) in its middle.
  const size_t column10 = 4 + 1 + 10 * (1 + CAMERA_ROWS * 3);
  bytes.erase(bytes.begin() + column10 + 100, bytes.begin() + column10 + 106);
  const FrameDecode decode = decodeFrame(bytes.data(), bytes.size());
  EXPECT_EQ(decode.image.width, 80);
  EXPECT_EQ(decode.image.height, 143);
  EXPECT_TRUE(decode.ended);
  EXPECT_EQ(decode.shortColumns, 1);
  EXPECT_TRUE(frameCutShort(decode));
  expectSourcePixel(decode.image, 11, 0);  // the next column stands where it belongs
}

TEST(FrameImage, ExtraMarksAndStrayBytesAreCountedNotDrawn) {
  auto bytes = dumpBytes(3, 4);
  // A second frame-start mark and a stray byte ahead of the first column.
  const size_t firstColumn = 4 + 1;
  bytes.insert(bytes.begin() + firstColumn, {FRAME_START_MARK, 100});
  // An empty extra column before the end mark makes one short column.
  bytes.insert(bytes.end() - 2, COLUMN_START_MARK);
  // Bytes after the end mark are not picture.
  bytes.insert(bytes.end(), {FRAME_END_MARK, 200, COLUMN_START_MARK, 50});
  const FrameDecode decode = decodeFrame(bytes.data(), bytes.size());
  EXPECT_EQ(decode.extraMarks, 1);
  EXPECT_EQ(decode.strayBytes, 1);
  EXPECT_EQ(decode.image.width, 4);
  EXPECT_EQ(decode.image.height, 4);
  EXPECT_EQ(decode.shortColumns, 1);
  EXPECT_TRUE(frameIrregular(decode));
  expectSourcePixel(decode.image, 0, 0);
  expectSourcePixel(decode.image, 2, 3);
}

TEST(FrameImage, ALongColumnIsCutToTheCommonHeight) {
  auto bytes = dumpBytes(5, 6);
  // A lost column mark merges columns 2 and 3 into one of 12 pixels.
  const size_t column3 = 4 + 1 + 3 * (1 + 6 * 3);
  bytes.erase(bytes.begin() + column3);
  const FrameDecode decode = decodeFrame(bytes.data(), bytes.size());
  EXPECT_EQ(decode.image.width, 4);
  EXPECT_EQ(decode.image.height, 6);
  EXPECT_EQ(decode.longColumns, 1);
  EXPECT_TRUE(frameIrregular(decode));
  EXPECT_FALSE(frameCutShort(decode));
}

TEST(FrameImage, NoPictureWithoutPixels) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"nothing", {}},
      {"only the answer", {'A', 'C', 'K', '\r', ':'}},
      {"a frame of empty columns",
       {FRAME_START_MARK, COLUMN_START_MARK, COLUMN_START_MARK, FRAME_END_MARK, ':'}},
      {"pixels before any column", {FRAME_START_MARK, 100, 100, 100, FRAME_END_MARK}},
  };
  for (const auto& c : cases) {
    const FrameDecode decode = decodeFrame(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(decode.image.width * decode.image.height, 0) << c.what;
    EXPECT_TRUE(decode.image.rgb.empty()) << c.what;
  }
}

TEST(FrameImage, AFrameWithoutItsStartMarkStillDecodes) {
  auto bytes = dumpBytes(2, 3);
  bytes.erase(bytes.begin() + 4);  // the frame-start mark
  const FrameDecode decode = decodeFrame(bytes.data(), bytes.size());
  EXPECT_EQ(decode.image.width, 2);
  EXPECT_EQ(decode.image.height, 3);
  EXPECT_TRUE(frameIrregular(decode));
  EXPECT_NE(describeFrameProblems(decode).find("no frame-start mark"), std::string::npos);
  expectSourcePixel(decode.image, 1, 2);
}

}  // namespace
