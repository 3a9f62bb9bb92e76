#pragma once
// Engine handles as script numbers. An engine object handed to a script is a
// Num holding (tag << 32) | handle, exact below 2^53; the handle 0 ("none") is
// always the plain number 0. The tag names the kind so that a handle of one
// kind given where another is expected is refused instead of naming some
// other object that happens to have the same index.
//
// Three readers share one rule set:
//  - lenient: a Num other than 0 must carry the tag; anything else, or 0,
//    reads as handle 0 with no report;
//  - strict: 0 and every non-number are refused;
//  - strict with 0: as strict, but 0 reads as handle 0.
// A refusal aborts the running fiber with the caller's message and answers
// `ok == false`; the binding then returns at once and changes nothing (the
// handle's low bits are still reported for messages that name it).
#include <cstdint>

#include "script/vm/wren.h"

namespace vexa::script {

enum class HandleTag : uint32_t {
  invalid = 0,
  path = 1,
  render_set = 2,
  geo = 3,
  ib = 4,
  vb = 5,
  mat = 6,
  mat_block = 7,
  image = 8,
  world = 9,
  entity = 10,
  scene = 11,
  camera = 12,
  transform = 13,
  text = 14,
  anim = 15,
  interval = 16,
  clock = 17,
  shape2D = 18,
  ray2D = 19,
  context = 20,
  ui = 21,
  control = 22,
  tile = 23,
  block = 24,
  block_slot = 25,
  set = 26,
  atlas = 27,
};

// The script number of a handle: 0 for handle 0, else (tag << 32) | handle.
double tagged_handle(HandleTag tag, uint32_t handle);
// Writes tagged_handle(tag, handle) into `slot`.
void set_handle_slot(WrenVM* vm, int slot, HandleTag tag, uint32_t handle);
// Answers a handle a maker has just made (slot 0). A maker whose arguments
// were all accepted and that still made nothing (handle 0: a full handle
// pool, or a refusal it logged) aborts the fiber with "<what> could not be
// made", so that a script never goes on with a handle that is not there.
void set_made_handle_slot(WrenVM* vm, HandleTag tag, uint32_t handle, const char* what);

struct HandleRead {
  uint32_t handle = 0;  // the low 32 bits of the number (0 when none)
  bool ok = false;      // false: the fiber was aborted, the binding returns
};

// The tag of a script number's bits 32 to 39, and its low 32 bits; false for
// a value that is not a number or not an integer in the 64-bit range.
bool split_handle(double value, uint32_t& tag, uint32_t& handle);

HandleRead read_handle_lenient(WrenVM* vm, int slot, HandleTag tag, const char* message);
HandleRead read_handle_strict(WrenVM* vm, int slot, HandleTag tag, const char* message);
HandleRead read_handle_strict_or_0(WrenVM* vm, int slot, HandleTag tag, const char* message);

}  // namespace vexa::script
