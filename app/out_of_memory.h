#pragma once

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SKETCH_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SKETCH_SANITIZED 1
#endif
#endif

// A std::bad_alloc that nothing catches, out of the toolkit or the program,
// ends the program with one fixed line on stderr and status 1, written
// without allocating, instead of an abort; any other exception still aborts.
// Where kFaultsEndForWantOfMemory, so does a segmentation or bus fault, or an
// abort, on a thread whose last failed call failed for want of memory or
// while the heap refuses even a small allocation: a library used the null it
// was given, or asserted it had none. Any other fault or abort ends by its
// signal, as it would. Windows has no such faults to catch, and a
// sanitizer's report of a fault says more than the line.
void EndOnOutOfMemory();
#if defined(_WIN32) || defined(SKETCH_SANITIZED)
inline constexpr bool kFaultsEndForWantOfMemory = false;
#else
inline constexpr bool kFaultsEndForWantOfMemory = true;
#endif

// Whether the heap gives a small allocation right now.
bool HeapGives();

// Ends the program at once with that line and status 1.
[[noreturn]] void EndOutOfMemory();

// Called by a thread of the toolkit about to end the program with a line of
// its own: waits, when another thread is ending it for want of memory, for
// that end, so that one line is said; otherwise returns, and an end for want
// of memory that comes after says nothing more.
void ToolkitEnding();
