#include "vexa.runtime.signals.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "io/vexa.io.h"
#include "vexa.log.h"

namespace vexa::runtime::signals {

namespace {

// SIGHUP is the terminal closing, SIGQUIT its Ctrl-\\; SIGUSR1 would end the
// process by its default action, and SIGXCPU is a CPU-time limit's warning
// (sent at a soft limit below the hard one, `ulimit -S -t`; at the hard limit
// the system sends SIGKILL, which no handler sees): each ends the game in
// order, as SIGTERM does, so that destroy() runs and the children end with
// the engine.
constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGXCPU};
constexpr const char* kEndSignalNames[] = {"SIGTERM", "SIGINT", "SIGHUP", "SIGQUIT", "SIGUSR1", "SIGXCPU"};
constexpr size_t kEndSignalCount = sizeof kEndSignals / sizeof kEndSignals[0];
static_assert(sizeof kEndSignalNames / sizeof kEndSignalNames[0] == kEndSignalCount);
// Which of them have the handler; the others were ignored when it was to be
// installed and are left so.
bool g_handled[kEndSignalCount] = {};

// The signal that asked first; 0 while none did. Lock-free, so the handlers
// may read and swap it on any thread.
std::atomic<int> g_requested{0};
static_assert(std::atomic<int>::is_always_lock_free);
// When the first request arrived (monotonic nanoseconds, never 0 once set);
// 0 while none has. Its compare-and-swap decides which handler was first.
std::atomic<long long> g_first_at{0};
static_assert(std::atomic<long long>::is_always_lock_free);
// How many steps hold the end (see hold_end), and the signal of a request
// that waits for them; 0 while none waits.
std::atomic<int> g_end_holds{0};
std::atomic<int> g_end_waiting{0};
bool g_installed = false;
// Whether the frame loop has taken the request (main thread only).
bool g_taken = false;

// Builds "vexa / runtime / signal <n>: <why>, ending now\n" without allocating
// and writes it to standard error (the only output a handler may use).
void say_ending(int sig, const char* why) {
  char text[160];
  size_t n = 0;
  auto add = [&](const char* s) {
    while (*s && n + 1 < sizeof text) text[n++] = *s++;
  };
  add("vexa / runtime / signal ");
  char digits[12];
  int d = 0;
  unsigned v = (unsigned)sig;
  do {
    digits[d++] = char('0' + v % 10);
    v /= 10;
  } while (v && d < 11);
  while (d > 0 && n + 1 < sizeof text) text[n++] = digits[--d];
  add(": ");
  add(why);
  add(", ending now\n");
  (void)!write(STDERR_FILENO, text, n);
}

void set_handler(int sig, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // Interrupted system calls go on: the handlers only note the request.
  action.sa_flags = handler == SIG_DFL ? 0 : SA_RESTART;
  sigaction(sig, &action, nullptr);
}

// Ends the process by the default action of `sig`; should that not end it
// (the signal blocked everywhere), by _exit with the shell's code for it. A
// file being written whole loses its temporary file, so that the end leaves
// the old file and nothing beside it.
[[noreturn]] void end_now(int sig, const char* why) {
  say_ending(sig, why);
  vexa::io::remove_write_temps();
  set_handler(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  _exit(128 + sig);
}

void on_grace_over(int) {
  const int sig = g_requested.load();
  end_now(sig ? sig : SIGTERM, "the engine did not end within its grace");
}

// Monotonic nanoseconds; clock_gettime may be called from a handler.
long long now_ns() {
  struct timespec t {};
  clock_gettime(CLOCK_MONOTONIC, &t);
  const long long ns = (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
  return ns != 0 ? ns : 1;
}

void on_end_signal(int sig) {
  const int saved_errno = errno;
  const long long now = now_ns();
  long long first = 0;
  if (g_first_at.compare_exchange_strong(first, now)) {
    // The first request: the frame loop handles it; the grace, an alarm whose
    // handler is only set now, bounds how long that may take.
    g_requested.store(sig);
    set_handler(SIGALRM, on_grace_over);
    alarm(kEndGraceSeconds);
    errno = saved_errno;
    return;
  }
  // The system sends SIGXCPU again for every processor second past the soft
  // limit: a repeat is the same warning, not a second request (the grace
  // still bounds the end, the hard limit the processor time).
  if (sig == SIGXCPU) {
    errno = saved_errno;
    return;
  }
  // One request sent as several signals (to the process, then to its group)
  // asks once: only a request made later ends the process at once.
  if (now - first < (long long)kTogetherMilliseconds * 1000000LL) {
    errno = saved_errno;
    return;
  }
  // A step that holds the end finishes first: its release ends the process.
  // The request is noted before the holds are counted, and whichever of the
  // handler and the last release takes it back ends the process, once.
  g_end_waiting.store(sig);
  if (g_end_holds.load() > 0) {
    errno = saved_errno;
    return;
  }
  if (g_end_waiting.exchange(0) != 0) end_now(sig, "asked again to end");
  errno = saved_errno;
}

// Says once which end signals were found ignored and so stay ignored: a
// game started as a background job does not end on Ctrl-C, and its log
// tells why. Nothing when none was.
void log_ignored() {
  std::string names;
  size_t count = 0, listed = 0;
  for (size_t i = 0; i < kEndSignalCount; ++i) count += g_handled[i] ? 0 : 1;
  if (count == 0) return;
  for (size_t i = 0; i < kEndSignalCount; ++i) {
    if (g_handled[i]) continue;
    if (listed > 0) names += listed + 1 == count ? " and " : ", ";
    names += kEndSignalNames[i];
    ++listed;
  }
  vexa::log::info("vexa / runtime / {} {} ignored when the engine started and {} ignored: {} not end it\n", names,
                  count == 1 ? "was" : "were", count == 1 ? "stays" : "stay", count == 1 ? "it does" : "they do");
}

}  // namespace

void hold_end() { g_end_holds.fetch_add(1); }

void release_end() {
  if (g_end_holds.fetch_sub(1) != 1) return;
  if (const int sig = g_end_waiting.exchange(0); sig != 0) end_now(sig, "asked again to end");
}

bool ignored(int sig) {
  struct sigaction current {};
  return sigaction(sig, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO) &&
         current.sa_handler == SIG_IGN;
}

void install() {
  uninstall();
  g_requested.store(0);
  g_first_at.store(0);
  g_end_waiting.store(0);
  g_taken = false;
  // A signal that the engine was started with ignored stays ignored, as
  // shells and daemons keep it: `nohup` ignores SIGHUP so that the game
  // outlives its terminal, and a shell without job control starts a
  // background job with SIGINT and SIGQUIT ignored.
  sigset_t handled;
  sigemptyset(&handled);
  for (size_t i = 0; i < kEndSignalCount; ++i) {
    g_handled[i] = !ignored(kEndSignals[i]);
    if (!g_handled[i]) continue;
    set_handler(kEndSignals[i], on_end_signal);
    sigaddset(&handled, kEndSignals[i]);
  }
  log_ignored();
  // A launcher may start the engine with them blocked (the mask survives the
  // exec): unblocked here, on the main thread, so that they are heard; one
  // that came while they were blocked is taken now, as a request. Threads
  // started earlier keep the mask they began with, and the main thread takes
  // the signals for them.
  //
  // The engine relies on two more: SIGALRM, the grace's alarm (a game stuck
  // in a loop would otherwise outlive its end request), and SIGCHLD, by which
  // the event loop learns that a child it started has ended. A SIGALRM left
  // pending by the launcher is dropped first: it was not the engine's alarm,
  // and its default action would end the engine at start.
  //
  // A launcher may also start the engine with SIGCHLD ignored (the action
  // survives the exec), and then the system reaps every child at its end:
  // no exit code of a child could be read (each would read 0). It gets its
  // default action back, as programs that wait for their children do. A
  // handler already installed (the event loop's, once it has started a
  // child) is left as it is.
  if (ignored(SIGCHLD)) set_handler(SIGCHLD, SIG_DFL);
  sigset_t pending;
  sigemptyset(&pending);
  if (sigpending(&pending) == 0 && sigismember(&pending, SIGALRM) == 1) {
    struct sigaction current {};
    if (sigaction(SIGALRM, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO) &&
        current.sa_handler == SIG_DFL) {
      set_handler(SIGALRM, SIG_IGN);
      set_handler(SIGALRM, SIG_DFL);
    }
  }
  sigaddset(&handled, SIGALRM);
  sigaddset(&handled, SIGCHLD);
  pthread_sigmask(SIG_UNBLOCK, &handled, nullptr);
  g_installed = true;
}

void uninstall() {
  if (!g_installed) return;
  if (g_first_at.load() != 0) {
    alarm(0);
    set_handler(SIGALRM, SIG_DFL);
    // The handlers stay: a signal sent together with the request that ended
    // the engine may still be on its way, and belongs to that request (the
    // process would otherwise end by it after an orderly end). A later
    // request ends the process at once, as the default action would.
  } else {
    for (size_t i = 0; i < kEndSignalCount; ++i)
      if (g_handled[i]) set_handler(kEndSignals[i], SIG_DFL);
  }
  g_installed = false;
}

int end_requested() { return g_requested.load(); }

int end_pending() { return g_taken ? 0 : g_requested.load(); }

int take_request() {
  const int sig = end_pending();
  if (sig != 0) g_taken = true;
  return sig;
}

void keep_running() {
  if (!g_installed || g_first_at.load() == 0) return;
  alarm(0);
}

}  // namespace vexa::runtime::signals
