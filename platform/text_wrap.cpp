#include "platform/text_wrap.h"

#include <algorithm>

namespace platform {

std::vector<std::string> wrapLine(const std::string& line, int width) {
  const size_t room = static_cast<size_t>(std::max(width, 1));
  std::vector<std::string> rows;
  size_t start = 0;
  while (line.size() - start > room) {
    // The last blank that leaves the row within its room; none: cut the
    // word at the row's end.
    const size_t blank = line.rfind(' ', start + room);
    if (blank == std::string::npos || blank <= start) {
      rows.push_back(line.substr(start, room));
      start += room;
      continue;
    }
    rows.push_back(line.substr(start, blank - start));
    start = blank + 1;
  }
  rows.push_back(line.substr(start));
  return rows;
}

}  // namespace platform
