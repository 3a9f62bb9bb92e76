#pragma once
// The logger's own sinks and the process-wide handles on them. Includes the
// logging library: keep it out of widely included headers.

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/sinks/sink.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "vexa.log.h"

namespace vexa::runtime {

// Formats each message with the sink's pattern and hands the text to the
// installed callback; writes nothing without one. Its lock is recursive and a
// message logged from inside the callback is not passed on again, so a
// callback may log.
class LogCallbackSink final : public spdlog::sinks::sink {
 public:
  LogCallbackSink();
  void set_callback(vexa::log::Callback callback, void* user);

  void log(const spdlog::details::log_msg& msg) override;
  void flush() override {}
  void set_pattern(const std::string& pattern) override;
  void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override;

 private:
  std::recursive_mutex mutex_;
  std::unique_ptr<spdlog::formatter> formatter_;
  vexa::log::Callback callback_ = nullptr;
  void* user_ = nullptr;
};

// The debugger's output. Linux has no debugger output channel of its own, so
// the messages go to standard error, which the attached debugger shows.
class LogDebuggerSink final : public spdlog::sinks::base_sink<std::mutex> {
 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override;
};

// The log file. Each message reaches the file in one write as it is logged,
// with nothing held in the process: however the process ends (a signal's
// default action, _exit, a crash), the file holds every line logged before.
class LogFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Opens `path` for appending, creating it; the descriptor stays out of
  // child processes. Throws spdlog::spdlog_ex naming the reason on failure.
  explicit LogFileSink(const std::string& path);
  ~LogFileSink() override;
  LogFileSink(const LogFileSink&) = delete;
  LogFileSink& operator=(const LogFileSink&) = delete;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override {}

 private:
  int fd_ = -1;
};

// Process-wide handles, replaced by each setup_log and released at exit.
extern std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> log_ring;
extern std::shared_ptr<LogCallbackSink> log_callback;

// setup_log with the debugger's presence given instead of queried.
void setup_log(const char* joined_cmdline, bool debugger_present);
// The TracerPid value of a /proc/<pid>/status text; 0 when absent.
long tracer_pid_from_status(std::string_view status);
// The rotation done when the log file is opened: when `path` holds bytes,
// index i-1 becomes i for i = max_files..1 (".log.txt" -> ".log.1.txt").
// A rename that fails twice (100 ms apart) stops the rotation, and the log
// then appends to the existing file. False when a rename failed.
bool rotate_log_files(const std::string& path, int max_files);

}  // namespace vexa::runtime
