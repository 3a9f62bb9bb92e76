// The engine half of "vexa: input": bindings of the `Input` class over the
// input state and the node chain, the event list registered by `set_events`,
// and the per-frame callbacks that write the frame's input events into that
// list in batches of 8 and call the class's per-frame methods.
#include "script/vexa.script.input.h"

#include <cmath>
#include <cstring>

#include "bind/vexa.runtime.sdl.h"
#include "input/vexa.input.h"
#include "script/vexa.script.internal.h"
#include "script/vm/wren_value.h"
#include "script/vm/wren_vm.h"
#include "vexa.number.h"
#include "vexa.log.h"
#include "vexa.names.h"
#include "vexa.runtime.tick.h"

namespace vexa::script::input {

namespace {

// Bits 32 to 39 of an image handle hold this tag when it comes from a script; set_mouse_cursor
// refuses a nonzero handle that carries another one.
constexpr uint64_t kImageTag = 8;

// The single registration of the module. The handles belong to `vm`: set_events fills them
// together and release_all drops them together, while `ticks` lives on from ready to shutdown,
// across repeated registrations.
struct State {
  WrenVM* vm = nullptr;
  WrenHandle* input_class = nullptr;
  // The script's own list, held by a handle so that the collector keeps it between frames. The
  // engine writes its elements in place, and the script may still resize it.
  WrenHandle* events = nullptr;
  // Call handles are made once per registration, so the per-frame callbacks need not prepare a
  // method signature on each call.
  WrenHandle* call_internal_events = nullptr;
  WrenHandle* call_tick = nullptr;
  WrenHandle* call_tick_pre = nullptr;
  WrenHandle* call_tick_post = nullptr;
  WrenHandle* call_graph_updated = nullptr;
  // Ids of the callbacks for push_events, tick and end_of_frame, in that order; 0 means not added.
  uint32_t ticks[3] = {0, 0, 0};
};
State g_input;

// The test each per-frame callback makes first, and again after a script call that is followed by
// another one, because release_all leaves null handles behind.
bool registered() { return g_input.vm && g_input.input_class && g_input.events; }

// --- argument readers -----------------------------------------------------------

// A script number as an integer in [lo, hi] through the engine's one checked
// conversion (truncation toward zero); NaN or a value outside aborts the fiber.
bool read_integer_in(WrenVM* vm, int slot, int64_t lo, int64_t hi, int64_t* out) {
  // The fraction is dropped before use, so 2.9 is accepted as 2 and -0.5 as 0; what fails here is
  // NaN or a value outside the bounds.
  if (vexa::to_integer(wrenGetSlotDouble(vm, slot), lo, hi, *out) != vexa::IntegerCheck::ok) {
    abort_fiberf(vm, "Input: argument %d is not a whole number in range", slot);
    return false;
  }
  return true;
}

// The slot type is checked before the number is read, since wrenGetSlotDouble expects a Num in the
// slot. On false the fiber is already aborted and the binding has to return without further work.
bool read_integer(WrenVM* vm, int slot, int64_t* out) {
  if (wrenGetSlotType(vm, slot) != WREN_TYPE_NUM) {
    abort_fiberf(vm, "Input: argument %d must be a number", slot);
    return false;
  }
  return read_integer_in(vm, slot, INT64_MIN, INT64_MAX, out);
}

// A number as a 32-bit integer, as the input state's codes are.
bool read_i32(WrenVM* vm, int slot, int32_t* out) {
  int64_t value = 0;
  if (!read_integer(vm, slot, &value)) return false;
  // The value was read with 64-bit bounds, so a second check is needed before the cast: 3000000000
  // passes read_integer but exceeds 2147483647 and aborts here instead of wrapping to a negative
  // code.
  if (value < INT32_MIN || value > INT32_MAX) {
    abort_fiberf(vm, "Input: argument %d is not a whole number in range", slot);
    return false;
  }
  *out = (int32_t)value;
  return true;
}

// Takes a real Bool only; null or a number such as 1 aborts rather than being judged by
// truthiness.
bool read_bool(WrenVM* vm, int slot, bool* out) {
  if (wrenGetSlotType(vm, slot) != WREN_TYPE_BOOL) {
    abort_fiberf(vm, "Input: argument %d must be a Bool", slot);
    return false;
  }
  *out = wrenGetSlotBool(vm, slot);
  return true;
}

// A node id: a String, turned into its ID32; the text comes back for messages.
bool read_node(WrenVM* vm, int slot, uint32_t* id, const char** text) {
  // The text handed back through `text` is memory owned by the VM, so callers use it for the abort
  // message inside the same foreign call and do not keep it.
  if (wrenGetSlotType(vm, slot) != WREN_TYPE_STRING) {
    abort_fiberf(vm, "Input: node id (argument %d) must be a String", slot);
    return false;
  }
  *text = wrenGetSlotString(vm, slot);
  *id = vexa::id32(*text);
  return true;
}

// A 16-bit channel mask.
bool read_mask(WrenVM* vm, int slot, uint32_t* out) {
  // The number must first fit a signed 32-bit integer, then only its low 16 bits are kept: -1
  // becomes 0xFFFF and 0x12345 becomes 0x2345, while 4294967295 aborts.
  int32_t value = 0;
  if (!read_i32(vm, slot, &value)) return false;
  *out = (uint32_t)value & 0xFFFFu;
  return true;
}

// Compares hashes, not text, so read_node has to run first to produce the id. Used where a node is
// defined or removed; changing masks has its own, narrower test in read_mutable_node.
bool is_reserved(uint32_t id) { return id == vexa::hash32("all") || id == vexa::hash32("any"); }

// --- state queries ----------------------------------------------------------------

template <bool (*Query)(i32)>
void key_query(WrenVM* vm) {
  // The state function is a template argument, so each instantiation is a plain function that fits
  // the signature table in bind_method. When the read fails, slot 0 is left alone because the
  // fiber is already aborted.
  int32_t code = 0;
  if (read_i32(vm, 1, &code)) wrenSetSlotBool(vm, 0, Query(code));
}

// Same pattern as key_query; it is a separate template because the query's parameter type is part
// of the template argument, and scan codes are 16 bits wide.
template <bool (*Query)(u16)>
void scan_query(WrenVM* vm) {
  int32_t code = 0;
  if (read_i32(vm, 1, &code)) wrenSetSlotBool(vm, 0, Query((u16)code));
}

template <bool (*Query)(u8)>
void mouse_query(WrenVM* vm) {
  int32_t button = 0;
  if (read_i32(vm, 1, &button)) wrenSetSlotBool(vm, 0, Query((u8)button));
}

template <bool (*Query)(u8, u8)>
void gamepad_query(WrenVM* vm) {
  int32_t pad = 0, button = 0;
  // The short circuit matters: after a bad pad argument the button is not read, so the fiber keeps
  // the error about the first wrong argument.
  if (read_i32(vm, 1, &pad) && read_i32(vm, 2, &button)) wrenSetSlotBool(vm, 0, Query((u8)pad, (u8)button));
}

void gamepad_axis(WrenVM* vm) {
  int32_t pad = 0, axis = 0;
  if (!read_i32(vm, 1, &pad) || !read_i32(vm, 2, &axis)) return;
  // Indices outside 0 to 31 have no state: they read as a resting axis.
  const bool valid = pad >= 0 && pad < (int32_t)vexa::input::kMaxGamepads && axis >= 0 &&
                     axis < (int32_t)vexa::input::kMaxGamepadAxes;
  // The range test above works on the full 32-bit values, before the casts. Cast unchecked, an
  // index of 256 would become 0 and read the first pad or axis.
  wrenSetSlotDouble(vm, 0, valid ? vexa::input::gamepad_state_axis((u8)pad, (u8)axis) : 0.0);
}

void mouse_wheel(WrenVM* vm) {
  i32 x = 0, y = 0;
  vexa::input::mouse_state_wheel(&x, &y);
  // The call has no arguments and so only slot 0 is certain to exist. Slot 0 takes the result list
  // and slot 1 is scratch for the element being appended; index -1 appends, which gives [x, y].
  wrenEnsureSlots(vm, 2);
  wrenSetSlotNewList(vm, 0);
  wrenSetSlotDouble(vm, 1, x);
  wrenInsertInList(vm, 0, -1, 1);
  wrenSetSlotDouble(vm, 1, y);
  wrenInsertInList(vm, 0, -1, 1);
}

void mouse_x(WrenVM* vm) { wrenSetSlotDouble(vm, 0, vexa::input::mouse_x()); }
void mouse_y(WrenVM* vm) { wrenSetSlotDouble(vm, 0, vexa::input::mouse_y()); }
void mouse_x_rel(WrenVM* vm) { wrenSetSlotDouble(vm, 0, vexa::input::mouse_x_rel()); }
void mouse_y_rel(WrenVM* vm) { wrenSetSlotDouble(vm, 0, vexa::input::mouse_y_rel()); }

// --- mouse cursor -----------------------------------------------------------------

void set_mouse_system_cursor(WrenVM* vm) {
  int32_t kind = 0;
  if (read_i32(vm, 1, &kind)) vexa::runtime::sdl::set_system_cursor(kind);
}

void set_mouse_cursor(WrenVM* vm) {
  int64_t handle = 0;
  int32_t hot_x = 0, hot_y = 0;
  if (!read_integer(vm, 1, &handle)) return;
  // Example: 34359738373 is 8 * 2^32 + 5, so its tag is 8 and the platform layer gets 5. A bare 5
  // has tag 0 and is refused.
  const uint64_t bits = (uint64_t)handle;
  // A handle of 0 skips the tag test and is passed on as 0. The test comes before the hot spot is
  // read, so a wrong handle is reported ahead of wrong coordinates.
  if (bits != 0 && ((bits >> 32) & 0xFFu) != kImageTag) {
    abort_fiber(vm, "invalid image");
    return;
  }
  if (!read_i32(vm, 2, &hot_x) || !read_i32(vm, 3, &hot_y)) return;
  // The image's handle is the low 32 bits; the platform layer refuses, with a
  // log line, a handle that names no image or an image it cannot show.
  vexa::runtime::sdl::set_cursor_image((uint32_t)(bits & 0xFFFFFFFFu), hot_x, hot_y);
}

void set_mouse_pos(WrenVM* vm) {
  int32_t x = 0, y = 0;
  // Both coordinates are read before the cursor moves, so a bad second argument leaves it where it
  // was.
  if (read_i32(vm, 1, &x) && read_i32(vm, 2, &y)) vexa::runtime::sdl::set_mouse_pos(x, y);
}

void set_mouse_visible(WrenVM* vm) {
  bool on = false;
  if (read_bool(vm, 1, &on)) vexa::runtime::sdl::set_mouse_visible(on);
}

void set_mouse_capture(WrenVM* vm) {
  bool on = false;
  if (read_bool(vm, 1, &on)) vexa::runtime::sdl::set_mouse_capture(on);
}

void get_mouse_capture(WrenVM* vm) { wrenSetSlotBool(vm, 0, vexa::runtime::sdl::get_mouse_capture()); }

// --- the node chain -----------------------------------------------------------------

// Reads (id, kind, at, plus, minus) from `first` on; refuses the reserved ids.
bool read_new_node(WrenVM* vm, int first, vexa::input::InputNode* node) {
  // Five consecutive slots are used: 1 to 5 when defining at the front or back, 2 to 6 when slot 1
  // names the neighbouring node.
  uint32_t id = 0;
  const char* text = nullptr;
  int32_t kind = 0;
  uint32_t at = 0, plus = 0, minus = 0;
  if (!read_node(vm, first, &id, &text)) return false;
  // Refused before the other arguments are read. A script may name a reserved node as a neighbour,
  // but cannot define one.
  if (is_reserved(id)) {
    abort_fiberf(vm, "node with id `%s` is reserved", text);
    return false;
  }
  // `node` is written only after all the values have been read, so the callers never hand a
  // half-filled node to the input state.
  if (!read_i32(vm, first + 1, &kind) || !read_mask(vm, first + 2, &at) || !read_mask(vm, first + 3, &plus) ||
      !read_mask(vm, first + 4, &minus))
    return false;
  *node = vexa::input::InputNode{id, (u8)kind, (u16)at, (u16)plus, (u16)minus};
  return true;
}

void define_node_front(WrenVM* vm) {
  vexa::input::InputNode node{};
  if (read_new_node(vm, 1, &node)) vexa::input::define_node_front(node);
}

void define_node_back(WrenVM* vm) {
  vexa::input::InputNode node{};
  if (read_new_node(vm, 1, &node)) vexa::input::define_node_back(node);
}

void define_node_after(WrenVM* vm) {
  uint32_t other = 0;
  const char* text = nullptr;
  vexa::input::InputNode node{};
  // The neighbour's id is read without the reserved test, unlike the id of the new node, so `all`
  // and `any` reach the input state as `other`.
  if (!read_node(vm, 1, &other, &text) || !read_new_node(vm, 2, &node)) return;
  // The input state refuses an `other` that is not in the chain with an error line.
  vexa::input::define_node_after(other, node);
}

void define_node_before(WrenVM* vm) {
  uint32_t other = 0;
  const char* text = nullptr;
  vexa::input::InputNode node{};
  if (!read_node(vm, 1, &other, &text) || !read_new_node(vm, 2, &node)) return;
  // Refused with an error line by the input state when `other` is absent or is
  // `all` or `any`.
  vexa::input::define_node_before(other, node);
}

void undefine_node(WrenVM* vm) {
  uint32_t id = 0;
  const char* text = nullptr;
  if (!read_node(vm, 1, &id, &text)) return;
  // The input state is not touched for a reserved id: the abort ends the script's call before the
  // chain could change.
  if (is_reserved(id)) {
    abort_fiberf(vm, "node with id `%s` cannot be removed", text);
    return;
  }
  vexa::input::undefine_node(id);
}

void node_defined(WrenVM* vm) {
  uint32_t id = 0;
  const char* text = nullptr;
  if (read_node(vm, 1, &id, &text)) wrenSetSlotBool(vm, 0, vexa::input::node_defined(id));
}

void channels_active(WrenVM* vm) {
  uint32_t id = 0;
  const char* text = nullptr;
  if (read_node(vm, 1, &id, &text)) wrenSetSlotBool(vm, 0, vexa::input::channels_active(id));
}

void channels_active_in(WrenVM* vm) {
  uint32_t id = 0, mask = 0;
  const char* text = nullptr;
  // The script passes the id first and the mask second, while the input state takes the mask
  // first. This is the two-argument overload of `channels_active`, told apart by its signature in
  // bind_method.
  if (read_node(vm, 1, &id, &text) && read_mask(vm, 2, &mask))
    wrenSetSlotBool(vm, 0, vexa::input::channels_active_in(mask, id));
}

// One template serves the four getters that return a mask; a 16-bit value converts to a script
// number exactly.
template <u16 (*Query)(u32)>
void channels_query(WrenVM* vm) {
  uint32_t id = 0;
  const char* text = nullptr;
  if (read_node(vm, 1, &id, &text)) wrenSetSlotDouble(vm, 0, Query(id));
}

// Reads the id of a node whose masks are changed; `any` is refused.
bool read_mutable_node(WrenVM* vm, uint32_t* id) {
  const char* text = nullptr;
  if (!read_node(vm, 1, id, &text)) return false;
  // Only `any` is refused here, not `all`: is_reserved would be too strict, since the masks of
  // `all` may be changed although the node can be neither defined nor removed.
  if (*id == vexa::hash32("any")) {
    abort_fiberf(vm, "node with id `%s` is immutable, cannot set it's channel state", text);
    return false;
  }
  return true;
}

void channels_set(WrenVM* vm) {
  uint32_t id = 0, at = 0, plus = 0, minus = 0;
  if (!read_mutable_node(vm, &id)) return;
  // Every mask is read before the node is changed, so an abort on the last argument leaves its
  // channels as they were. The same holds for channels_add and channels_remove.
  if (read_mask(vm, 2, &at) && read_mask(vm, 3, &plus) && read_mask(vm, 4, &minus))
    vexa::input::channels_set(id, at, plus, minus);
}

void channels_add(WrenVM* vm) {
  uint32_t id = 0, plus = 0, minus = 0;
  if (!read_mutable_node(vm, &id)) return;
  if (read_mask(vm, 2, &plus) && read_mask(vm, 3, &minus)) vexa::input::channels_add(id, plus, minus);
}

void channels_remove(WrenVM* vm) {
  uint32_t id = 0, plus = 0, minus = 0;
  if (!read_mutable_node(vm, &id)) return;
  if (read_mask(vm, 2, &plus) && read_mask(vm, 3, &minus)) vexa::input::channels_remove(id, plus, minus);
}

// --- registration -----------------------------------------------------------------

void release(WrenVM* vm, WrenHandle*& handle) {
  // Takes the field by reference and nulls it, so a second release does nothing and fields that
  // were never filled are skipped.
  if (handle && vm) wrenReleaseHandle(vm, handle);
  handle = nullptr;
}

void release_all() {
  // The VM pointer is needed by every release and is therefore cleared last. The tick callbacks
  // stay installed; they return at once while registered() is false.
  WrenVM* vm = g_input.vm;
  release(vm, g_input.events);
  release(vm, g_input.input_class);
  release(vm, g_input.call_internal_events);
  release(vm, g_input.call_tick);
  release(vm, g_input.call_tick_pre);
  release(vm, g_input.call_tick_post);
  release(vm, g_input.call_graph_updated);
  g_input.vm = nullptr;
}

void set_events(WrenVM* vm) {
  if (wrenGetSlotType(vm, 1) != WREN_TYPE_LIST) {
    abort_fiber(vm, "Input.set_events: the event list must be a List");
    return;
  }
  const int count = wrenGetListCount(vm, 1);
  // Both checks come before release_all, so a refused list leaves an earlier registration working.
  // The length is checked again at every write, because the script can shorten the list later.
  if (count < (int)kEventListLength) {
    abort_fiberf(vm, "Input.set_events: the event list holds %d elements, it needs at least %u", count,
                 kEventListLength);
    return;
  }
  // Without this, a second registration would overwrite the old handles, and the old list and
  // class would stay rooted in the VM.
  release_all();
  g_input.vm = vm;
  // In a static call slot 0 holds the class itself, which becomes the receiver of each per-frame
  // call.
  g_input.input_class = wrenGetSlotHandle(vm, 0);
  g_input.call_internal_events = wrenMakeCallHandle(vm, "internal_events()");
  g_input.call_tick = wrenMakeCallHandle(vm, "tick()");
  g_input.call_tick_pre = wrenMakeCallHandle(vm, "tick_pre()");
  g_input.call_tick_post = wrenMakeCallHandle(vm, "tick_post()");
  g_input.call_graph_updated = wrenMakeCallHandle(vm, "internal_graph_updated(_)");
  g_input.events = wrenGetSlotHandle(vm, 1);
}

// --- writing the event list -----------------------------------------------------------

// The registered list; its element storage is looked up at every write because
// the script may have changed the list since the last one.
ObjList* event_list() {
  // A handle keeps its object alive but does not pin the element buffer, which moves when the list
  // grows; no caller may keep `elements.data` across a script call.
  const Value value = g_input.events->value;
  return IS_LIST(value) ? AS_LIST(value) : nullptr;
}

// Writes one element in place; false when the list no longer reaches it.
bool put(uint32_t index, Value value) {
  ObjList* list = event_list();
  if (!list || index >= (uint32_t)list->elements.count) return false;
  // Writes straight into the storage without going through slots. This allocates nothing, so
  // storing a value cannot itself start a collection.
  list->elements.data[index] = value;
  return true;
}

// Gives null rather than an empty String. The new string is held by nothing yet, so the caller has
// to store it in the list before anything else allocates.
Value string_or_null(const char* text) {
  if (!text || !text[0]) return NULL_VAL;
  return wrenNewStringLength(g_input.vm, text, std::strlen(text));
}

// The 29 values of one record, by the record's fields in list order.
bool put_event(uint32_t first, const vexa::input::InputEvent& e) {
  WrenVM* vm = g_input.vm;
  // The order is the contract with the script's reader of the list. With `first` 30, the second
  // record, the type lands at 30, the text at 37 and the device name at 58; the third record
  // starts at 59.
  const Value values[kValuesPerEvent] = {
      OUTSIDE_NUM_VAL((double)e.type),
      OUTSIDE_NUM_VAL(e.time),
      OUTSIDE_NUM_VAL((double)e.window),
      BOOL_VAL(e.repeat != 0),
      OUTSIDE_NUM_VAL((double)e.keycode),
      OUTSIDE_NUM_VAL((double)e.scancode),
      OUTSIDE_NUM_VAL((double)e.modifiers),
      NULL_VAL,  // text, made below: it allocates
      OUTSIDE_NUM_VAL((double)e.text_start),
      OUTSIDE_NUM_VAL((double)e.text_length),
      OUTSIDE_NUM_VAL((double)e.text_kind),
      OUTSIDE_NUM_VAL((double)e.mouse_button),
      OUTSIDE_NUM_VAL((double)e.mouse_x),
      OUTSIDE_NUM_VAL((double)e.mouse_y),
      OUTSIDE_NUM_VAL((double)e.mouse_x_rel),
      OUTSIDE_NUM_VAL((double)e.mouse_y_rel),
      OUTSIDE_NUM_VAL(e.wheel_x),
      OUTSIDE_NUM_VAL(e.wheel_y),
      OUTSIDE_NUM_VAL((double)e.touch_id),
      OUTSIDE_NUM_VAL(e.touch_x),
      OUTSIDE_NUM_VAL(e.touch_y),
      OUTSIDE_NUM_VAL(e.touch_x_rel),
      OUTSIDE_NUM_VAL(e.touch_y_rel),
      OUTSIDE_NUM_VAL((double)e.gamepad),
      OUTSIDE_NUM_VAL((double)e.gamepad_button),
      OUTSIDE_NUM_VAL((double)e.gamepad_axis),
      OUTSIDE_NUM_VAL(e.value),
      OUTSIDE_NUM_VAL((double)e.device_event),
      NULL_VAL,  // device name, made below
  };
  // The plain values go in first, and with them null for text and device name. That clears the
  // strings of an earlier batch, so an event without them cannot show old ones.
  for (uint32_t i = 0; i < kValuesPerEvent; ++i)
    if (!put(first + i, values[i])) return false;
  // Each new string goes into the (rooted) list before the next allocation.
  char text[vexa::input::kInputEventTextLength];
  // The event is const, so the terminator is forced on a copy. Text that fills the whole field
  // loses its last byte, but strlen then always finds an end within the buffer.
  std::memcpy(text, e.text, sizeof(text));
  text[sizeof(text) - 1] = '\0';
  // The string is made while the argument is evaluated, before put looks up the list, so the index
  // check and the write see the list as it is after the allocation.
  if (!put(first + 7, string_or_null(text))) return false;
  if (e.device_name && !put(first + 28, wrenNewStringLength(vm, e.device_name, std::strlen(e.device_name))))
    return false;
  return true;
}

void call(WrenHandle* method) {
  WrenVM* vm = g_input.vm;
  // Slots are set up anew for every call, as wrenCall leaves its result in slot 0. That result is
  // not used, nor is the status that wrenCall returns.
  wrenEnsureSlots(vm, 1);
  wrenSetSlotHandle(vm, 0, g_input.input_class);
  wrenCall(vm, method);
}

void report_short_list() {
  // Also covers a registered value that is no longer seen as a list, which is reported as 0
  // elements.
  ObjList* list = event_list();
  vexa::log::error("vexa / input / the event list holds {} elements, {} are needed; the frame's input events are not "
                   "passed on\n",
                   list ? list->elements.count : 0, kEventListLength);
}

}  // namespace

void push_events() {
  if (!registered()) return;
  // Zeroing the whole list sets the batch count to 0 and lets go of last frame's strings. It also
  // proves that all 233 elements can be reached before any script code runs.
  for (uint32_t i = 0; i < kEventListLength; ++i) {
    if (!put(i, OUTSIDE_NUM_VAL(0.0))) {
      report_short_list();
      return;
    }
  }
  const vx::Array<vexa::input::InputEvent>& events = vexa::input::events();
  const uint32_t n = events.size;
  if (n == 0) return;
  for (uint32_t start = 0; start < n; start += kEventsPerBatch) {
    // Ten events give two batches, of 8 and then 2. In the second, records 3 to 8 still hold
    // events of the first batch, so the script must go by the count in element 0.
    const uint32_t count = n - start < kEventsPerBatch ? n - start : kEventsPerBatch;
    bool written = put(0, OUTSIDE_NUM_VAL((double)count));
    // Records start at 1, 30, 59 and so on up to 204, whose last value is element 232. The loop
    // stops at the first failed write, and the script is not called with a partly written batch.
    for (uint32_t k = 0; written && k < count; ++k) written = put_event(1 + kValuesPerEvent * k, events.data[start + k]);
    if (!written) {
      report_short_list();
      return;
    }
    call(g_input.call_internal_events);
    if (!registered()) return;  // the script ended the registration
  }
  call(g_input.call_tick_pre);
}

void tick() {
  // Runs after push_events in the same section, so the script's tick sees its events delivered; if
  // a script call there ended the registration, this does nothing.
  if (registered()) call(g_input.call_tick);
}

void end_of_frame() {
  if (!registered()) return;
  if (vexa::input::nodes_changed()) {
    WrenVM* vm = g_input.vm;
    const vx::Array<vexa::input::InputNode>& nodes = vexa::input::nodes();
    // Slot 0 is the receiver, slot 1 the list passed as the argument and slot 2 scratch for each
    // id. The list sits in a slot while it grows, so a collection during an insert keeps it.
    wrenEnsureSlots(vm, 3);
    wrenSetSlotHandle(vm, 0, g_input.input_class);
    wrenSetSlotNewList(vm, 1);
    for (uint32_t i = 0; i < nodes.size; ++i) {
      // Ids are unsigned 32-bit values and fit a script number exactly; they are appended in the
      // order of the chain.
      wrenSetSlotDouble(vm, 2, (double)nodes.data[i].node);
      wrenInsertInList(vm, 1, -1, 2);
    }
    wrenCall(vm, g_input.call_graph_updated);
    // The script may have ended the registration in that call, which would leave call_tick_post
    // null.
    if (!registered()) return;
  }
  call(g_input.call_tick_post);
}

// The callbacks are added whether or not a script has registered a list, and stay idle until one
// does. A nonzero id marks a callback as present, so calling this again does not add it twice.
void ready() {
  using vexa::runtime::tick_add_on;
  namespace section = vexa::runtime::section;
  // The event callback must run before the tick callback: both are order 0 in
  // `internal`, which runs equal orders in the order they were added.
  if (!g_input.ticks[0]) g_input.ticks[0] = tick_add_on(section::internal, [](f64) { push_events(); }, 0.0f);
  if (!g_input.ticks[1]) g_input.ticks[1] = tick_add_on(section::internal, [](f64) { tick(); }, 0.0f);
  if (!g_input.ticks[2]) g_input.ticks[2] = tick_add_on(section::end, [](f64) { end_of_frame(); }, 0.0f);
}

void shutdown() {
  // Needs the VM alive, since handles are released into it, and must come before the state is
  // reset, which would lose them.
  release_all();
  // Removing the callbacks and zeroing their ids lets a later ready add them again, in the same
  // order.
  for (uint32_t& t : g_input.ticks) {
    if (t) vexa::runtime::tick_remove(t);
    t = 0;
  }
  g_input = State{};
}

// The signature includes the argument count, so `channels_active(_)` and `channels_active(_,_)`
// find different functions. An unknown or null signature gives null.
WrenForeignMethodFn bind_method(WrenVM*, const char*, bool, const char* signature) {
  if (!signature) return nullptr;
  struct Entry {
    const char* signature;
    WrenForeignMethodFn fn;
  };
  namespace in = vexa::input;
  static const Entry kTable[] = {
      {"key_state_down(_)", key_query<in::key_state_down>},
      {"key_state_pressed(_)", key_query<in::key_state_pressed>},
      {"key_state_released(_)", key_query<in::key_state_released>},
      {"scan_state_down(_)", scan_query<in::scan_state_down>},
      {"scan_state_pressed(_)", scan_query<in::scan_state_pressed>},
      {"scan_state_released(_)", scan_query<in::scan_state_released>},
      {"mouse_state_down(_)", mouse_query<in::mouse_state_down>},
      {"mouse_state_pressed(_)", mouse_query<in::mouse_state_pressed>},
      {"mouse_state_released(_)", mouse_query<in::mouse_state_released>},
      {"mouse_state_wheel()", mouse_wheel},
      {"mouse_x()", mouse_x},
      {"mouse_y()", mouse_y},
      {"mouse_x_rel()", mouse_x_rel},
      {"mouse_y_rel()", mouse_y_rel},
      {"set_mouse_system_cursor(_)", set_mouse_system_cursor},
      {"set_mouse_cursor(_,_,_)", set_mouse_cursor},
      {"set_mouse_pos(_,_)", set_mouse_pos},
      {"set_mouse_visible(_)", set_mouse_visible},
      {"set_mouse_capture(_)", set_mouse_capture},
      {"get_mouse_capture()", get_mouse_capture},
      {"gamepad_state_down(_,_)", gamepad_query<in::gamepad_state_down>},
      {"gamepad_state_pressed(_,_)", gamepad_query<in::gamepad_state_pressed>},
      {"gamepad_state_released(_,_)", gamepad_query<in::gamepad_state_released>},
      {"gamepad_state_axis(_,_)", gamepad_axis},
      {"define_node_front(_,_,_,_,_)", define_node_front},
      {"define_node_back(_,_,_,_,_)", define_node_back},
      {"define_node_after(_,_,_,_,_,_)", define_node_after},
      {"define_node_before(_,_,_,_,_,_)", define_node_before},
      {"undefine_node(_)", undefine_node},
      {"node_defined(_)", node_defined},
      {"channels_active(_)", channels_active},
      {"channels_active(_,_)", channels_active_in},
      {"channels_state(_)", channels_query<in::channels_state>},
      {"channels_at(_)", channels_query<in::channels_at>},
      {"channels_plus_at(_)", channels_query<in::channels_plus_at>},
      {"channels_minus_at(_)", channels_query<in::channels_minus_at>},
      {"channels_set(_,_,_,_)", channels_set},
      {"channels_add(_,_,_)", channels_add},
      {"channels_remove(_,_,_)", channels_remove},
      {"set_events(_)", set_events},
  };
  // A linear search is enough, because Wren resolves a foreign method when its class is defined
  // and not at each call.
  for (const Entry& e : kTable)
    if (std::strcmp(e.signature, signature) == 0) return e.fn;
  return nullptr;
}

}  // namespace vexa::script::input
