#include "allocation_counter.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>

namespace {
thread_local bool countingThisThread = false;
std::atomic<int64_t> allocationCount{0};
std::atomic<int64_t> freeCount{0};

// Not inlined, so that a debugger can stop on every counted call.
[[maybe_unused]] __attribute__((noinline)) void countedCall(std::atomic<int64_t>& count) {
  count.fetch_add(1, std::memory_order_relaxed);
}

inline void noteAllocation() {
  if (countingThisThread) countedCall(allocationCount);
}
inline void noteFree(const volatile void* p) {
  if (p != nullptr && countingThisThread) countedCall(freeCount);
}
}  // namespace

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)

// The sanitizers' runtimes call these on every allocation and free they serve,
// malloc and operator new alike.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, std::size_t),
                                                         void (*freeHook)(const volatile void*));

namespace {
void onMalloc(const volatile void*, std::size_t) { noteAllocation(); }
void onFree(const volatile void* p) { noteFree(p); }

const bool hooksInstalled = __sanitizer_install_malloc_and_free_hooks(&onMalloc, &onFree) != 0;
}  // namespace

bool allocation_counter::available() { return hooksInstalled; }

#elif defined(__GLIBC__)

// glibc's own entry points; every allocation in the process, C or C++, passes
// through the replacements below.
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);

void* malloc(std::size_t n) {
  noteAllocation();
  return __libc_malloc(n);
}
void* calloc(std::size_t count, std::size_t n) {
  noteAllocation();
  return __libc_calloc(count, n);
}
void* realloc(void* p, std::size_t n) {
  noteAllocation();
  return __libc_realloc(p, n);
}
void* memalign(std::size_t alignment, std::size_t n) {
  noteAllocation();
  return __libc_memalign(alignment, n);
}
void* aligned_alloc(std::size_t alignment, std::size_t n) {
  noteAllocation();
  return __libc_memalign(alignment, n);
}
int posix_memalign(void** result, std::size_t alignment, std::size_t n) {
  noteAllocation();
  *result = __libc_memalign(alignment, n);
  return *result == nullptr ? 12 /* ENOMEM */ : 0;
}
void free(void* p) {
  noteFree(p);
  __libc_free(p);
}
}

bool allocation_counter::available() { return true; }

#else

bool allocation_counter::available() { return false; }

#endif

namespace allocation_counter {
void start() { countingThisThread = true; }
void stop() { countingThisThread = false; }
Counts read() { return {allocationCount.load(), freeCount.load()}; }
void clear() {
  allocationCount.store(0);
  freeCount.store(0);
}
}  // namespace allocation_counter
