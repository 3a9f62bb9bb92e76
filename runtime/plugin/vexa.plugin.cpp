#include "plugin/vexa.plugin.h"

namespace vexa::plugin {
namespace {
struct State {
  bool created = false;
  bool ready = false;
};
State g_state;
}  // namespace

void init() { g_state = State{true, false}; }
void ready() {
  if (g_state.created) g_state.ready = true;
}
void update() {}
WrenForeignMethodFn bind_method(const char*, const char*, bool, const char*) { return nullptr; }
void shutdown() { g_state = State{}; }
}  // namespace vexa::plugin
