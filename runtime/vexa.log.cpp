/*
 * Sends log messages through one spdlog logger to the console, an in-memory ring, a callback, a
 * log file and, under a debugger, standard error. `setup_log` picks a writable path, rotates the
 * old files, builds the sinks and publishes the logger last; `shutdown_log` takes it away again.
 * Outside that span `write` puts messages straight on standard output. The level is held in the
 * logger and in an atomic copy for quick checks, so each change has to set both. Set-up puts the
 * level back to info, so the configured level must be applied after it.
 */
#include "vexa.log.h"

#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "bind/vexa.runtime.sdl.rw.h"
#include "io/vexa.io.h"
#include "io/vexa.strings.h"
#include "vexa.log.sinks.h"
#include "vexa.settings.h"
#include "vexa.types.h"

namespace vexa::runtime {
// Not cleared by `shutdown_log`, so `history` still answers afterwards; the next set-up replaces
// it with an empty ring.
std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> log_ring;
std::shared_ptr<LogCallbackSink> log_callback;
}  // namespace vexa::runtime

namespace {

constexpr std::size_t kRingMessages = 1024;
// Rotated files kept beside the current one: `.log.1.txt` to `.log.3.txt`.
constexpr int kKeptLogFiles = 3;
constexpr const char* kLogFile = ".log.txt";

// The level every check reads; kept beside the logger's own so that a
// filtered message costs one atomic load.
std::atomic<int> g_level{static_cast<int>(vexa::log::Level::info)};
// The logger while it exists; null before setup_log and after shutdown_log.
std::atomic<std::shared_ptr<spdlog::logger>> g_logger;

// Set while this thread runs the callback. A message logged from inside the callback still reaches
// the other sinks but is not passed to the callback again, which would recurse without end.
thread_local bool t_in_callback = false;

std::unique_ptr<spdlog::formatter> make_formatter() {
  // The message alone, local time, no line ending added.
  return std::make_unique<spdlog::pattern_formatter>("%v", spdlog::pattern_time_type::local, "");
}

// Whether `path` can be opened for appending; the test open creates the file.
bool can_append(const char* path) {
  vexa::runtime::sdl::RWSlot slot = nullptr;
  // Append mode leaves an existing log as it is, so the rotation that follows still finds the last
  // run's text.
  vexa::runtime::sdl::rw_open(&slot, path, "ab");
  if (!slot) return false;
  vexa::runtime::sdl::rw_close(&slot);
  return true;
}

// "dir/.log.txt" -> ("dir/.log", ".txt"): the extension starts at the last
// dot of the file name, unless that dot opens the name or ends it.
std::pair<std::string, std::string> split_extension(const std::string& path) {
  const auto dot = path.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot == path.size() - 1) return {path, ""};
  const auto sep = path.find_last_of('/');
  // The last dot must lie inside the file name and not open it: in "a.b/log" it belongs to the
  // folder, and in "dir/.log" it starts the name, so neither has an extension.
  if (sep != std::string::npos && dot <= sep + 1) return {path, ""};
  return {path.substr(0, dot), path.substr(dot)};
}

// Index 0 is the current file; index 2 of ".log.txt" is ".log.2.txt".
std::string indexed_name(const std::string& path, int index) {
  if (index == 0) return path;
  auto [stem, ext] = split_extension(path);
  return fmt::format("{}.{}{}", stem, index, ext);
}

bool path_exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// The result of the removal is ignored, as the target often does not exist; only the rename
// decides, and its errno is what the caller prints.
bool replace_file(const std::string& from, const std::string& to) {
  std::remove(to.c_str());
  return std::rename(from.c_str(), to.c_str()) == 0;
}

// A plain cast, so the values of Level have to match those of spdlog's enum.
spdlog::level::level_enum to_spdlog(vexa::log::Level level) {
  return static_cast<spdlog::level::level_enum>(static_cast<int>(level));
}

}  // namespace

