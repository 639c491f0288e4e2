#pragma once

// TOVRIN_SANITIZED: built with AddressSanitizer or ThreadSanitizer (g++ says so with a macro,
// clang with __has_feature). Their shadow memory takes terabytes of address space, so a memory
// bound cannot be set and a peak of memory says nothing of the program's own.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TOVRIN_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TOVRIN_SANITIZED 1
#endif
#endif
