#include "vexa.log.h"

#include <cstdio>

// Minimal logging until the logger with its sinks is set up: straight to
// standard output.
namespace vexa::log {

void write(Level level, std::string_view message) {
  std::fwrite(message.data(), 1, message.size(), stdout);
}

bool enabled(Level level) { return level >= Level::info; }

void flush() { std::fflush(stdout); }

}  // namespace vexa::log