namespace vexa::log {

void write(Level level, std::string_view message) {
  if (level == Level::off) return;
  // The local shared pointer keeps the logger alive until this call ends, even if another thread
  // shuts logging down meanwhile.
  if (auto logger = g_logger.load()) {
    // Passed as a finished string and not as a format, so braces in the message are printed as
    // they are.
    logger->log(to_spdlog(level), spdlog::string_view_t(message.data(), message.size()));
    return;
  }
  // Whole, zero bytes included.
  std::fwrite(message.data(), 1, message.size(), stdout);
}

bool enabled(Level level) {
  return level != Level::off && static_cast<int>(level) >= g_level.load(std::memory_order_relaxed);
}

void flush() {
  if (auto logger = g_logger.load())
    logger->flush();
  else
    std::fflush(stdout);
}

// Names are compared exactly, in lower case. Null and unknown names give `off` just like "off"
// itself, so a caller who needs the difference must look at the name, as `set_log_level` does.
Level level_from_name(const char* name) {
  if (!name) return Level::off;
  struct Entry { const char* name; Level level; };
  static const Entry kNames[] = {
      {"trace", Level::trace}, {"debug", Level::debug},   {"info", Level::info},
      {"warning", Level::warn}, {"warn", Level::warn},    {"error", Level::err},
      {"err", Level::err},      {"critical", Level::critical}, {"off", Level::off},
  };
  for (const auto& e : kNames)
    if (std::strcmp(name, e.name) == 0) return e.level;
  return Level::off;
}

Level level() { return static_cast<Level>(g_level.load()); }

void set_level(Level level) {
  spdlog::set_level(to_spdlog(level));
  if (auto logger = g_logger.load()) logger->set_level(to_spdlog(level));
  g_level = static_cast<int>(level);
}

// Creates the sink on first use, so a hook can be installed before `setup_log`, which then adopts
// the same object. A null callback turns the hook off.
void set_callback(Callback callback, void* user) {
  if (!vexa::runtime::log_callback) vexa::runtime::log_callback = std::make_shared<vexa::runtime::LogCallbackSink>();
  vexa::runtime::log_callback->set_callback(callback, user);
}

// The newest messages, at most `limit` of them, where 0 means all that the ring holds. Empty
// before the first set-up.
std::vector<std::string> history(std::size_t limit) {
  if (!vexa::runtime::log_ring) return {};
  return vexa::runtime::log_ring->last_formatted(limit);
}

}  // namespace vexa::log

namespace vexa::runtime {

LogCallbackSink::LogCallbackSink() : formatter_(make_formatter()) {}

void LogCallbackSink::set_callback(vexa::log::Callback callback, void* user) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  callback_ = callback;
  user_ = user;
}

// The lock is held during the callback, so calls from several threads run one at a time. It has to
// be recursive: a callback that logs or changes the hook enters the sink again on the same thread.
void LogCallbackSink::log(const spdlog::details::log_msg& msg) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!callback_ || t_in_callback) return;
  spdlog::memory_buf_t formatted;
  formatter_->format(msg, formatted);
  t_in_callback = true;
  callback_(user_, std::string_view(formatted.data(), formatted.size()));
  t_in_callback = false;
}

void LogCallbackSink::set_pattern(const std::string& pattern) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  formatter_ = std::make_unique<spdlog::pattern_formatter>(pattern);
}

void LogCallbackSink::set_formatter(std::unique_ptr<spdlog::formatter> formatter) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  formatter_ = std::move(formatter);
}

LogFileSink::LogFileSink(const std::string& path) {
  // O_APPEND continues a file that could not be rotated, and O_CLOEXEC keeps the descriptor out of
  // programs the engine starts. An open interrupted by a signal is tried again; any other failure
  // throws, and `setup_log` goes on without a file.
  do {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) throw spdlog::spdlog_ex(fmt::format("failed to open `{}` for writing: {}", path, std::strerror(errno)));
}

LogFileSink::~LogFileSink() {
  if (fd_ >= 0) ::close(fd_);
}

// Writes directly to the descriptor with no buffer in the process, so a finished line is not lost
// if the engine crashes. A write may take only part of the text, hence the loop over the rest.
void LogFileSink::sink_it_(const spdlog::details::log_msg& msg) {
  spdlog::memory_buf_t formatted;
  formatter_->format(msg, formatted);
  const char* at = formatted.data();
  std::size_t left = formatted.size();
  // A full disk or a failing device loses the line, never the engine.
  while (left > 0) {
    const ssize_t n = ::write(fd_, at, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    at += n;
    left -= (std::size_t)n;
  }
}

void LogDebuggerSink::sink_it_(const spdlog::details::log_msg& msg) {
  spdlog::memory_buf_t formatted;
  formatter_->format(msg, formatted);
  std::fwrite(formatted.data(), 1, formatted.size(), stderr);
}

void LogDebuggerSink::flush_() { std::fflush(stderr); }

// Reads the number after "TracerPid:", so "TracerPid:\t1234" gives 1234. The key counts only at
// the start of a line, since the process name in the same text could contain it. Without the key
// or digits the result is 0, which means not traced.
long tracer_pid_from_status(std::string_view status) {
  constexpr std::string_view kKey = "TracerPid:";
  std::size_t at = 0;
  while ((at = status.find(kKey, at)) != std::string_view::npos) {
    if (at == 0 || status[at - 1] == '\n') {
      std::size_t i = at + kKey.size();
      while (i < status.size() && (status[i] == ' ' || status[i] == '\t')) ++i;
      long pid = 0;
      while (i < status.size() && status[i] >= '0' && status[i] <= '9') pid = pid * 10 + (status[i++] - '0');
      return pid;
    }
    at += kKey.size();
  }
  return 0;
}

bool debugger_attached() {
  std::FILE* f = std::fopen("/proc/self/status", "rb");
  if (!f) return false;
  std::string text;
  char buffer[1024];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  std::fclose(f);
  return tracer_pid_from_status(text) != 0;
}

// Moves each file up by one, the oldest first so that none overwrites a file still to be moved:
// with 3 files, .2 goes to .3, .1 to .2 and the current one to .1, and the former .3 is dropped. A
// missing or empty current file, such as one just created by `can_append`, rotates nothing.
bool rotate_log_files(const std::string& path, int max_files) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || st.st_size == 0) return true;
  for (int i = max_files; i > 0; --i) {
    const std::string src = indexed_name(path, i - 1);
    if (!path_exists(src)) continue;
    const std::string target = indexed_name(path, i);
    if (replace_file(src, target)) continue;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (replace_file(src, target)) continue;
    // The older files stay where they are and this run appends to the
    // current file rather than emptying it.
    std::printf("rotating_file_sink: failed renaming %s to %s: %s\n", src.c_str(), target.c_str(),
                std::strerror(errno));
    return false;
  }
  return true;
}

