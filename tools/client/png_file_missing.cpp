// The build found no libpng: PNG names are refused with a message that says
// so, and PPM still works.
#include "tools/client/image_file.h"
#include "tools/client/png_file.h"

bool pngSupported() { return false; }

bool writePngFile(const std::string&, const std::string& shown, const FrameImage&,
                  std::string* error) {
  *error = "cannot write " + shown +
           ": this marlquin-client was built without PNG support; use a .ppm name";
  return false;
}

bool encodePng(const FrameImage&, std::vector<uint8_t>* out, std::string* error) {
  out->clear();
  *error = "this build has no PNG support";
  return false;
}
