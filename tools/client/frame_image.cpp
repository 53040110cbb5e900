/*
 * Turns the bytes of a dump into a picture in two passes: decodeFrame first sorts pixel bytes into
 * a list of columns, then fixes one height for them and copies them into rows. Damaged input does
 * not stop it; the damage is counted in FrameDecode instead. The functions after decodeFrame only
 * read those counts, so they can be called in any order on a finished result.
 */
#include "tools/client/frame_image.h"

#include <algorithm>
#include <map>

namespace {

struct Column {
  std::vector<uint8_t> rgb;  // whole pixels only
  int partialBytes = 0;      // 0..2 bytes of a pixel still open
};

// The most common column length; of equally common ones the longest.
int commonHeight(const std::vector<Column>& columns) {
  // The map is walked from the smallest height up, so >= lets the taller of two equally common
  // heights win: columns of 4, 4, 6 and 6 pixels give 6. No columns give 0.
  std::map<int, int> counts;
  for (const auto& column : columns) ++counts[static_cast<int>(column.rgb.size() / 3)];
  int best = 0, bestCount = 0;
  for (const auto& [height, count] : counts) {
    if (count >= bestCount) {
      best = height;
      bestCount = count;
    }
  }
  return best;
}

}  // namespace

FrameDecode decodeFrame(const uint8_t* bytes, size_t length) {
  FrameDecode decode;
  std::vector<Column> columns;
  bool inFrame = false;
  for (size_t i = 0; i < length && !decode.ended; ++i) {
    const uint8_t b = bytes[i];
    if (b == FRAME_START_MARK) {
      // A repeated mark is only counted; the columns gathered so far are kept.
      if (inFrame) ++decode.extraMarks;
      inFrame = decode.started = true;
    } else if (b == COLUMN_START_MARK) {
      // A column without a frame-start mark before it: the mark was lost,
      // the frame begins here.
      inFrame = true;
      columns.emplace_back();
    } else if (b == FRAME_END_MARK) {
      // An end mark ahead of the frame is ignored. Inside it, the mark stops the loop, so the
      // prompt that follows is not taken for a pixel byte.
      if (inFrame) decode.ended = true;
    } else if (inFrame) {
      if (columns.empty()) {
        ++decode.strayBytes;
        continue;
      }
      Column& column = columns.back();
      column.rgb.push_back(b);
      // Runs 1, 2, 0 with each byte, so 152 bytes leave 2, which the trimming below cuts off to
      // keep 50 whole pixels.
      column.partialBytes = (column.partialBytes + 1) % 3;
    }
    // Bytes before the frame (the camera's answer text) are not picture.
  }

  for (auto& column : columns) {
    decode.partialPixelBytes += column.partialBytes;
    column.rgb.resize(column.rgb.size() - column.partialBytes);
  }
  decode.columns = static_cast<int>(columns.size());
  const int height = commonHeight(columns);
  // Without a height there is nothing to measure columns against, so the short and long counts
  // stay 0.
  if (decode.columns == 0 || height == 0) return decode;

  FrameImage& image = decode.image;
  image.width = decode.columns;
  image.height = height;
  // The zero fill is what makes missing pixels black, as the loop below writes only those that
  // arrived.
  image.rgb.assign(static_cast<size_t>(image.width) * image.height * 3, 0);
  for (int x = 0; x < image.width; ++x) {
    const auto& pixels = columns[x].rgb;
    const int count = static_cast<int>(pixels.size() / 3);
    if (count < height) ++decode.shortColumns;
    if (count > height) ++decode.longColumns;
    for (int y = 0; y < std::min(count, height); ++y) {
      // Columns arrive top to bottom but the picture is stored by rows: in a picture 80 wide, x =
      // 2, y = 1 starts at byte (80 + 2) * 3 = 246.
      std::copy_n(pixels.begin() + y * 3, 3,
                  image.rgb.begin() + (static_cast<size_t>(y) * image.width + x) * 3);
    }
  }
  return decode;
}

bool frameCutShort(const FrameDecode& decode) {
  return !decode.ended || decode.shortColumns > 0 || decode.partialPixelBytes > 0;
}

bool frameIrregular(const FrameDecode& decode) {
  // A missing start mark counts only if a column came, so an empty dump is cut short but not
  // irregular.
  return decode.extraMarks > 0 || decode.strayBytes > 0 || decode.longColumns > 0 ||
         (decode.columns > 0 && !decode.started);
}

std::string describeFrameProblems(const FrameDecode& decode) {
  std::vector<std::string> parts;
  if (!decode.ended) parts.push_back("no end-of-frame mark");
  if (decode.columns > 0 && !decode.started) parts.push_back("no frame-start mark");
  if (decode.shortColumns > 0) {
    parts.push_back(std::to_string(decode.shortColumns) + " column(s) short of " +
                    std::to_string(decode.image.height) + " pixels");
  }
  if (decode.longColumns > 0) {
    parts.push_back(std::to_string(decode.longColumns) + " column(s) longer than " +
                    std::to_string(decode.image.height) + " pixels, cut");
  }
  if (decode.partialPixelBytes > 0) {
    parts.push_back(std::to_string(decode.partialPixelBytes) + " byte(s) of unfinished pixels");
  }
  if (decode.extraMarks > 0) {
    parts.push_back(std::to_string(decode.extraMarks) + " extra frame-start mark(s)");
  }
  if (decode.strayBytes > 0) {
    parts.push_back(std::to_string(decode.strayBytes) + " byte(s) outside any column");
  }
  std::string text;
  for (const auto& part : parts) {
    if (!text.empty()) text += ", ";
    text += part;
  }
  return text;
}
