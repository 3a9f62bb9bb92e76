#pragma once
// Counts the deliveries of a signal to this process for the life of the
// object, in place of the signal's action, which is put back at the end. A
// test stands it in for a signal whose default action would end the test
// program (SIGPIPE), so that a delivery the code under test should have
// kept from the process is a failed check instead.

#include <signal.h>

#include <atomic>

namespace vexa::test {

class SignalCounter {
 public:
  explicit SignalCounter(int sig) : sig_(sig) {
    counts_[sig].store(0);
    struct sigaction counting = {};
    counting.sa_handler = &count_one;
    sigemptyset(&counting.sa_mask);
    installed_ = sigaction(sig, &counting, &previous_) == 0;
  }
  ~SignalCounter() {
    if (installed_) sigaction(sig_, &previous_, nullptr);
  }
  SignalCounter(const SignalCounter&) = delete;
  SignalCounter& operator=(const SignalCounter&) = delete;

  // Whether the counting handler took the signal's place.
  bool installed() const { return installed_; }
  // The deliveries since the object was made.
  int count() const { return counts_[sig_].load(); }

 private:
  static void count_one(int sig) { counts_[sig].fetch_add(1); }

  inline static std::atomic<int> counts_[NSIG];
  int sig_;
  bool installed_ = false;
  struct sigaction previous_ = {};
};

}  // namespace vexa::test
