// A fuzz run in a forked child process with a deadline, so that a crash, a
// hang or an unbounded allocation is reported with the document that caused
// it instead of taking the test runner down. The child writes each document
// to a record before building it; the record lives in shared memory, so it
// survives the child's death. POSIX only.
#pragma once

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <functional>
#include <string>

namespace fuzz_test {

// Where the child writes what it is about to build: the text is cut to the
// record's size.
class Record {
 public:
  Record(char* memory, std::size_t size) : memory_(memory), size_(size) {}

  void write(const std::string& text) const {
    const std::size_t n = std::min(text.size(), size_ - 1);
    std::memcpy(memory_, text.data(), n);
    memory_[n] = '\0';
  }

 private:
  char* memory_;
  std::size_t size_;
};

struct ForkedOutcome {
  bool started = false;   // the record and the child were made (else `last` says why not)
  bool finished = false;  // the child ended before the deadline (else it was killed)
  int status = 0;         // as waitpid reports it
  std::string last;       // the record the child wrote last
};

// Runs `run` in a child process whose address space is limited to
// `child_memory_bytes` (under ASan the allocator limits of the program's
// __asan_default_options play that part), waiting at most `deadline_ms`;
// `run`'s result is the child's exit status.
inline ForkedOutcome run_forked(std::size_t record_size, [[maybe_unused]] rlim_t child_memory_bytes, int deadline_ms,
                                const std::function<int(const Record&)>& run) {
  ForkedOutcome outcome;
  void* shared = mmap(nullptr, record_size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) {
    outcome.last = "(no shared memory for the record)";
    return outcome;
  }
  char* memory = static_cast<char*>(shared);
  memory[0] = '\0';
  const pid_t child = fork();
  if (child < 0) {
    munmap(shared, record_size);
    outcome.last = "(no child process)";
    return outcome;
  }
  outcome.started = true;
  if (child == 0) {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // A document that slips past the size checks fails with bad_alloc here
    // instead of exhausting a shared machine.
    const rlimit limit{child_memory_bytes, child_memory_bytes};
    setrlimit(RLIMIT_AS, &limit);
#endif
    _exit(run(Record(memory, record_size)));
  }

  for (int waited_ms = 0; waited_ms < deadline_ms; waited_ms += 10) {
    if (waitpid(child, &outcome.status, WNOHANG) == child) {
      outcome.finished = true;
      break;
    }
    usleep(10000);
  }
  if (!outcome.finished) {
    kill(child, SIGKILL);
    waitpid(child, &outcome.status, 0);
  }
  outcome.last = memory;
  munmap(shared, record_size);
  return outcome;
}

}  // namespace fuzz_test
