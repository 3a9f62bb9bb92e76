#pragma once
// The plug-in registry: libraries loaded on request of the scripts, with their
// ready, per-frame update and unload hooks.
#include "script/vm/wren.h"
namespace vexa::plugin {
WrenForeignMethodFn bind_method(const char* module, const char* class_name, bool is_static, const char* signature);
void init();
void ready();
void update();
void shutdown();
}  // namespace vexa::plugin