void setup_log(const char* joined_cmdline) { setup_log(joined_cmdline, debugger_attached()); }

void setup_log(const char* joined_cmdline, bool debugger_present) {
  // Unbuffered, so printf lines and logger output keep their order and nothing waits in a buffer
  // when the process dies.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::setvbuf(stderr, nullptr, _IONBF, 0);

  // A logger left from an earlier set-up is dropped first.
  if (g_logger.load()) shutdown_log();

  // Log file placement: the working folder, else the preferences folder.
  std::string path;
  if (can_append(kLogFile)) {
    path = kLogFile;
  } else {
    std::printf("vexa / log / failed to write cwd, attempt prefs...\n");
    char* prefs = vexa::io::prefs_directory("divedidaro", "vexa");
    char* joined = prefs ? vexa::strings::path_join(prefs, kLogFile) : nullptr;
    std::free(prefs);
    if (joined) {
      std::printf("vexa / log / prefs log path ... trying `%s`\n", joined);
      if (can_append(joined)) path = joined;
    }
    std::free(joined);
    if (path.empty()) std::printf("vexa / log / prefs log path failed too...\n");
  }

  auto console = std::make_shared<spdlog::sinks::stdout_color_sink_mt>(spdlog::color_mode::automatic);
  auto logger = std::make_shared<spdlog::logger>("vexa", console);

  log_ring = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(kRingMessages);
  logger->sinks().push_back(log_ring);

  // One callback sink serves the whole process, so a hook installed before
  // set-up (or before an earlier shutdown) stays installed.
  if (!log_callback) log_callback = std::make_shared<LogCallbackSink>();
  auto callback = log_callback;
  logger->sinks().push_back(callback);

  if (!path.empty()) {
    std::printf("vexa / log / `%s`\n", path.c_str());
    // Has to come before the file sink is opened: an open descriptor would follow the renamed
    // file, and this run would write into the old log.
    rotate_log_files(path, kKeptLogFiles);
    try {
      logger->sinks().push_back(std::make_shared<LogFileSink>(path));
    } catch (const spdlog::spdlog_ex& e) {
      std::printf("vexa / log / %s\n", e.what());
      std::printf("vexa / log / not logging to file :(\n");
    }
  } else {
    std::printf("vexa / log / not logging to file :(\n");
  }

  logger->set_level(spdlog::level::info);
  g_level = static_cast<int>(vexa::log::Level::info);

  if (debugger_present && !(joined_cmdline && std::strstr(joined_cmdline, "--no-log-msvc")))
    logger->sinks().push_back(std::make_shared<LogDebuggerSink>());

  // Gives a copy of the formatter to each sink present now; a sink added later would keep spdlog's
  // default pattern and line ending.
  logger->set_formatter(make_formatter());
  spdlog::set_default_logger(logger);
  // Published last, so other threads never see a logger whose sinks are still being added.
  g_logger.store(logger);
}

// The first line is logged before the change, so it is filtered by the old level and still appears
// when the new one is `off`.
void set_log_level(const char* name) {
  vexa::log::info("vexa / runtime / setting log level `{}`\n", name ? name : "");
  auto level = vexa::log::level_from_name(name);
  // Only "off" turns logging off: a name that is not a level (a typo, another
  // case, an empty text) keeps the default level and says which names work.
  if (level == vexa::log::Level::off && !(name && std::strcmp(name, "off") == 0)) {
    vexa::log::warn(
        "vexa / runtime / unknown log level `{}`, the level stays info (accepted: trace, debug, info, warning, "
        "warn, error, err, critical, off)\n",
        name ? name : "");
    level = vexa::log::Level::info;
  }
  spdlog::set_level(to_spdlog(level));
  if (auto logger = g_logger.load()) logger->set_level(to_spdlog(level));
  g_level = static_cast<int>(level);
}

void apply_log_level() {
  constexpr vexa::ID32 kLogKey = vexa::hash32("engine.runtime.log");
  set_log_level(vexa::settings::get_string(kLogKey, "info"));
}

// The logger is taken out of the global first, so new messages go to standard output while the old
// ones are flushed. spdlog's own references are dropped next. The callback sink stays for a later
// set-up.
void shutdown_log() {
  auto logger = g_logger.exchange(nullptr);
  if (logger) logger->flush();
  spdlog::shutdown();
  g_level = static_cast<int>(vexa::log::Level::info);
}

}  // namespace vexa::runtime
