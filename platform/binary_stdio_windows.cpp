// Windows writes "\r\n" for each "\n" on a stream in text mode; the
// programs write the same bytes on both systems (a journal line, a
// client's reply on standard output, a picture piped on), so standard
// input, output and error are put in binary mode before main runs. A
// console shows a lone "\n" as a line break all the same. Linked into
// every program (CMakeLists.txt), as no call reaches it.
#include <fcntl.h>
#include <io.h>

#include <cstdio>

namespace {

const bool binaryStandardStreams = [] {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  return true;
}();

}  // namespace
