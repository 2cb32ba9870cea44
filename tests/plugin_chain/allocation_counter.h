#pragma once

// Counts heap allocations and frees made by threads that switched counting on.
// Replaces malloc and friends in plain builds (so that C code and JUCE's own
// heap blocks count too) and operator new and delete under the sanitizers,
// whose runtimes own malloc.

#include <atomic>
#include <cstdint>

namespace allocation_counter {

struct Counts {
  int64_t allocations = 0;
  int64_t frees = 0;
};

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
