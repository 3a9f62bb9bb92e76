#include "script/vexa.script.h"

#include "vexa.log.h"

namespace vexa::script {
namespace {
struct State {
  bool created = false;
  bool has_runtime = false;
  uint64_t ticks = 0;
};
State g_state;
}  // namespace

void init() { g_state = State{true}; }

void create_runtime(const char* entry_script, const char* renderer_script, const char* args) {
  vexa::log::debug("vexa / script / runtime entry `{}` renderer `{}`\n", entry_script ? entry_script : "",
                   renderer_script ? renderer_script : "");
  g_state.has_runtime = g_state.created;
}

void ready() {}

void tick(double) { ++g_state.ticks; }

void shutdown() { g_state = State{}; }

uint64_t bytes_allocated() { return 0; }
}  // namespace vexa::script
