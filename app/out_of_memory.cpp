#include "app/out_of_memory.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <new>
#include <thread>

#if defined(_WIN32)
#include <io.h>
#else
#include <signal.h>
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

bool HeapGives() {
  // Called through a pointer the compiler cannot see through: an allocation
  // freed unused may otherwise be taken to succeed, and left out.
  static void* (*volatile const allocate)(std::size_t) = ::malloc;
  void* probe = allocate(64);
  const bool gave = probe != nullptr;
  std::free(probe);
  return gave;
}

void ToolkitEnding() {
  gToolkitSpoke = true;
  if (gEnding) WaitForTheEnd();
}

#if !defined(_WIN32) && !defined(SKETCH_SANITIZED)
namespace {

// The faulting thread's stack may be what ran out: the main thread's
// handler runs on a stack of its own.
alignas(16) char gFaultStack[64 * 1024];

[[noreturn]] void FaultAsItWould(int signal) {
  ::signal(signal, SIG_DFL);
  sigset_t faults;
  sigemptyset(&faults);
  sigaddset(&faults, signal);
  pthread_sigmask(SIG_UNBLOCK, &faults, nullptr);
  raise(signal);
  std::_Exit(128 + signal);
}

std::atomic<int> gFault{0};

// The probe below never returned: the fault came from inside the heap.
void OnProbeStuck(int) { FaultAsItWould(gFault.load()); }

// Toolkit libraries written in C use what an allocation returns without
// looking, and fault on the null pointer, or assert that it is none and
// abort. A fault or an abort on a thread whose last failed call failed for
// want of memory, or while the heap refuses a small allocation, is that, and
// ends as the program does for want of memory; any other ends by its signal,
// with its core, as it would.
void OnFault(int signal) {
  if (errno == ENOMEM) EndOutOfMemory();
  gFault = signal;
  ::signal(SIGALRM, OnProbeStuck);
  alarm(2);
  const bool gives = HeapGives();
  alarm(0);
  if (!gives) EndOutOfMemory();
  // Returning re-runs the faulting instruction, or lets abort go on, under
  // the default action.
  ::signal(signal, SIG_DFL);
}

void EndFaultsForWantOfMemory() {
  stack_t stack{};
  stack.ss_sp = gFaultStack;
  stack.ss_size = sizeof gFaultStack;
  sigaltstack(&stack, nullptr);
  struct sigaction action {};
  action.sa_handler = OnFault;
  action.sa_flags = SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  sigaction(SIGSEGV, &action, nullptr);
  sigaction(SIGABRT, &action, nullptr);
  sigaction(SIGBUS, &action, nullptr);
}

}  // namespace
#endif

void EndOnOutOfMemory() {
  std::set_terminate(OnTerminate);
  // A sanitizer's own report of a fault says more than a core.
#if !defined(_WIN32) && !defined(SKETCH_SANITIZED)
  EndFaultsForWantOfMemory();
#endif
}
