#pragma once
// The engine's logging front: one logger named "vexa", `{}` placeholders, the
// message written as given (callers end lines with their own "\n").
// Before the logger is set up, and after it is shut down, messages go to
// standard output with printf.

#include <fmt/format.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::log {

// Same numbering as the logging library's levels.
enum class Level : int { trace = 0, debug = 1, info = 2, warn = 3, err = 4, critical = 5, off = 6 };

// Writes an already formatted message at a level.
void write(Level level, std::string_view message);
// Whether a message at this level would be written anywhere.
bool enabled(Level level);
// Flushes every sink (once per frame, on shutdown requests, at destruction).
void flush();

// Level by name: trace, debug, info, warning, warn, error, err, critical, off.
// Any other name (or null) gives off.
Level level_from_name(const char* name);
// The current level.
Level level();
// Sets the level without logging the change (tools and fuzz targets that must
// stay silent); the engine itself changes it through its settings.
void set_level(Level level);

// The scripts' log hook: called with each message that passes the level once
// the logger is set up. Null clears it. A message logged from inside the
// callback is not handed to the callback again.
using Callback = void (*)(void* user, std::string_view text);
void set_callback(Callback callback, void* user);
// The last messages kept by the ring buffer (at most 1024), oldest first;
// `limit` > 0 keeps only the newest `limit`. Empty before the logger exists.
std::vector<std::string> history(std::size_t limit = 0);

template <typename... A>
inline void emit(Level level, fmt::format_string<A...> f, A&&... args) {
  if (!enabled(level)) return;
  write(level, fmt::format(f, std::forward<A>(args)...));
}

template <typename... A> inline void trace(fmt::format_string<A...> f, A&&... a) { emit(Level::trace, f, std::forward<A>(a)...); }
template <typename... A> inline void debug(fmt::format_string<A...> f, A&&... a) { emit(Level::debug, f, std::forward<A>(a)...); }
template <typename... A> inline void info(fmt::format_string<A...> f, A&&... a) { emit(Level::info, f, std::forward<A>(a)...); }
template <typename... A> inline void warn(fmt::format_string<A...> f, A&&... a) { emit(Level::warn, f, std::forward<A>(a)...); }
template <typename... A> inline void error(fmt::format_string<A...> f, A&&... a) { emit(Level::err, f, std::forward<A>(a)...); }
template <typename... A> inline void critical(fmt::format_string<A...> f, A&&... a) { emit(Level::critical, f, std::forward<A>(a)...); }

}  // namespace vexa::log

namespace vexa::runtime {

// Builds the logger and its sinks: colour console, ring buffer (1024), the
// callback sink, `.log.txt` in the working folder (or in the preferences
// folder of divedidaro/vexa when the working folder is not writable; rotated
// at start-up when not empty, three older files kept) and, when a debugger is
// attached and the command line does not contain "--no-log-msvc", the debugger
// sink. Called once in start-up after the working folder is set.
void setup_log(const char* joined_cmdline);
// Logs the change at info, then sets every logger's level from the name.
void set_log_level(const char* name);
// Sets the level from the setting `engine.runtime.log` ("info" when it does
// not hold a string).
void apply_log_level();
// Flushes and shuts the logging library down; later messages are printed with
// printf. setup_log may be called again afterwards.
void shutdown_log();
// Whether a debugger (a tracer) is attached to the process.
bool debugger_attached();

}  // namespace vexa::runtime
