#pragma once
// The engine's logging front: one logger named "vexa", `{}` placeholders, the
// message written as given (callers end lines with their own "\n").
// Before the logger is set up, and after it is shut down, messages go to
// standard output unformatted by any sink.

#include <fmt/format.h>

#include <string_view>

namespace vexa::log {

enum class Level : int { trace = 0, debug = 1, info = 2, warn = 3, err = 4, critical = 5, off = 6 };

// Writes an already formatted message at a level.
void write(Level level, std::string_view message);
// Whether a message at this level would be written anywhere.
bool enabled(Level level);
// Flushes every sink.
void flush();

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
