#pragma once
// Helpers shared by the world UI's source files: list edits, the renderer,
// and resolving records with a report when they are gone.

#include <fmt/format.h>

#include "render/vexa.draw.h"
#include "vexa.runtime.h"
#include "vx/memory.h"
#include "world/vexa.world.h"
#include "world/vexa.world.ui.h"

namespace vexa::world::ui_detail {

// The renderer when UIs can draw (a renderer and the draw context pool), else null.
inline render::Render* renderer() {
  render::Render* r = runtime::game::render;
  return r && render::draw::initialized() ? r : nullptr;
}

inline vx::Allocator& scratch() { return vx::memory::default_scratch_allocator(); }

inline i32 index_of(const vx::Array<u32>& list, u32 value) {
  for (u32 i = 0; i < list.size; ++i)
    if (list.data[i] == value) return (i32)i;
  return -1;
}
inline bool contains(const vx::Array<u32>& list, u32 value) { return index_of(list, value) >= 0; }

// Removes the first entry equal to value, keeping the order of the rest.
inline bool remove_ordered(vx::Array<u32>& list, u32 value) {
  const i32 i = index_of(list, value);
  if (i < 0) return false;
  std::memmove(list.data + i, list.data + i + 1, (size_t)(list.size - (u32)i - 1) * sizeof(u32));
  --list.size;
  return true;
}

// Removes the first entry equal to value; the last entry takes its place.
inline bool remove_swap(vx::Array<u32>& list, u32 value) {
  const i32 i = index_of(list, value);
  if (i < 0) return false;
  list.data[i] = list.data[list.size - 1];
  --list.size;
  return true;
}

// The UI of a live control's record.
inline UIData* ui_of(const ControlData& c) { return ui_get_by_handle(c.ui_handle); }

// The record of a live control, null (not reported) otherwise.
inline ControlData* live(u32 control) { return control ? get_control_data(control, true) : nullptr; }

// The name of an id for log lines ("<unknown>" without one).
const char* id_name(ID32 id);

// The debug overlay panel's text: the UI's state and the controls listed
// (the inside list, or the controls under the mouse while left shift is held).
using DebugText = fmt::basic_memory_buffer<char, 4096>;
void debug_text(UIData& ui, DebugText& out);

}  // namespace vexa::world::ui_detail
