// Breaking a line of text into rows of a given width, for the window's boxes:
// an error that names a device, its path and the reason is longer than a
// terminal is wide.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The rows of line, each at most width characters: broken at blanks (the
// blank at a break is dropped), a word longer than a row cut where the row
// ends. An empty line is one empty row; width < 1 counts as 1.
std::vector<std::string> wrapLine(const std::string& line, int width);

}  // namespace platform
