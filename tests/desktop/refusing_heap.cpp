// Preloaded into the program under test: its heap, refusing allocations on
// cue, as a machine out of memory does. Every malloc-family call counts; from
// the one numbered REFUSE_FROM (counting from 0 at load), or from the next
// one once the process gets SIGUSR1, REFUSE_COUNT of them return null
// (every one when unset). operator new and the toolkit's C libraries alike
// take their memory here.

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstdlib>

extern "C" {
void* __libc_malloc(std::size_t bytes);
void* __libc_calloc(std::size_t count, std::size_t bytes);
void* __libc_realloc(void* memory, std::size_t bytes);
void* __libc_memalign(std::size_t alignment, std::size_t bytes);
void __libc_free(void* memory);
}

namespace {

std::atomic<long> gCount{0};
std::atomic<long> gFrom{LONG_MAX};
long gRefused = LONG_MAX;

long Number(const char* name, long otherwise) {
  const char* text = std::getenv(name);
  return text && *text ? std::strtol(text, nullptr, 10) : otherwise;
}

void OnCue(int) { gFrom.store(gCount.load()); }

__attribute__((constructor)) void Start() {
  gFrom.store(Number("REFUSE_FROM", LONG_MAX));
  gRefused = Number("REFUSE_COUNT", LONG_MAX);
  struct sigaction cue {};
  cue.sa_handler = OnCue;
  cue.sa_flags = SA_RESTART;
  sigaction(SIGUSR1, &cue, nullptr);
}

bool Refuse() {
  const long index = gCount.fetch_add(1, std::memory_order_relaxed);
  const long from = gFrom.load(std::memory_order_relaxed);
  if (index < from || index - from >= gRefused) return false;
  errno = ENOMEM;
  return true;
}

}  // namespace

extern "C" {

void* malloc(std::size_t bytes) { return Refuse() ? nullptr : __libc_malloc(bytes); }
void* calloc(std::size_t count, std::size_t bytes) {
  return Refuse() ? nullptr : __libc_calloc(count, bytes);
}
void* realloc(void* memory, std::size_t bytes) {
  return bytes > 0 && Refuse() ? nullptr : __libc_realloc(memory, bytes);
}
void free(void* memory) { __libc_free(memory); }
void* memalign(std::size_t alignment, std::size_t bytes) {
  return Refuse() ? nullptr : __libc_memalign(alignment, bytes);
}
void* aligned_alloc(std::size_t alignment, std::size_t bytes) {
  return memalign(alignment, bytes);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t bytes) {
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* memory = memalign(alignment, bytes);
  if (!memory) return ENOMEM;
  *out = memory;
  return 0;
}
void* valloc(std::size_t bytes) { return memalign(4096, bytes); }

}  // extern "C"
