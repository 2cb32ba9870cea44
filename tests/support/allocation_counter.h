#pragma once

// Counts the heap allocations and frees made by threads that switched counting
// on, so a test can show that real-time code touches the heap not once. Linked
// into a test program, it sees every heap call of the process, C or C++ (JUCE's
// and Eigen's own blocks come from malloc): in plain glibc builds it replaces
// malloc and its relatives, under the sanitizers, whose runtimes own the
// allocator, it listens through their allocation hooks.

#include <cstdint>

namespace allocation_counter {

struct Counts {
  int64_t allocations = 0;
  int64_t frees = 0;
};

// False where no heap call can be seen (neither glibc nor a sanitizer, as on
// Windows): the counts then stay at zero, and a test skips.
bool available();

// Counting applies to the calling thread only, from start() to stop().
void start();
void stop();
Counts read();
void clear();

class Scope {
 public:
  Scope() { start(); }
  ~Scope() { stop(); }
};

}  // namespace allocation_counter
