// The page's files (tools/web/page/), built into the program by the build.
#pragma once

#include <cstddef>

struct PageFile {
  const char* path;         // "/app.js"
  const char* contentType;  // "text/javascript; charset=utf-8"
  const unsigned char* data;
  size_t size;
};

extern const PageFile PAGE_FILES[];
extern const size_t PAGE_FILE_COUNT;
