/*
 * Tests the writing of picture files against a real folder that each fixture test gets fresh and
 * that is deleted afterwards. Besides the contents, the tests compare the list of names in that
 * folder, which exposes a temporary file left behind after success or failure. The PNG test reads
 * its file back through libpng and exists only in builds that have it.
 */
#include "tools/client/image_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#ifdef MARLQUIN_HAVE_PNG
#include <png.h>
#endif

namespace {

namespace fs = std::filesystem;

// The bytes run 0, 37, 74 and so on, and as 37 is odd they repeat only after 256, so shifted or
// swapped bytes show up in a comparison.
FrameImage testImage(int width, int height) {
  FrameImage image;
  image.width = width;
  image.height = height;
  for (int i = 0; i < width * height * 3; ++i)
    image.rgb.push_back(static_cast<uint8_t>(i * 37 % 256));
  return image;
}

class ImageFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name in the path keeps the tests of this fixture apart. Clearing the folder first
    // removes what an aborted run may have left.
    dir_ = fs::temp_directory_path() /
           ("marlquin-client-test-" +
            std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // The names in the folder, so that a temporary file left behind shows.
  std::vector<std::string> names() const {
    // The iteration order is unspecified, so comparing the result directly suits only folders with
    // a single entry.
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir_))
      found.push_back(entry.path().filename().string());
    return found;
  }
  fs::path dir_;
};

TEST_F(ImageFileTest, PpmHoldsHeaderAndPixels) {
  const FrameImage image = testImage(3, 2);
  const std::string path = (dir_ / "frame.ppm").string();
  std::string error;
  ASSERT_TRUE(writeImageFile(path, image, &error)) << error;
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string header = "P6\n3 2\n255\n";
  // 3 * 2 pixels of 3 bytes make the 18.
  ASSERT_EQ(bytes.size(), header.size() + 18);
  EXPECT_EQ(bytes.substr(0, header.size()), header);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + header.size(), bytes.end()), image.rgb);
  EXPECT_EQ(names(), std::vector<std::string>{"frame.ppm"});
}

#ifdef MARLQUIN_HAVE_PNG
TEST_F(ImageFileTest, PngReadsBackWithTheSameSizeAndPixels) {
  const FrameImage image = testImage(80, 143);
  // The capitals check that the extension is matched in any case: a PPM written under this name
  // would fail to open as PNG below.
  const std::string path = (dir_ / "frame.PNG").string();
  std::string error;
  ASSERT_TRUE(writeImageFile(path, image, &error)) << error;
  EXPECT_EQ(names(), std::vector<std::string>{"frame.PNG"});

  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  ASSERT_NE(png_image_begin_read_from_file(&png, path.c_str()), 0) << png.message;
  EXPECT_EQ(png.width, 80u);
  EXPECT_EQ(png.height, 143u);
  // Must come after the begin call, which sets the format from the file, and before
  // PNG_IMAGE_SIZE, which depends on it: here 80 * 143 * 3 = 34320 bytes.
  png.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(png));
  ASSERT_NE(png_image_finish_read(&png, nullptr, pixels.data(), 0, nullptr), 0) << png.message;
  EXPECT_EQ(pixels, image.rgb);
}
#endif

TEST_F(ImageFileTest, AnExistingFileIsReplacedWhole) {
  const std::string path = (dir_ / "frame.ppm").string();
  {
    // The unnamed stream closes at the end of the statement, so the old text is on disk before the
    // new picture is written.
    std::ofstream(path)
        << "an older picture, longer than the new one will be .......................";
  }
  std::string error;
  ASSERT_TRUE(writeImageFile(path, testImage(1, 1), &error)) << error;
  // 11 header bytes and one pixel make 14; writing over the old text without truncating it would
  // leave a longer file.
  EXPECT_EQ(fs::file_size(path), std::string("P6\n1 1\n255\n").size() + 3);
  EXPECT_EQ(names(), std::vector<std::string>{"frame.ppm"});
}

TEST_F(ImageFileTest, AFailedWriteLeavesNoFileUnderEitherName) {
  // The target is a folder: the temporary file is written, the rename fails.
  const fs::path target = dir_ / "taken.ppm";
  // The inner folder keeps the target from being empty, so a plain remove could not clear it out
  // of the way.
  fs::create_directories(target / "inside");
  std::string error;
  EXPECT_FALSE(writeImageFile(target.string(), testImage(2, 2), &error));
  EXPECT_NE(error.find("taken.ppm"), std::string::npos) << error;
  EXPECT_EQ(names(), std::vector<std::string>{"taken.ppm"});
  EXPECT_TRUE(fs::is_directory(target));

  // A folder that does not exist: nothing can be created at all.
  const std::string nowhere = (dir_ / "missing" / "frame.png").string();
  // Holds in both builds: with libpng the file cannot be created, without it the name is refused,
  // and either message names frame.png.
  EXPECT_FALSE(writeImageFile(nowhere, testImage(2, 2), &error));
  EXPECT_NE(error.find("frame.png"), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

TEST(ImageFile, TheTemporaryNameIsHiddenBesideTheTarget) {
  const std::string name = temporaryNameFor("/some/where/frame.png");
  EXPECT_EQ(name.rfind("/some/where/.frame.png.part-", 0), 0u) << name;
  // Both calls get the same path, so only the random part can tell the names apart.
  EXPECT_NE(temporaryNameFor("frame.png"), temporaryNameFor("frame.png"));
}

}  // namespace
