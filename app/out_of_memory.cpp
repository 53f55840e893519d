#include "app/out_of_memory.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <new>
#include <thread>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

[[noreturn]] void OnTerminate() {
  bool outOfMemory = false;
  // Rethrowing the exception being handled allocates nothing.
  if (std::current_exception()) {
    try {
      throw;
    } catch (const std::bad_alloc&) {
      outOfMemory = true;
    } catch (...) {
    }
  }
  if (!outOfMemory) std::abort();
  EndOutOfMemory();
}

std::atomic<bool> gEnding{false};
std::atomic<bool> gToolkitSpoke{false};

[[noreturn]] void WaitForTheEnd() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace

void EndOutOfMemory() {
  // Another thread is ending the program already, and says so.
  if (gEnding.exchange(true)) WaitForTheEnd();
  if (gToolkitSpoke) {
    // Its line is out or on its way, and the toolkit exits after it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::_Exit(1);
  }
  static const char kLine[] = "smoothing-sketch: out of memory; the program ends (nothing is saved)\n";
#if defined(_WIN32)
  (void)!_write(2, kLine, sizeof kLine - 1);
#else
  (void)!write(2, kLine, sizeof kLine - 1);
#endif
  std::_Exit(1);
}

void ToolkitEnding() {
  gToolkitSpoke = true;
  if (gEnding) WaitForTheEnd();
}

void EndOnOutOfMemory() { std::set_terminate(OnTerminate); }
