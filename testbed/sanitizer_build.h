// Whether this build runs under a sanitizer. A sanitizer keeps freed memory
// in quarantine and shadow memory of its own: the resident size of a
// sanitizer build says nothing about the program's.
#pragma once

// g++ names a sanitizer build with a macro, clang with __has_feature.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define MARLQUIN_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#define MARLQUIN_SANITIZED 1
#endif
#endif

namespace testing_support {

#ifdef MARLQUIN_SANITIZED
constexpr bool SANITIZER_BUILD = true;
#else
constexpr bool SANITIZER_BUILD = false;
#endif

}  // namespace testing_support
