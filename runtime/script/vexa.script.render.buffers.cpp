// "vexa: render", the rest of `Render`: immediate compute dispatch, named
// vertex formats, sampler states and computes, raw vertex and index buffers,
// render texts, and the stroking of polylines into caller-owned `Floats`.
// Every size and offset a script gives is checked against the script object
// and the engine buffer it names before any byte moves.
#include <cmath>
#include <cstring>

#include "render/vexa.render.builders.h"
#include "render/vexa.render.text.h"
#include "script/vexa.script.args.h"
#include "script/vexa.script.internal.h"
#include "script/vexa.script.render.h"
#include "vexa.names.h"

namespace vexa::script::render {

namespace {

namespace r = vexa::render;
namespace geo = vexa::render::geometry;
using vexa::ID32;

// Upper bound for sizes, offsets and counts read as int64_t. Values within it convert to u32
// without loss, and the sum of two of them cannot overflow 64 bits.
constexpr int64_t kU32Max = 0xFFFFFFFFll;

// Used to name things in abort messages; a value that is not a String gives an empty text instead
// of a second error. The pointer is into the script's string, so it is used at once and not kept.
const char* slot_text(WrenVM* vm, int slot) {
  const Value v = vm->apiStack[slot];
  return IS_STRING(v) ? AS_STRING(v)->value : "";
}

// --- dispatch, vertex formats, sampler states, computes ------------------------------------

void dispatch(WrenVM* vm) {
  // Without a renderer the call ends before any argument is read. The other bound functions below
  // begin the same way.
  Render* render = renderer(vm);
  if (!render) return;
  int64_t x = 0, y = 0, z = 0;
  // The chain stops at the first bad count, so a call with several bad counts reports one error.
  // Zero is accepted.
  if (!slot_int(vm, 3, 0, kU32Max, "dispatch x", x) || !slot_int(vm, 4, 0, kU32Max, "dispatch y", y) ||
      !slot_int(vm, 5, 0, kU32Max, "dispatch z", z))
    return;
  // Things looked up by name go through slot_hashed_id, while the define functions below take the
  // new name through slot_name_id.
  if (!r::dispatch(render, slot_hashed_id(vm, 1), slot_hashed_id(vm, 2), (u32)x, (u32)y, (u32)z))
    abort_fiberf(vm, "cannot dispatch `%s` of shader library `%s`", slot_text(vm, 2), slot_text(vm, 1));
}

// The list is flat: the attribute count n, then four elements per attribute (name, type, offset,
// buffer index), then the stride count k and k strides. With n = 2 the attributes fill elements 1
// to 8, k is element 9 and the strides start at 10.
void define_vertex_format(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  // Two elements are the shortest valid list: both counts, each 0. The check also makes e[0]
  // readable.
  ObjList* list = list_at_least(vm, 2, 2, "a vertex format description");
  if (!list) return;
  const Value* e = list->elements.data;
  const uint32_t length = (uint32_t)list->elements.count;
  int64_t n = int_of(e[0], INT32_MIN, INT32_MAX);
  // A negative attribute count is taken as none, whereas a negative stride count below aborts.
  if (n < 0) n = 0;
  // Limiting n here keeps the 32-bit size arithmetic below small and bounds the loop that fills
  // the attributes.
  if (n > 15) {
    abort_fiberf(vm, "a vertex format holds at most 15 attributes, got %lld", (long long)n);
    return;
  }
  // The 2 stands for the two counts, so passing this makes e[k_at] readable. Three attributes need
  // 2 + 12 = 14 elements, with k at element 13.
  if (length < 2 + 4 * (uint32_t)n) {
    abort_fiberf(vm, "a vertex format of %lld attributes needs at least %u elements, got %u", (long long)n,
                 2 + 4 * (uint32_t)n, length);
    return;
  }
  const uint32_t k_at = 1 + 4 * (uint32_t)n;
  const int64_t k = int_of(e[k_at], INT32_MIN, INT32_MAX);
  if (k < 0 || k > 16) {
    abort_fiberf(vm, "a vertex format holds at most 16 strides, got %lld", (long long)k);
    return;
  }
  // Checked separately because k is known only once the first length check has allowed it to be
  // read. With k_at = 13 and two strides the list needs 16 elements.
  if (length < k_at + 1 + (uint32_t)k) {
    abort_fiberf(vm, "a vertex format with %lld strides needs at least %u elements, got %u", (long long)k,
                 k_at + 1 + (uint32_t)k, length);
    return;
  }
  r::VertexFormat format;
  for (int64_t i = 0; i < n; ++i) {
    // Skips the leading count, then four elements for each earlier attribute: attribute 1 starts
    // at element 5.
    const Value* a = e + 1 + 4 * i;
    r::VertexAttribute& out = format.attributes[i];
    out.name = name_id(a[0]);
    out.type = byte_of(a[1]);
    out.offset = (i32)int_of(a[2], INT32_MIN, INT32_MAX);
    out.buffer_index = (i32)int_of(a[3], INT32_MIN, INT32_MAX);
    // The script's list has no element for the step, so it is 0 for each attribute.
    out.step = 0;
  }
  // The stride's 16 bits are kept as they are in the signed field, so 65535 is stored as -1.
  for (int64_t i = 0; i < k; ++i) format.strides[i] = (i16)(uint16_t)int_of(e[k_at + 1 + i], 0, 0xFFFF);
  // A name in use is refused and not replaced; a script that wants to change a format has to
  // undefine it first.
  if (!r::define_vertex_format(render, slot_name_id(vm, 1), format))
    abort_fiberf(vm, "the vertex format `%s` is already defined", slot_text(vm, 1));
}

void undefine_vertex_format(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  if (!r::undefine_vertex_format(render, slot_hashed_id(vm, 1)))
    abort_fiberf(vm, "the vertex format `%s` is not defined", slot_text(vm, 1));
}

void define_sampler_state(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  // Six elements are required, in the fixed order wrap r, s, t, then the min, mag and mip filters.
  // Elements after the sixth are ignored.
  ObjList* list = list_at_least(vm, 2, 6, "a sampler state");
  if (!list) return;
  const Value* e = list->elements.data;
  r::SamplerState state;
  // The id is both stored in the state and passed as the key below, so the two always agree.
  state.id = slot_name_id(vm, 1);
  state.wrap_r = byte_of(e[0]);
  state.wrap_s = byte_of(e[1]);
  state.wrap_t = byte_of(e[2]);
  state.min_filter = byte_of(e[3]);
  state.mag_filter = byte_of(e[4]);
  state.mip_filter = byte_of(e[5]);
  if (!r::define_sampler_state(render, state.id, state))
    abort_fiberf(vm, "the sampler state `%s` is already defined", slot_text(vm, 1));
}

void undefine_sampler_state(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  if (!r::undefine_sampler_state(render, slot_hashed_id(vm, 1)))
    abort_fiberf(vm, "the sampler state `%s` is not defined", slot_text(vm, 1));
}

void define_compute(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  // A list must be given even when the compute has no input blocks; an empty one then leaves
  // blocks empty.
  ObjList* names = list_of(vm, 4);
  if (!names) {
    abort_fiber(vm, "define_compute expects a list of material input block names");
    return;
  }
  vx::Array<u32> blocks(*render->allocator);
  // Block names become the renderer's block numbers here, in the order of the script's list, since
  // define_compute takes numbers and not names.
  for (int i = 0; i < names->elements.count; ++i)
    vx::array::push_back(blocks, r::get_material_input_block(render, hashed_id(names->elements.data[i])));
  r::ComputeDesc desc;
  desc.library = slot_name_id(vm, 2);
  desc.function = slot_name_id(vm, 3);
  if (!r::define_compute(render, slot_name_id(vm, 1), desc, blocks))
    abort_fiberf(vm, "cannot define the compute `%s`", slot_text(vm, 1));
}

void undefine_compute(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  // Recorded by name, so that the renderer's log of a name not defined shows it.
  if (!r::undefine_compute(render, slot_name_id(vm, 1)))
    abort_fiberf(vm, "the compute `%s` is not defined", slot_text(vm, 1));
}

// --- vertex and index buffers ------------------------------------------------------------------

constexpr const char* kBadVertexBuffer = "invalid vertex buffer";
constexpr const char* kBadIndexBuffer = "invalid index buffer";

// Two tests: the value must be a handle tagged as a vertex buffer, and the device must still know
// it. When ok is false the caller only has to return, and must not use the handle.
HandleRead read_vertex_buffer(WrenVM* vm, Render* render, int slot) {
  HandleRead h = read_handle_strict(vm, slot, HandleTag::vb, kBadVertexBuffer);
  if (h.ok && !render->device->valid_vertex_buffer(h.handle)) {
    abort_fiber(vm, kBadVertexBuffer);
    h.ok = false;
  }
  return h;
}

// The same two tests for index buffers. The separate tag keeps a vertex buffer's handle from being
// taken for an index buffer with the same number.
HandleRead read_index_buffer(WrenVM* vm, Render* render, int slot) {
  HandleRead h = read_handle_strict(vm, slot, HandleTag::ib, kBadIndexBuffer);
  if (h.ok && !render->device->valid_index_buffer(h.handle)) {
    abort_fiber(vm, kBadIndexBuffer);
    h.ok = false;
  }
  return h;
}

// Whether the device keeps vertex and index buffers: the null device keeps
// none (its handles are 0), and neither are the renderer's own full-screen
// buffers then.
bool device_keeps_buffers(Render* render) { return render->fullscreen_positions != 0; }

// A byte range [offset, offset + size) that must lie inside `length` bytes.
bool range_inside(WrenVM* vm, uint64_t offset, uint64_t size, uint64_t length, const char* what) {
  // The callers pass offsets and sizes of at most 32 bits, so the 64-bit sum cannot wrap. The end
  // may equal the length: 16 bytes at offset 16 fit in 32, and an empty range at offset 32 fits
  // too.
  if (offset + size > length) {
    abort_fiberf(vm, "%s: %llu bytes at offset %llu do not fit in %llu bytes", what, (unsigned long long)size,
                 (unsigned long long)offset, (unsigned long long)length);
    return false;
  }
  return true;
}

// The size is in bytes while a Floats counts 4-byte floats, so the needed length is rounded up: 10
// bytes need (10 + 3) / 4 = 3 floats. This keeps the device from reading past the script's data.
void create_vertex_buffer(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  int64_t size = 0;
  if (!slot_int(vm, 2, 0, kU32Max, "vertex buffer size", size)) return;
  FloatsView data{};
  if (!floats_at_least(vm, 1, ((uint64_t)size + 3) / 4, "create_vertex_buffer", data)) return;
  u32 buffer = 0;
  render->device->create_vertex_buffer(&buffer, data.data, (u32)size);
  // A 0 handle means failure only on a device that keeps buffers. On the null device it is the
  // normal result and goes to the script like any other handle.
  if (buffer == 0 && device_keeps_buffers(render)) {
    abort_fiber(vm, "a vertex buffer could not be made (the log says why; a full handle pool is one reason)");
    return;
  }
  set_handle_slot(vm, 0, HandleTag::vb, buffer);
}

void vertex_buffer_get_size(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  const HandleRead b = read_vertex_buffer(vm, render, 1);
  if (!b.ok) return;
  wrenSetSlotDouble(vm, 0, render->device->vertex_buffer_get_size(b.handle));
}

// Copies size bytes from the buffer at a byte offset to the start of the script's Floats. Both
// ends are checked before the copy, since the device writes straight into the script object's
// memory.
void vertex_buffer_get_data(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  const HandleRead b = read_vertex_buffer(vm, render, 1);
  if (!b.ok) return;
  int64_t size = 0, offset = 0;
  if (!slot_int(vm, 3, 0, kU32Max, "size", size) || !slot_int(vm, 4, 0, kU32Max, "offset", offset)) return;
  FloatsView out{};
  // Checks the destination, with the size rounded up to whole floats; the range check after it
  // covers the source buffer.
  if (!floats_at_least(vm, 2, ((uint64_t)size + 3) / 4, "vertex_buffer_get_data", out)) return;
  if (!range_inside(vm, (uint64_t)offset, (uint64_t)size, render->device->vertex_buffer_get_size(b.handle),
                    "vertex_buffer_get_data"))
    return;
  render->device->vertex_buffer_get_data(b.handle, out.data, (u32)size, (u32)offset);
}

// Takes no offsets: the new contents are the first size bytes of the Floats.
void vertex_buffer_replace(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  const HandleRead b = read_vertex_buffer(vm, render, 1);
  if (!b.ok) return;
  int64_t size = 0;
  if (!slot_int(vm, 3, 0, kU32Max, "size", size)) return;
  FloatsView data{};
  if (!floats_at_least(vm, 2, ((uint64_t)size + 3) / 4, "vertex_buffer_replace", data)) return;
  render->device->vertex_buffer_replace(b.handle, data.data, (u32)size);
}

// Script arguments after the handle are the data, size, data offset and buffer offset, the last
// three in bytes.
void vertex_buffer_update(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  const HandleRead b = read_vertex_buffer(vm, render, 1);
  if (!b.ok) return;
  int64_t size = 0, data_offset = 0, offset = 0;
  if (!slot_int(vm, 3, 0, kU32Max, "size", size) || !slot_int(vm, 4, 0, kU32Max, "data offset", data_offset) ||
      !slot_int(vm, 5, 0, kU32Max, "offset", offset))
    return;
  FloatsView data{};
  // Only the view is taken here, because the length needed depends on the data offset as well as
  // the size.
  if (!floats_view(vm, 2, data)) {
    abort_fiber(vm, "vertex_buffer_update expects a Floats");
    return;
  }
  // One size is tested against both ends. A Floats of 8 holds 32 bytes, so 16 bytes at data offset
  // 16 fit, while at data offset 20 they would end at 36 and the call aborts.
  if (!range_inside(vm, (uint64_t)data_offset, (uint64_t)size, (uint64_t)data.size * 4, "vertex_buffer_update data") ||
      !range_inside(vm, (uint64_t)offset, (uint64_t)size, render->device->vertex_buffer_get_size(b.handle),
                    "vertex_buffer_update"))
    return;
  // The device takes the size before the data offset here, but after it in index_buffer_update.
  // All are u32, so the compiler would not notice a swap.
  render->device->vertex_buffer_update(b.handle, data.data, (u32)size, (u32)data_offset, (u32)offset);
}

void destroy_vertex_buffer(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  const HandleRead b = read_vertex_buffer(vm, render, 1);
  if (!b.ok) return;
  // The script's number is not changed, so a later use of it depends on valid_vertex_buffer in
  // read_vertex_buffer to be refused.
  render->device->destroy_vertex_buffer(b.handle);
}

void create_index_buffer(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  int64_t size = 0;
  if (!slot_int(vm, 2, 0, kU32Max, "index buffer size", size)) return;
  BytesView data{};
  // Index data is measured in bytes on both sides, so the size needs no rounding as it does for a
  // Floats.
  if (!bytes_at_least(vm, 1, (uint64_t)size, "create_index_buffer", data)) return;
  u32 buffer = 0;
  render->device->create_index_buffer(&buffer, data.data, (u32)size);
  // As for vertex buffers, 0 is an error only when the device keeps buffers at all.
  if (buffer == 0 && device_keeps_buffers(render)) {
    abort_fiber(vm, "an index buffer could not be made (the log says why; a full handle pool is one reason)");
    return;
  }
  set_handle_slot(vm, 0, HandleTag::ib, buffer);
}

void index_buffer_get_size(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  const HandleRead b = read_index_buffer(vm, render, 1);
  if (!b.ok) return;
  wrenSetSlotDouble(vm, 0, render->device->index_buffer_get_size(b.handle));
}

// The destination is checked first, then the range in the buffer; nothing is copied unless both
// hold. The bytes land at the start of the script object.
void index_buffer_get_data(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  const HandleRead b = read_index_buffer(vm, render, 1);
  if (!b.ok) return;
  int64_t size = 0, offset = 0;
  if (!slot_int(vm, 3, 0, kU32Max, "size", size) || !slot_int(vm, 4, 0, kU32Max, "offset", offset)) return;
  BytesView out{};
  if (!bytes_at_least(vm, 2, (uint64_t)size, "index_buffer_get_data", out)) return;
  if (!range_inside(vm, (uint64_t)offset, (uint64_t)size, render->device->index_buffer_get_size(b.handle),
                    "index_buffer_get_data"))
    return;
  render->device->index_buffer_get_data(b.handle, out.data, (u32)size, (u32)offset);
}

void index_buffer_replace(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  const HandleRead b = read_index_buffer(vm, render, 1);
  if (!b.ok) return;
  int64_t size = 0;
  if (!slot_int(vm, 3, 0, kU32Max, "size", size)) return;
  BytesView data{};
  if (!bytes_at_least(vm, 2, (uint64_t)size, "index_buffer_replace", data)) return;
  render->device->index_buffer_replace(b.handle, data.data, (u32)size);
}

// The script's order differs from vertex_buffer_update: data offset in slot 3 and size in slot 4.
// Changing either function to match the other would break the scripts that call it.
void index_buffer_update(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  const HandleRead b = read_index_buffer(vm, render, 1);
  if (!b.ok) return;
  int64_t data_offset = 0, size = 0, offset = 0;
  if (!slot_int(vm, 3, 0, kU32Max, "data offset", data_offset) || !slot_int(vm, 4, 0, kU32Max, "size", size) ||
      !slot_int(vm, 5, 0, kU32Max, "offset", offset))
    return;
  BytesView data{};
  if (!bytes_view(vm, 2, data)) {
    abort_fiber(vm, "index_buffer_update expects a Bytes or Uint16");
    return;
  }
  // data.length is already in bytes, so unlike the Floats case it is not multiplied by 4.
  if (!range_inside(vm, (uint64_t)data_offset, (uint64_t)size, data.length, "index_buffer_update data") ||
      !range_inside(vm, (uint64_t)offset, (uint64_t)size, render->device->index_buffer_get_size(b.handle),
                    "index_buffer_update"))
    return;
  render->device->index_buffer_update(b.handle, data.data, (u32)data_offset, (u32)size, (u32)offset);
}

void destroy_index_buffer(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  const HandleRead b = read_index_buffer(vm, render, 1);
  if (!b.ok) return;
  render->device->destroy_index_buffer(b.handle);
}

// --- texts -------------------------------------------------------------------------------------

constexpr const char* kBadText = "invalid text";
// The colour handed to float4_slot along with the script's own, and the one get_path_vertex_count
// puts in its style, since that call has no colour argument.
const float kBlack[4] = {0, 0, 0, 1};

// Adds the renderer's own check to the tag check, so a text that no longer exists aborts here and
// does not reach the calls below.
HandleRead read_text(WrenVM* vm, Render* render, int slot) {
  HandleRead h = read_handle_strict(vm, slot, HandleTag::text, kBadText);
  if (h.ok && !r::valid_text(render, h.handle)) {
    abort_fiber(vm, kBadText);
    h.ok = false;
  }
  return h;
}

// Reads and checks its arguments one after the other and decides once at the end, so the text is
// created only when material, font, colour and render set have all passed.
void create_text(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  HandleRead material = read_handle_strict_or_0(vm, 1, HandleTag::mat, "invalid material");
  // Material 0 is allowed and means none was given, so only a nonzero handle is looked up.
  if (material.ok && material.handle && !r::valid_material(render, material.handle)) {
    abort_fiber(vm, "invalid material");
    material.ok = false;
  }
  const double size = slot_num(vm, 2);
  const uint32_t font = font_from_slot(vm, 3);
  // Font 0 is tested first because it is no font; valid_font is asked only about other values.
  const bool font_ok = font != 0 && r::valid_font(render, font);
  float color[4];
  const bool color_ok = float4_slot(vm, 4, color, kBlack);
  HandleRead set = read_handle_strict(vm, 5, HandleTag::render_set, "invalid render set");
  if (set.ok && !r::valid_set(render, set.handle)) {
    abort_fiber(vm, "invalid render set");
    set.ok = false;
  }
  if (!material.ok || !font_ok || !color_ok || !set.ok) return;
  set_made_handle_slot(vm, HandleTag::text, r::create_text(render, material.handle, size, font, color, set.handle),
                       "a text");
}

void destroy_text(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  const HandleRead t = read_text(vm, render, 1);
  if (!t.ok) return;
  r::destroy_text(render, t.handle);
}

void valid_text(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  // Read as a plain number and not through read_text, so that asking about a dead or wrong value
  // answers false and does not abort the fiber.
  const uint32_t text = u32_of(vm->apiStack[1]);
  wrenSetSlotBool(vm, 0, text != 0 && r::valid_text(render, text));
}

void text_set_text_buffer(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  const HandleRead t = read_text(vm, render, 1);
  if (!t.ok) return;
  const Value v = vm->apiStack[2];
  if (!IS_STRING(v)) {
    abort_fiber(vm, "text_set_text_buffer expects a string");
    return;
  }
  // The length has to be accepted before it is narrowed to i32 for the renderer.
  if (!args::text_length(vm, AS_STRING(v)->length)) return;
  // The text goes with its length in bytes, as Wren counts strings, not in characters.
  r::text_set_text_buffer(render, t.handle, AS_STRING(v)->value, (i32)AS_STRING(v)->length);
}

void text_set_attr(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  const HandleRead t = read_text(vm, render, 1);
  if (!t.ok) return;
  int64_t first = 0, count = 0;
  if (!slot_int(vm, 2, INT32_MIN, INT32_MAX, "first glyph", first) ||
      !slot_int(vm, 3, INT32_MIN, INT32_MAX, "glyph count", count))
    return;
  // The attribute name is compared by hash and decides how slot 5 is read: a number, a colour or a
  // font. A name other than these three changes nothing.
  const ID32 name = slot_hashed_id(vm, 4);
  if (name == vexa::hash32("size")) {
    r::text_set_attr_size(render, t.handle, (i32)first, (i32)count, slot_num(vm, 5));
  } else if (name == vexa::hash32("color")) {
    float color[4];
    if (!float4_slot(vm, 5, color, kBlack)) return;
    r::text_set_attr_color(render, t.handle, (i32)first, (i32)count, color);
  } else if (name == vexa::hash32("font")) {
    const uint32_t font = font_from_slot(vm, 5);
    // Font 0 or one the renderer does not know leaves the text's attributes as they were.
    if (font == 0 || !r::valid_font(render, font)) return;
    r::text_set_attr_font(render, t.handle, (i32)first, (i32)count, font);
  }
}

void text_set_pos(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  const HandleRead t = read_text(vm, render, 1);
  if (!t.ok) return;
  r::text_set_pos(render, t.handle, (f32)slot_num(vm, 2), (f32)slot_num(vm, 3), (f32)slot_num(vm, 4));
}

void text_set_align(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  const HandleRead t = read_text(vm, render, 1);
  if (!t.ok) return;
  // The two alignments are passed on as bytes, in the script's order.
  r::text_set_align(render, t.handle, byte_of(vm->apiStack[2]), byte_of(vm->apiStack[3]));
}

void text_set_bounds(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  const HandleRead t = read_text(vm, render, 1);
  if (!t.ok) return;
  // The four numbers are passed in slot order and narrowed from the script's doubles to floats.
  const f32 bounds[4] = {(f32)slot_num(vm, 2), (f32)slot_num(vm, 3), (f32)slot_num(vm, 4), (f32)slot_num(vm, 5)};
  r::text_set_bounds(render, t.handle, bounds);
}

void text_attr_clear(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  const HandleRead t = read_text(vm, render, 1);
  if (!t.ok) return;
  r::text_attr_clear(render, t.handle);
}

void text_commit(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  const HandleRead t = read_text(vm, render, 1);
  if (!t.ok) return;
  r::text_commit(render, t.handle);
}

void text_get_geometry(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  const HandleRead t = read_text(vm, render, 1);
  if (!t.ok) return;
  // The result carries the geometry tag and not the text tag, so read_text refuses it if a script
  // passes it where a text is expected.
  set_handle_slot(vm, 0, HandleTag::geo, r::text_get_geometry(render, t.handle));
}

void text_get_extents(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  const HandleRead t = read_text(vm, render, 1);
  if (!t.ok) return;
  int64_t first = 0, count = 0;
  if (!slot_int(vm, 2, INT32_MIN, INT32_MAX, "first glyph", first) ||
      !slot_int(vm, 3, INT32_MIN, INT32_MAX, "glyph count", count))
    return;
  // Zeroed first, so the script gets four defined numbers even if the renderer writes none.
  f32 out[4] = {0, 0, 0, 0};
  r::text_get_extents(render, t.handle, (i32)first, (i32)count, out);
  set_list_result(vm, out, 4);
}

void text_get_character_bounds(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  const HandleRead t = read_text(vm, render, 1);
  if (!t.ok) return;
  const r::Text* text = r::get_text(render, t.handle);
  int64_t index = 0;
  // The upper bound comes from the text itself, so it follows the text's present content. If no
  // Text is found the bound falls to 0.
  if (!slot_int(vm, 2, 0, text ? text->codepoint_count : 0, "glyph index", index)) return;
  f32 out[4] = {0, 0, 0, 0};
  r::text_get_character_bounds(render, t.handle, (i32)index, out);
  set_list_result(vm, out, 4);
}

// --- stroked paths --------------------------------------------------------------------------------

// The points of a path List (each a List of 2 or 3 numbers), checked against
// what the stroker needs; false after an abort.
bool read_points(WrenVM* vm, int slot, bool closed, vx::Array<geo::Point3>& out) {
  ObjList* list = list_of(vm, slot);
  if (!list) {
    abort_fiber(vm, "a path expects a list of points");
    return false;
  }
  // Points are appended as they are checked, so after a failure out may hold the earlier ones; the
  // callers return without using it.
  for (int i = 0; i < list->elements.count; ++i) {
    const Value p = list->elements.data[i];
    if (!IS_LIST(p) || AS_LIST(p)->elements.count < 2) {
      abort_fiberf(vm, "path point %d is not a list of 2 or 3 numbers", i);
      return false;
    }
    const Value* e = AS_LIST(p)->elements.data;
    // A point with two numbers lies at z = 0, and elements after the third are ignored.
    geo::Point3 point{f32_of(e[0]), f32_of(e[1]), AS_LIST(p)->elements.count >= 3 ? f32_of(e[2]) : 0.0f};
    vx::array::push_back(out, point);
  }
  if (out.size < 2) {
    abort_fiber(vm, "a path needs at least 2 points");
    return false;
  }
  // A closed path repeats its first point at the end, so a triangle is given as four points. The
  // ends may differ by up to 0.0001 in x and in y, which allows for rounding; z is not compared.
  if (closed) {
    const geo::Point3& a = out[0];
    const geo::Point3& b = out[out.size - 1];
    if (out.size < 3) {
      abort_fiber(vm, "a closed path needs at least 3 points");
      return false;
    }
    if (std::fabs(a.x - b.x) > 0.0001f || std::fabs(a.y - b.y) > 0.0001f) {
      abort_fiber(vm, "a closed path must end where it starts");
      return false;
    }
  }
  return true;
}

// The slot numbers are parameters because the two callers lay out their arguments differently. The
// one called last is the slot of the miter limit, which is read through int_of and so is a whole
// number.
r::draw::Style read_style(WrenVM* vm, int width, int cap, int join, int last, const float color[4]) {
  r::draw::Style style;
  for (int i = 0; i < 4; ++i) style.color[i] = color[i];
  style.width = (f32)slot_num(vm, width);
  style.cap = byte_of(vm->apiStack[cap]);
  style.join = byte_of(vm->apiStack[join]);
  style.miter_limit = (f32)int_of(vm->apiStack[last], INT32_MIN, INT32_MAX);
  return style;
}

// Gives a script the count it needs to size its Floats before get_path_vertices. Points, style and
// closed flag are read by the same helpers there, so equal arguments lead to the same count.
void get_path_vertex_count(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  const bool closed = is_true(vm->apiStack[5]);
  vx::Array<geo::Point3> points(*render->allocator);
  if (!read_points(vm, 1, closed, points)) return;
  const r::draw::Style style = read_style(vm, 2, 3, 4, 6, kBlack);
  wrenSetSlotDouble(vm, 0, geo::path_vertex_count(points.data, (i32)points.size, style, closed));
}

// Slots 1 to 3 are the positions with their start and extra, 4 to 6 the same for colours, 7 the
// points, 8 the colour, 9 to 11 width, cap and join, 12 the closed flag and 13 the miter limit.
// Starts and extras count floats, not bytes.
void get_path_vertices(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  float color[4];
  if (!float4_slot(vm, 8, color, kBlack)) return;
  const bool closed = is_true(vm->apiStack[12]);
  vx::Array<geo::Point3> points(*render->allocator);
  if (!read_points(vm, 7, closed, points)) return;
  const r::draw::Style style = read_style(vm, 9, 10, 11, 13, color);
  int64_t pos_start = 0, pos_extra = 0, color_start = 0, color_extra = 0;
  // The start must fit the stream's 32-bit offset. The limit of 1 << 20 on the extra keeps the
  // product below well within 64 bits for any 32-bit vertex count.
  if (!slot_int(vm, 2, 0, INT32_MAX, "position start", pos_start) ||
      !slot_int(vm, 3, 0, 1 << 20, "position extra", pos_extra))
    return;
  FloatsView positions{};
  if (!floats_view(vm, 1, positions)) {
    abort_fiber(vm, "get_path_vertices expects a Floats for positions");
    return;
  }
  FloatsView colors{};
  // Null in slot 4 asks for positions only; slots 5 and 6 are then not read at all.
  const bool with_colors = !IS_NULL(vm->apiStack[4]);
  if (with_colors) {
    if (!slot_int(vm, 5, 0, INT32_MAX, "colour start", color_start) ||
        !slot_int(vm, 6, 0, 1 << 20, "colour extra", color_extra))
      return;
    if (!floats_view(vm, 4, colors)) {
      abort_fiber(vm, "get_path_vertices expects a Floats or null for colours");
      return;
    }
  }
  // Every vertex is checked for room before the stroker writes any.
  const int64_t count = geo::path_vertex_count(points.data, (i32)points.size, style, closed);
  // Each vertex takes three floats plus the extra ones left for other data. Six vertices from
  // start 0 with 2 extra need 6 * 5 = 30 floats; the last vertex's extra floats must fit as well.
  const int64_t pos_end = pos_start + count * (3 + pos_extra);
  if (pos_end > (int64_t)positions.size) {
    abort_fiberf(vm, "the position Floats holds %u floats, the path needs %lld", positions.size, (long long)pos_end);
    return;
  }
  if (with_colors) {
    // The same sum with four floats per colour: six vertices with no extra need 24.
    const int64_t color_end = color_start + count * (4 + color_extra);
    if (color_end > (int64_t)colors.size) {
      abort_fiberf(vm, "the colour Floats holds %u floats, the path needs %lld", colors.size, (long long)color_end);
      return;
    }
  }
  // The stream points straight into the script's Floats, so the stroker writes there without a
  // copy. The colour fields are filled in only when colours were given.
  geo::VertexStream stream;
  stream.pos = positions.data;
  stream.size_pos = (i32)positions.size;
  stream.offset_pos = (i32)pos_start;
  stream.pad_pos = (i32)pos_extra;
  if (with_colors) {
    stream.color = colors.data;
    stream.size_color = (i32)colors.size;
    stream.offset_color = (i32)color_start;
    stream.pad_color = (i32)color_extra;
  }
  // This comes last because the room checks above must have passed for both arrays. The vertices
  // are left in the caller's Floats, and no result is put in slot 0.
  geo::path_stroke(stream, geo::stream_write, points.data, (i32)points.size, style, closed);
}

// The number of underscores in a signature is the number of arguments, which the function reads
// from slot 1 up: get_path_vertices has 13 and reads up to slot 13. An entry and the slots its
// function reads must be changed together.
const MethodEntry kRenderBuffers[] = {
    {"dispatch(_,_,_,_,_)", dispatch},
    {"define_vertex_format_(_,_)", define_vertex_format},
    {"undefine_vertex_format(_)", undefine_vertex_format},
    {"define_sampler_state_(_,_)", define_sampler_state},
    {"undefine_sampler_state(_)", undefine_sampler_state},
    {"define_compute(_,_,_,_)", define_compute},
    {"undefine_compute(_)", undefine_compute},
    {"create_vertex_buffer(_,_)", create_vertex_buffer},
    {"vertex_buffer_get_size(_)", vertex_buffer_get_size},
    {"vertex_buffer_get_data(_,_,_,_)", vertex_buffer_get_data},
    {"vertex_buffer_replace(_,_,_)", vertex_buffer_replace},
    {"vertex_buffer_update(_,_,_,_,_)", vertex_buffer_update},
    {"destroy_vertex_buffer(_)", destroy_vertex_buffer},
    {"create_index_buffer(_,_)", create_index_buffer},
    {"index_buffer_get_size(_)", index_buffer_get_size},
    {"index_buffer_get_data(_,_,_,_)", index_buffer_get_data},
    {"index_buffer_replace(_,_,_)", index_buffer_replace},
    {"index_buffer_update(_,_,_,_,_)", index_buffer_update},
    {"destroy_index_buffer(_)", destroy_index_buffer},
    {"create_text(_,_,_,_,_)", create_text},
    {"destroy_text(_)", destroy_text},
    {"valid_text(_)", valid_text},
    {"text_set_text_buffer(_,_)", text_set_text_buffer},
    {"text_set_attr(_,_,_,_,_)", text_set_attr},
    {"text_set_pos(_,_,_,_)", text_set_pos},
    {"text_set_align(_,_,_)", text_set_align},
    {"text_set_bounds(_,_,_,_,_)", text_set_bounds},
    {"text_attr_clear(_)", text_attr_clear},
    {"text_commit(_)", text_commit},
    {"text_get_geometry(_)", text_get_geometry},
    {"text_get_extents(_,_,_)", text_get_extents},
    {"text_get_character_bounds(_,_)", text_get_character_bounds},
    {"get_path_vertex_count(_,_,_,_,_,_)", get_path_vertex_count},
    {"get_path_vertices(_,_,_,_,_,_,_,_,_,_,_,_,_)", get_path_vertices},
};

}  // namespace

// Takes no class name, unlike bind_noise, so the caller must already have settled that the
// signature belongs to this class.
WrenForeignMethodFn bind_render_buffers(const char* signature) {
  return find_method(kRenderBuffers, (int)(sizeof kRenderBuffers / sizeof kRenderBuffers[0]), signature);
}

}  // namespace vexa::script::render
