/*
 * Sets the process-wide limit on malloc arenas through glibc's mallopt.
 */
#include "platform/memory.h"

#include <malloc.h>

namespace platform {

void limitAllocatorArenas(int count) { mallopt(M_ARENA_MAX, count); }

}  // namespace platform
