#pragma once
// Waiting in tests for what a test checks (a process's end, a line in a log,
// a file) rather than for a time on the clock. The wait looks again every few
// milliseconds for as long as it takes; its one bound is a last guard against
// a hang, far beyond what a sanitized engine drawing in software needs on a
// busy machine (a 2-core machine at a load of 30 gives each process about a
// fifteenth of a core).

#include <chrono>
#include <thread>

namespace vexa::test {

// How long a wait goes on at most before the test gives up on it.
inline constexpr std::chrono::minutes kWaitBound{30};

// Calls `done` every `every` until it answers true; false when kWaitBound
// passed first.
template <typename Done>
bool wait_until(Done&& done, std::chrono::milliseconds every = std::chrono::milliseconds(10)) {
  const auto until = std::chrono::steady_clock::now() + kWaitBound;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return done();
    std::this_thread::sleep_for(every);
  }
  return true;
}

}  // namespace vexa::test
