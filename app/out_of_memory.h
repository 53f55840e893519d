#pragma once

// A std::bad_alloc that nothing catches, out of the toolkit or the program,
// ends the program with one fixed line on stderr and status 1, written
// without allocating, instead of an abort; any other fault still aborts.
// Elsewhere than on Windows a segmentation or bus fault while the heap
// refuses even a small allocation (a library that used a null it was given)
// ends the same way; any other fault ends by its signal, as it would
// (builds with a sanitizer keep the sanitizer's report instead).
void EndOnOutOfMemory();

// Ends the program at once with that line and status 1.
[[noreturn]] void EndOutOfMemory();

// Called by a thread of the toolkit about to end the program with a line of
// its own: waits, when another thread is ending it for want of memory, for
// that end, so that one line is said; otherwise returns, and an end for want
// of memory that comes after says nothing more.
void ToolkitEnding();
