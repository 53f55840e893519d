#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <new>

#include "window/sketch/sketch_memory.h"

// Memory that refuses what a test says: every block larger than `largest`
// bytes, or `failCount` allocations from the one numbered `failAt` (counting
// from 0). It counts the allocations it was asked for and the bytes it holds.
// Its blocks come from malloc, so that a test counting operator new through
// Admit does not count them twice.
class TestMemory final : public SketchMemory {
 public:
  std::size_t largest = std::numeric_limits<std::size_t>::max();
  long failAt = -1;
  long failCount = 1;

  // Counts one allocation of `bytes`; whether it may be had.
  bool Admit(std::size_t bytes) {
    const std::lock_guard lock(mutex_);
    return AdmitLocked(bytes);
  }
  void* Allocate(std::size_t bytes) override {
    const std::lock_guard lock(mutex_);
    if (!AdmitLocked(bytes)) return nullptr;
    void* memory = std::malloc(bytes ? bytes : 1);
    if (memory) held_ += bytes;
    return memory;
  }
  void Free(void* memory, std::size_t bytes) override {
    const std::lock_guard lock(mutex_);
    held_ -= bytes;
    std::free(memory);
  }
  long Count() const {
    const std::lock_guard lock(mutex_);
    return count_;
  }
  std::size_t Held() const {
    const std::lock_guard lock(mutex_);
    return held_;
  }

 private:
  bool AdmitLocked(std::size_t bytes) {
    const long index = count_++;
    const bool refused = failAt >= 0 && index >= failAt && index - failAt < failCount;
    return bytes <= largest && !refused;
  }

  mutable std::mutex mutex_;
  long count_ = 0;
  std::size_t held_ = 0;
};
