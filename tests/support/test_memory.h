#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>
#include <new>

#include "window/sketch/sketch_memory.h"

// Memory that refuses what a test says: every block larger than `largest`
// bytes, or the allocation numbered `failAt` (counting from 0). It counts
// the allocations it was asked for and the bytes it holds.
class TestMemory final : public SketchMemory {
 public:
  std::size_t largest = std::numeric_limits<std::size_t>::max();
  long failAt = -1;

  void* Allocate(std::size_t bytes) override {
    const std::lock_guard lock(mutex_);
    const long index = count_++;
    if (bytes > largest || index == failAt) return nullptr;
    void* memory = ::operator new(bytes, std::nothrow);
    if (memory) held_ += bytes;
    return memory;
  }
  void Free(void* memory, std::size_t bytes) override {
    const std::lock_guard lock(mutex_);
    held_ -= bytes;
    ::operator delete(memory);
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
  mutable std::mutex mutex_;
  long count_ = 0;
  std::size_t held_ = 0;
};
