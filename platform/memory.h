// How the C library's allocator keeps memory, for programs that must stay
// small.
#pragma once

namespace platform {

// The allocator gives each thread that allocates an arena of its own (up to
// eight per core), and each keeps what it once used; a program with many
// mostly idle threads (a web server's pool) grows large that way. Caps the
// arenas at count, shared by all threads. Call before starting threads.
void limitAllocatorArenas(int count);

}  // namespace platform
