#include "tools/sim/synthetic_scene.h"

#include <algorithm>
#include <cmath>

#include "protocol/tracking_record.h"

namespace sim {

namespace {

constexpr double PI = 3.14159265358979323846;

// The red disc of the dumped picture.
constexpr int DISC_COLUMN = 40, DISC_ROW = 71, DISC_HALF_WIDTH = 6, DISC_HALF_HEIGHT = 10;

// The target: half sizes in picture units, and how far the picture moves per
// servo step (the picture is taller than wide, so tilt moves it further).
constexpr double TARGET_HALF_WIDTH = 5, TARGET_HALF_HEIGHT = 8;
constexpr double COLUMNS_PER_PAN_STEP = 0.5, ROWS_PER_TILT_STEP = 0.75;
constexpr double PICTURE_MIDDLE_X = 40.5, PICTURE_MIDDLE_Y = 72.0;
constexpr int LINE_HALF_WIDTH = 2;

uint8_t dataByte(int value) {
  // Only the packet start may be 255.
  return static_cast<uint8_t>(std::clamp(value, 0, 254));
}

int windowArea(const CameraWindow& window) {
  return (window.x2 - window.x1 + 1) * (window.y2 - window.y1 + 1);
}

// The part of [low, high] within [from, to], rounded inwards; false when
// nothing is left.
bool clip(double low, double high, int from, int to, int* first, int* last) {
  *first = std::max(from, static_cast<int>(std::ceil(low)));
  *last = std::min(to, static_cast<int>(std::floor(high)));
  return *first <= *last;
}

}  // namespace

Rgb syntheticPixel(int column, int row) {
  const int c = column % CAMERA_COLUMNS, r = row % CAMERA_ROWS;
  const double dx = static_cast<double>(c - DISC_COLUMN) / DISC_HALF_WIDTH;
  const double dy = static_cast<double>(r - DISC_ROW) / DISC_HALF_HEIGHT;
  if (dx * dx + dy * dy <= 1.0) return {240, 16, 16};
  return {static_cast<uint8_t>(16 + c * 224 / (CAMERA_COLUMNS - 1)),
          static_cast<uint8_t>(16 + r * 224 / (CAMERA_ROWS - 1)), 128};
}

size_t syntheticFrameSize(int columns, int rows) {
  return 2 + static_cast<size_t>(columns) * (1 + 3 * static_cast<size_t>(rows));
}

std::string syntheticFrame(int columns, int rows) {
  std::string frame;
  frame.reserve(syntheticFrameSize(columns, rows));
  frame.push_back(static_cast<char>(FRAME_START_MARK));
  for (int column = 0; column < columns; ++column) {
    frame.push_back(static_cast<char>(COLUMN_START_MARK));
    for (int row = 0; row < rows; ++row) {
      const Rgb pixel = syntheticPixel(column, row);
      frame.push_back(static_cast<char>(pixel.r));
      frame.push_back(static_cast<char>(pixel.g));
      frame.push_back(static_cast<char>(pixel.b));
    }
  }
  frame.push_back(static_cast<char>(FRAME_END_MARK));
  return frame;
}

ServoAim targetAim(double seconds) {
  return {145.0 + 30.0 * std::sin(2 * PI * seconds / 24.0),
          115.0 + 20.0 * std::sin(2 * PI * seconds / 17.0)};
}

TrackedBlob targetInView(ServoAim aim, int pan, int tilt, const CameraWindow& window) {
  // A pan above the aim shows the target towards high x, a tilt below the
  // aim towards high y: the directions in which the bridge's servo step
  // moves pan down and tilt up.
  const double x = PICTURE_MIDDLE_X + (pan - aim.pan) * COLUMNS_PER_PAN_STEP;
  const double y = PICTURE_MIDDLE_Y + (aim.tilt - tilt) * ROWS_PER_TILT_STEP;
  int x1, x2, y1, y2;
  if (!clip(x - TARGET_HALF_WIDTH, x + TARGET_HALF_WIDTH, window.x1, window.x2, &x1, &x2) ||
      !clip(y - TARGET_HALF_HEIGHT, y + TARGET_HALF_HEIGHT, window.y1, window.y2, &y1, &y2)) {
    return TrackedBlob{};
  }
  const int area = (x2 - x1 + 1) * (y2 - y1 + 1);
  // The target is round: it fills about pi/4 of its rectangle.
  const int pixels =
      std::max(1, static_cast<int>(std::lround(area * 0.785 * 255 / windowArea(window))));
  return {dataByte((x1 + x2 + 1) / 2),
          dataByte((y1 + y2 + 1) / 2),
          dataByte(x1),
          dataByte(y1),
          dataByte(x2),
          dataByte(y2),
          dataByte(pixels),
          200};
}

double movingLineColumn(double seconds) { return 40.0 + 25.0 * std::sin(2 * PI * seconds / 16.0); }

TrackedBlob lineInView(double column, const CameraWindow& window) {
  const int middle = static_cast<int>(std::lround(column));
  int x1, x2;
  if (!clip(middle - LINE_HALF_WIDTH, middle + LINE_HALF_WIDTH, window.x1, window.x2, &x1, &x2)) {
    return TrackedBlob{};
  }
  const int area = (x2 - x1 + 1) * (window.y2 - window.y1 + 1);
  const int pixels = std::max(1, area * 255 / windowArea(window));
  return {dataByte((x1 + x2 + 1) / 2),
          dataByte((window.y1 + window.y2 + 1) / 2),
          dataByte(x1),
          dataByte(window.y1),
          dataByte(x2),
          dataByte(window.y2),
          dataByte(pixels),
          230};
}

std::string trackingPacketBytes(const TrackedBlob& b, bool middleMass, bool raw) {
  if (raw && middleMass) {
    const auto packet =
        makeTrackingPacket('M', b.mx, b.my, b.x1, b.y1, b.x2, b.y2, b.pixels, b.confidence);
    return std::string(packet.begin(), packet.end());
  }
  if (raw) {
    const uint8_t fields[] = {b.x1, b.y1, b.x2, b.y2, b.pixels, b.confidence};
    std::string packet = {static_cast<char>(PACKET_START), 'C'};
    for (const uint8_t field : fields)
      packet.push_back(static_cast<char>(field == 255 ? 254 : field));
    return packet;
  }
  auto n = [](uint8_t v) { return " " + std::to_string(v); };
  if (middleMass) {
    return "M" + n(b.mx) + n(b.my) + n(b.x1) + n(b.y1) + n(b.x2) + n(b.y2) + n(b.pixels) +
           n(b.confidence) + "\r";
  }
  return "C" + n(b.x1) + n(b.y1) + n(b.x2) + n(b.y2) + n(b.pixels) + n(b.confidence) + "\r";
}

}  // namespace sim
