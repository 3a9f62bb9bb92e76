#pragma once
// The engine half of the script module "vexa: input": the resolver of the
// `Input` class's foreign methods, the module's ready and shutdown steps, and
// the per-frame callbacks that push the frame's input events into the script's
// event list and drive the class's per-frame methods.
//
// Main thread only; nothing here locks.
#include <cstdint>

#include "script/vm/wren.h"

namespace vexa::script::input {

// Elements of the event list the module writes: the batch count, then 8 events
// of 29 values each.
inline constexpr uint32_t kEventsPerBatch = 8;
inline constexpr uint32_t kValuesPerEvent = 29;
inline constexpr uint32_t kEventListLength = 1 + kEventsPerBatch * kValuesPerEvent;  // 233

// The binding for a signature of the `Input` class; null for any other. The
// class name and the static flag do not matter.
WrenForeignMethodFn bind_method(WrenVM* vm, const char* class_name, bool is_static, const char* signature);
// Adds the event and tick callbacks to section `internal` and the end callback
// to section `end` (each on list `on`, order 0, in that order).
void ready();
// Releases the handles kept by `set_events` and clears the module state.
void shutdown();

// The three per-frame callbacks (the ticks registered by ready call these).
void push_events();
void tick();
void end_of_frame();

}  // namespace vexa::script::input
