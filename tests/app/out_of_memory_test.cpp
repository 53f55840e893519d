// How the program ends when memory runs out, each end in a process of its
// own: one fixed line and status 1 for want of memory, any other fault as it
// would end anyway.

#include "app/out_of_memory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <csignal>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <thread>

namespace {
std::atomic<bool> gRefusing{false};
}  // namespace

#if !defined(SKETCH_SANITIZED)
// The test's own heap, refusing on cue as one out of memory does; glibc's
// frees what it gives.
extern "C" void* __libc_malloc(std::size_t bytes);
extern "C" void* malloc(std::size_t bytes) {
  if (gRefusing.load(std::memory_order_relaxed)) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_malloc(bytes);
}
#endif

namespace {

constexpr char kLine[] =
    "^smoothing-sketch: out of memory; the program ends \\(nothing is saved\\)\n$";

// A library that goes on with the null an allocation gave it.
void FaultOnNull(int lastError) {
  EndOnOutOfMemory();
  errno = lastError;
  volatile int* nothing = nullptr;
  *nothing = 1;
}

void FaultWhileRefused() {
  EndOnOutOfMemory();
  gRefusing = true;
  errno = 0;
  volatile int* nothing = nullptr;
  *nothing = 1;
}

void AbortAfter(int lastError) {
  EndOnOutOfMemory();
  errno = lastError;
  std::abort();
}

// What a thread throws reaches no catch, as an exception out of the toolkit
// does.
TEST(OutOfMemoryEnd, Endings) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        EndOnOutOfMemory();
        std::thread([] { throw std::bad_alloc(); }).join();
      },
      testing::ExitedWithCode(1), kLine)
      << "a bad_alloc nothing catches";
  EXPECT_EXIT(
      {
        EndOnOutOfMemory();
        std::thread([] { throw std::runtime_error("not memory"); }).join();
      },
      testing::KilledBySignal(SIGABRT), "")
      << "another exception nothing catches";
  if (!kFaultsEndForWantOfMemory) GTEST_SKIP() << "faults are not caught in this build";
  EXPECT_EXIT(FaultOnNull(ENOMEM), testing::ExitedWithCode(1), kLine)
      << "a null used after a refused allocation";
  EXPECT_EXIT(FaultOnNull(0), testing::KilledBySignal(SIGSEGV), "")
      << "a fault with memory to spare";
  EXPECT_EXIT(FaultOnNull(ENOENT), testing::KilledBySignal(SIGSEGV), "")
      << "a fault after a failure of another kind";
  EXPECT_EXIT(FaultWhileRefused(), testing::ExitedWithCode(1), kLine)
      << "a fault while the heap refuses";
  EXPECT_EXIT(AbortAfter(ENOMEM), testing::ExitedWithCode(1), kLine)
      << "an assertion that an allocation gave something";
  EXPECT_EXIT(AbortAfter(0), testing::KilledBySignal(SIGABRT), "")
      << "an abort with memory to spare";
}

// Asked whether the heap gives, the answer is the heap's, not the compiler's:
// one that sees an allocation freed unused may take it to succeed.
TEST(OutOfMemoryEnd, HeapGivesAsTheHeapDoes) {
  if (!kFaultsEndForWantOfMemory) GTEST_SKIP() << "the sanitizer owns the heap";
  gRefusing = true;
  const bool whileRefusing = HeapGives();
  gRefusing = false;
  EXPECT_FALSE(whileRefusing);
  EXPECT_TRUE(HeapGives());
}

}  // namespace
