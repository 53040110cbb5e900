// Compiled into every program of a ThreadSanitizer build, and into no other.
//
// libstdc++ 12's std::atomic<std::shared_ptr<T>> guards its pointer with a
// lock bit, but load() lets go of that lock with a relaxed store, so the
// sanitizer sees the pointer read in load() and the write in a later
// exchange() on another thread as unordered. Every port reference of the
// bridge is such an atomic, so the report would come from any shutdown. The
// suppression names only the library's own internals; a race on what the
// pointer leads to is still reported.
extern "C" const char* __tsan_default_suppressions() { return "race:std::_Sp_atomic\n"; }
