/*
 * Counts heap allocations and frees while the real allocator still does the work. Each replacement
 * entry point first calls noteAllocation or noteFree, which bump a shared atomic only when the
 * calling thread's flag was set by start(). Under AddressSanitizer or ThreadSanitizer the C++
 * operator new and delete family is replaced. Otherwise the C allocation functions are replaced
 * and forward to glibc's __libc_ entry points. Counts from all counting threads accumulate until
 * clear(), and read() loads the two totals separately, so a read taken during counting may pair
 * values from slightly different moments.
 */
#include "allocation_counter.h"

#include <cstdlib>
#include <new>

namespace {
// Per thread, so while one thread measures, allocations made by threads that never called start()
// are not counted.
thread_local bool countingThisThread = false;
std::atomic<int64_t> allocationCount{0};
std::atomic<int64_t> freeCount{0};

// Not inlined, so that a debugger can stop on every counted call.
__attribute__((noinline)) void countedCall(std::atomic<int64_t>& count) {
  // Relaxed ordering is enough because only the totals matter, not their order against other
  // memory operations.
  count.fetch_add(1, std::memory_order_relaxed);
}

inline void noteAllocation() {
  if (countingThisThread) countedCall(allocationCount);
}
inline void noteFree(void* p) {
  // Releasing a null pointer frees nothing, so it is not counted as a free.
  if (p != nullptr && countingThisThread) countedCall(freeCount);
}
}  // namespace

namespace allocation_counter {
void start() { countingThisThread = true; }
void stop() { countingThisThread = false; }
Counts read() { return {allocationCount.load(), freeCount.load()}; }
void clear() {
  allocationCount.store(0);
  freeCount.store(0);
}
}  // namespace allocation_counter

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)

void* operator new(std::size_t n) {
  noteAllocation();
  // A zero-byte request still gets one byte, so each successful new returns a distinct non-null
  // pointer.
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
// The array and nothrow forms forward to counted single forms or count once themselves, so each
// call is counted exactly once.
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  noteAllocation();
  return std::malloc(n == 0 ? 1 : n);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void* operator new(std::size_t n, std::align_val_t a) {
  noteAllocation();
  const auto alignment = static_cast<std::size_t>(a);
  // The size is rounded up to a multiple of the alignment for aligned_alloc, e.g. 10 bytes at
  // alignment 16 become 16.
  if (void* p = std::aligned_alloc(alignment, (n + alignment - 1) / alignment * alignment)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n, std::align_val_t a) { return operator new(n, a); }
void operator delete(void* p) noexcept {
  noteFree(p);
  std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }
void operator delete(void* p, std::align_val_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::align_val_t) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { operator delete(p); }

#else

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
  // Every realloc counts as one allocation, whether it grows, shrinks or starts from a null
  // pointer; the old block is not counted as freed.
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
  // Failure is reported through the return value, not errno.
  return *result == nullptr ? 12 /* ENOMEM */ : 0;
}
void free(void* p) {
  noteFree(p);
  __libc_free(p);
}
}

#endif
