// Linked into every fuzz target: turns the engine's log off before the first
// input, so that the parse problems a fuzzer provokes by the thousand never
// interleave with libFuzzer's own progress and summary lines. A target that
// sets the level itself later only keeps it off.

#include "vexa.log.h"

namespace {

struct QuietLog {
  QuietLog() { vexa::log::set_level(vexa::log::Level::off); }
};

const QuietLog quiet_log;

}  // namespace
