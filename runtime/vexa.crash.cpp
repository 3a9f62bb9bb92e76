#include "vexa.crash.h"

#include <dirent.h>
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <httplib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "vexa.runtime.tasks.h"
#include "vexa.settings.h"
#include "vexa.types.h"

extern char** environ;

namespace vexa::crash {

namespace {

// Everything the handler touches is prepared at set-up: fixed buffers, no
// allocation, no locks, no stdio inside the handler.
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};
constexpr size_t kPathMax = 4096;
constexpr const char* kReporterPath = ".crash/crash_reporter";
constexpr const char* kLogFile = ".log.txt";

char g_db[kPathMax];       // <start folder>/.crash/db
char g_pending[kPathMax];  // <db>/pending
bool g_installed = false;
bool g_spawn_ready = false;
posix_spawnattr_t g_spawn_attr;
volatile sig_atomic_t g_in_handler = 0;
unsigned g_record_counter = 0;
size_t g_args_length = 0;  // length of the joined command line, 0: unknown
alignas(16) char g_alt_stack[64 * 1024];

// ---- async-signal-safe text helpers ---------------------------------------

struct Text {
  char* data;
  size_t cap;
  size_t len = 0;
  void add(const char* s) {
    while (s && *s && len + 1 < cap) data[len++] = *s++;
    data[len] = 0;
  }
  void add_u64(uint64_t v, unsigned base = 10) {
    char digits[24];
    int n = 0;
    do {
      unsigned d = unsigned(v % base);
      digits[n++] = char(d < 10 ? '0' + d : 'a' + d - 10);
      v /= base;
    } while (v && n < 24);
    char out[25];
    for (int i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
    out[n] = 0;
    add(out);
  }
  void add_i64(int64_t v) {
    if (v < 0) {
      add("-");
      add_u64(uint64_t(-(v + 1)) + 1);
    } else {
      add_u64(uint64_t(v));
    }
  }
};

void write_all(int fd, const char* data, size_t len) {
  while (len > 0) {
    ssize_t n = ::write(fd, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    len -= size_t(n);
  }
}

void write_str(int fd, const char* s) { write_all(fd, s, std::strlen(s)); }

const char* signal_name(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    case SIGTRAP: return "SIGTRAP";
    case SIGSYS: return "SIGSYS";
    default: return "signal";
  }
}

// strerror is not async-signal-safe: the few reasons a spawn fails with.
const char* errno_text(int e) {
  switch (e) {
    case ENOENT: return "No such file or directory";
    case EACCES: return "Permission denied";
    case ENOEXEC: return "Exec format error";
    case ENOMEM: return "Cannot allocate memory";
    case EAGAIN: return "Resource temporarily unavailable";
    case ENOTDIR: return "Not a directory";
    default: return "spawn failed";
  }
}

// Copies the log file next to the record so the upload carries the log of the
// run that crashed (the next start-up rotates it away).
void copy_log(const char* record_path) {
  char target[kPathMax];
  Text t{target, sizeof target};
  t.add(record_path);
  t.add(".log");
  int in = ::open(kLogFile, O_RDONLY | O_CLOEXEC);
  if (in < 0) return;
  int out = ::open(target, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out >= 0) {
    char buffer[4096];
    for (;;) {
      ssize_t n = ::read(in, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      write_all(out, buffer, size_t(n));
    }
    ::close(out);
  }
  ::close(in);
}

// Writes one crash record into <db>/pending. `sig` 0 means an exit-code report.
void write_record(int sig, const siginfo_t* info, int exit_code, bool with_backtrace) {
  if (!g_pending[0]) return;
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  char path[kPathMax];
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    Text p{path, sizeof path};
    p.add(g_pending);
    p.add("/");
    p.add_u64(uint64_t(now.tv_sec));
    p.add("-");
    p.add_u64(uint64_t(getpid()));
    p.add("-");
    p.add_u64(__atomic_fetch_add(&g_record_counter, 1, __ATOMIC_RELAXED));
    p.add(".crash");
    fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return;
  }
  if (fd < 0) return;

  char buffer[1024];
  Text t{buffer, sizeof buffer};
  t.add("vexa crash record\n");
  if (sig != 0) {
    t.add("reason: signal\nsignal: ");
    t.add_i64(sig);
    t.add("\nname: ");
    t.add(signal_name(sig));
    if (info) {
      t.add("\ncode: ");
      t.add_i64(info->si_code);
      t.add("\naddress: 0x");
      t.add_u64(reinterpret_cast<uintptr_t>(info->si_addr), 16);
    }
  } else {
    t.add("reason: exit code\nexit code: ");
    t.add_i64(exit_code);
  }
  t.add("\npid: ");
  t.add_u64(uint64_t(getpid()));
  t.add("\nargs length: ");
  t.add_u64(g_args_length);
  t.add("\ntime: ");
  t.add_u64(uint64_t(now.tv_sec));
  t.add("\n");
  write_all(fd, buffer, t.len);
  if (with_backtrace) {
    void* frames[64];
    int n = backtrace(frames, 64);
    write_str(fd, "backtrace:\n");
    backtrace_symbols_fd(frames, n, fd);
  }
  ::close(fd);
  copy_log(path);
}

bool spawn_reporter_signal_safe() {
  if (!g_spawn_ready) return false;
  char* const argv[] = {const_cast<char*>(kReporterPath), nullptr};
  pid_t pid = 0;
  // The reporter is optional: a game without one gets no error line.
  if (::access(kReporterPath, F_OK) != 0 && errno == ENOENT) return false;
  int r = posix_spawn(&pid, kReporterPath, nullptr, &g_spawn_attr, argv, environ);
  if (r != 0) {
    write_str(STDOUT_FILENO, "vexa / crash / couldn't run the crash reporter ");
    write_str(STDOUT_FILENO, errno_text(r));
    write_str(STDOUT_FILENO, "\n");
    return false;
  }
  return true;
}

void crash_handler(int sig, siginfo_t* info, void*) {
  const int saved_errno = errno;
  if (g_in_handler) {
    // A crash inside the handler: give up at once with the default action.
    signal(sig, SIG_DFL);
    raise(sig);
    return;
  }
  g_in_handler = 1;
  write_record(sig, info, 0, true);
  on_first_chance(sig);
  // Let the crash go on: the default action ends the process with this signal
  // once the handler returns (re-raised, or the faulting instruction re-runs).
  signal(sig, SIG_DFL);
  raise(sig);
  errno = saved_errno;
}

bool make_dirs(const char* path) {
  char buffer[kPathMax];
  size_t len = std::strlen(path);
  if (len == 0 || len >= sizeof buffer) return false;
  std::memcpy(buffer, path, len + 1);
  for (size_t i = 1; i <= len; ++i) {
    if (buffer[i] == '/' || buffer[i] == 0) {
      char c = buffer[i];
      buffer[i] = 0;
      if (::mkdir(buffer, 0755) != 0 && errno != EEXIST) return false;
      buffer[i] = c;
    }
  }
  struct stat st {};
  return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// The database under `folder`, or under the working folder when none is given.
void set_paths(const char* folder) {
  char cwd[kPathMax];
  if (folder && folder[0]) {
    if (std::strlen(folder) >= sizeof cwd) {
      g_db[0] = g_pending[0] = 0;
      return;
    }
    std::snprintf(cwd, sizeof cwd, "%s", folder);
  } else if (!::getcwd(cwd, sizeof cwd)) {
    std::snprintf(cwd, sizeof cwd, ".");
  }
  // One trailing separator is dropped so that the path has no empty part.
  size_t n = std::strlen(cwd);
  if (n > 1 && cwd[n - 1] == '/') cwd[--n] = 0;
  const int a = std::snprintf(g_db, sizeof g_db, "%s/.crash/db", std::strcmp(cwd, "/") == 0 ? "" : cwd);
  const int b = a < 0 || (size_t)a >= sizeof g_db ? -1 : std::snprintf(g_pending, sizeof g_pending, "%s/pending", g_db);
  // A start folder too long for the paths leaves crash records off rather
  // than writing them under a cut-off path.
  if (b < 0 || (size_t)b >= sizeof g_pending) g_db[0] = g_pending[0] = 0;
}

std::string read_whole(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

}  // namespace

// Cuts the logged command line ("vexa / Engine / args `...`") out of a log.
// With the argument text's length known the cut is exact; without it the rest
// of that log line goes.
std::string strip_arguments(const std::string& log, size_t args_length) {
  static const std::string kMarker = "vexa / Engine / args `";
  std::string out;
  size_t pos = 0;
  for (;;) {
    size_t at = log.find(kMarker, pos);
    if (at == std::string::npos) break;
    out.append(log, pos, at - pos);
    size_t after = at + kMarker.size();
    if (args_length > 0 && after + args_length < log.size() && log[after + args_length] == '`') {
      pos = after + args_length + 1;
    } else {
      size_t eol = log.find('\n', after);
      pos = eol == std::string::npos ? log.size() : eol + 1;
    }
  }
  out.append(log, pos, std::string::npos);
  return out;
}

namespace {

// The token travels only over TLS, except to this machine (tests, local
// collectors).
bool endpoint_allowed(const std::string& scheme, const std::string& host) {
  if (scheme == "https") return true;
  return scheme == "http" && (host == "localhost" || host.rfind("127.", 0) == 0 || host == "[::1]");
}

// Sends one record with the log of its run (the command line cut out). True
// when the endpoint accepted it. Neither the token nor the endpoint is printed.
bool upload_record(const char* endpoint, const char* token, const char* record_path) {
  const std::string url = endpoint;
  const size_t scheme_end = url.find("://");
  if (scheme_end == std::string::npos) {
    std::printf("vexa / crash / upload endpoint is not a URL, nothing uploaded\n");
    return false;
  }
  const std::string scheme = url.substr(0, scheme_end);
  const size_t path_start = url.find('/', scheme_end + 3);
  const std::string authority = url.substr(scheme_end + 3, path_start == std::string::npos
                                                               ? std::string::npos
                                                               : path_start - scheme_end - 3);
  const std::string path = path_start == std::string::npos ? "/" : url.substr(path_start);
  std::string host = authority;
  if (!host.empty() && host[0] != '[') host = host.substr(0, host.find(':'));
  else if (!host.empty()) host = host.substr(0, host.find(']') + 1);
  if (!endpoint_allowed(scheme, host)) {
    std::printf("vexa / crash / upload endpoint must use https, nothing uploaded\n");
    return false;
  }

  const std::string record = read_whole(record_path);
  size_t args_length = 0;
  const size_t field = record.find("\nargs length: ");
  if (field != std::string::npos) args_length = std::strtoull(record.c_str() + field + 14, nullptr, 10);
  const std::string log_path = std::string(record_path) + ".log";
  const std::string log = strip_arguments(read_whole(log_path), args_length);
  const char* name = std::strrchr(record_path, '/');
  name = name ? name + 1 : record_path;

  httplib::Client client(scheme + "://" + authority);
  client.enable_server_certificate_verification(true);
  client.set_connection_timeout(10, 0);
  client.set_read_timeout(30, 0);
  client.set_write_timeout(30, 0);
  httplib::MultipartFormDataItems items = {
      {"format", "minidump", "", ""},
      {"token", token, "", ""},
      {"upload_file_minidump", record, name, "application/octet-stream"},
  };
  if (!log.empty()) items.push_back({".log.txt", log, ".log.txt", "text/plain"});
  auto result = client.Post(path, items);
  if (!result) {
    std::printf("vexa / crash / upload failed: %s\n", httplib::to_string(result.error()).c_str());
    return false;
  }
  if (result->status < 200 || result->status > 299) {
    std::printf("vexa / crash / upload refused with status %d\n", result->status);
    return false;
  }
  return true;
}

bool is_record_name(const char* name) {
  size_t n = std::strlen(name);
  return n > 6 && name[0] != '.' && std::strcmp(name + n - 6, ".crash") == 0;
}

std::vector<std::string> pending_records() {
  std::vector<std::string> out;
  DIR* dir = ::opendir(g_pending);
  if (!dir) return out;
  while (dirent* e = ::readdir(dir)) {
    if (is_record_name(e->d_name)) out.push_back(std::string(g_pending) + "/" + e->d_name);
  }
  ::closedir(dir);
  return out;
}

}  // namespace

bool init(const char* joined_args, const char* folder) {
  if (g_installed) return true;
  g_args_length = joined_args ? std::strlen(joined_args) : 0;
  std::printf("vexa / crash / initializing the crash handler\n");
  set_paths(folder);
  if (make_dirs(g_pending)) {
    std::printf("vexa / crash / initializing the crash database and uploads\n");
  } else {
    std::printf("vexa / crash / failed to initialize the crash database and uploads\n");
  }

  // The reporter starts with default signal actions, nothing blocked (the
  // crashed signal is blocked inside the handler) and in a session of its own,
  // so it outlives the crashed process.
  if (posix_spawnattr_init(&g_spawn_attr) == 0) {
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&g_spawn_attr, &all);
    posix_spawnattr_setsigmask(&g_spawn_attr, &none);
    posix_spawnattr_setflags(&g_spawn_attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);
    g_spawn_ready = true;
  }

  // The first backtrace loads the unwinder; do it now, not inside a crash.
  void* frames[4];
  backtrace(frames, 4);

  stack_t ss {};
  ss.ss_sp = g_alt_stack;
  ss.ss_size = sizeof g_alt_stack;
  ss.ss_flags = 0;
  sigaltstack(&ss, nullptr);  // lets a stack overflow still reach the handler

  bool ok = true;
  for (int sig : kFatalSignals) {
    struct sigaction sa {};
    sa.sa_sigaction = crash_handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    if (sigaction(sig, &sa, nullptr) != 0) ok = false;
  }
  g_installed = ok;
  std::printf("vexa / crash / initialized the crash handler = %s\n", ok ? "yes" : "no");
  std::fflush(stdout);
  return ok;
}

void release() {
  // The handler, its paths and the prepared spawn attributes stay for the life
  // of the process: a crash during shutdown must still be recorded.
}

bool initialized() { return g_installed; }

bool on_first_chance(int signal_number) {
  (void)signal_number;
  write_str(STDOUT_FILENO, "vexa / crash / locating crash reporter\n");
  spawn_reporter_signal_safe();
  return false;
}

const char* database_path() {
  // Until set-up fixes it, the database follows the working folder.
  if (!g_installed) set_paths(nullptr);
  return g_db;
}

int report_pending() {
  database_path();
  struct stat st {};
  if (::stat(g_db, &st) != 0 || !S_ISDIR(st.st_mode) || !make_dirs(g_pending)) {
    std::printf("vexa / crash / failed to initialize the crash database and uploads\n");
    std::fflush(stdout);
    return -1;
  }
  std::printf("vexa / crash / initializing the crash database and trying uploads\n");
  std::vector<std::string> records = pending_records();
  std::printf("vexa / crash / found %d crashes not uploaded\n", int(records.size()));
  std::fflush(stdout);

  const char* endpoint = vexa::settings::get_string(vexa::hash32(kEndpointSetting), nullptr);
  const char* token = vexa::settings::get_string(vexa::hash32(kTokenSetting), nullptr);
  if (!records.empty() && endpoint && endpoint[0] && token && token[0]) {
    std::string completed = std::string(g_db) + "/completed";
    make_dirs(completed.c_str());
    int uploaded = 0;
    for (const std::string& record : records) {
      if (!upload_record(endpoint, token, record.c_str())) continue;
      ++uploaded;
      const char* name = std::strrchr(record.c_str(), '/') + 1;
      std::string moved = completed + "/" + name;
      std::rename(record.c_str(), moved.c_str());
      std::rename((record + ".log").c_str(), (moved + ".log").c_str());
    }
    std::printf("vexa / crash / uploaded %d of %d crashes\n", uploaded, int(records.size()));
    std::fflush(stdout);
  }
  return int(records.size());
}

void report_exit_code(int code) {
  if (code == 0) return;
  std::printf("vexa / crash / non zero exit code, reporting %d\n", code);
  std::fflush(stdout);
  database_path();
  make_dirs(g_pending);
  write_record(0, nullptr, code, true);
  std::printf("vexa / crash / locating crash reporter\n");
  std::fflush(stdout);
  // The reporter is optional: when there is none there is nothing to start
  // and nothing to say.
  if (::access(kReporterPath, F_OK) != 0 && errno == ENOENT) return;
  if (vexa::runtime::uv_loop()) {
    char error[256];
    const char* argv[] = {kReporterPath, nullptr};
    if (!vexa::runtime::spawn_detached(kReporterPath, argv, error, sizeof error)) {
      std::printf("vexa / crash / couldn't run the crash reporter %s\n", error);
      std::fflush(stdout);
    } else {
      vexa::runtime::poll_uv();
    }
  } else {
    if (!g_spawn_ready && posix_spawnattr_init(&g_spawn_attr) == 0) {
      posix_spawnattr_setflags(&g_spawn_attr, POSIX_SPAWN_SETSID);
      g_spawn_ready = true;
    }
    spawn_reporter_signal_safe();
  }
}

}  // namespace vexa::crash
