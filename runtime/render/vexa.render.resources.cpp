// Named resources, vertex formats and sampler states, and the render pipeline
// file `VEXARNDR` that defines formats and samplers in bulk. A name defined
// twice or undefined while absent is logged and refused, and so is undefining
// the window's own resource "screen".

#include <cstring>

#include "render/vexa.render.h"
#include "vexa.log.h"
#include "vexa.names.h"

namespace vexa::render {

// A defined name is never overwritten here: pointing it at another image takes undefine_resource
// first, which "screen" does not allow. The image handle is stored as given, so 0 is accepted too.
bool define_resource(Render* render, ID32 name, u32 image) {
  if (vx::hash::has(render->_resources, name)) {
    vexa::log::error("vexa / render / resource `{}` is already defined\n", vexa::names::get_or_unknown(name));
    return false;
  }
  vx::hash::set(render->_resources, name, image);
  return true;
}

// Returns 0 for an unknown name without logging. Since define_resource accepts image 0, a 0 here
// does not prove that the name is absent.
u32 resource_get_image(Render* render, ID32 name) { return vx::hash::get(render->_resources, name, 0u); }

bool undefine_resource(Render* render, ID32 name) {
  // "screen" stands for the window's framebuffer from creation on: without it
  // the screen passes would find no target.
  if (name == hash32("screen")) {
    vexa::log::error("vexa / render / resource `screen` is the window's and cannot be undefined\n");
    return false;
  }
  if (!vx::hash::has(render->_resources, name)) {
    vexa::log::error("vexa / render / resource `{}` is not defined\n", vexa::names::get_or_unknown(name));
    return false;
  }
  // Only the name goes. The image itself is not released here, and later lookups of the name give
  // 0.
  vx::hash::remove(render->_resources, name);
  return true;
}

bool define_vertex_format(Render* render, ID32 name, const VertexFormat& format) {
  if (vx::hash::has(render->_vertex_formats, name)) {
    vexa::log::error("vexa / render / vertex format `{}` is already defined\n", vexa::names::get_or_unknown(name));
    return false;
  }
  vx::hash::set(render->_vertex_formats, name, format);
  return true;
}

bool undefine_vertex_format(Render* render, ID32 name) {
  if (!vx::hash::has(render->_vertex_formats, name)) {
    vexa::log::error("vexa / render / vertex format `{}` is not defined\n", vexa::names::get_or_unknown(name));
    return false;
  }
  vx::hash::remove(render->_vertex_formats, name);
  return true;
}

// Fills two tables: _sampler_states holds the description and decides whether a name counts as
// defined, while _samplers holds the device handle that get_sampler returns.
bool define_sampler_state(Render* render, ID32 name, const SamplerState& state) {
  if (vx::hash::has(render->_sampler_states, name)) {
    vexa::log::error("vexa / render / sampler state `{}` is already defined\n", vexa::names::get_or_unknown(name));
    return false;
  }
  vx::hash::set(render->_sampler_states, name, state);
  u32 sampler = 0;
  render->device->create_sampler(&sampler, state);
  // After an undefine this replaces the handle left under the name, so get_sampler then answers
  // with the new sampler.
  vx::hash::set(render->_samplers, name, sampler);
  return true;
}

bool undefine_sampler_state(Render* render, ID32 name) {
  if (!vx::hash::has(render->_sampler_states, name)) {
    vexa::log::error("vexa / render / sampler state `{}` is not defined\n", vexa::names::get_or_unknown(name));
    return false;
  }
  // The device has no way to release a sampler: it stays under its name.
  vx::hash::remove(render->_sampler_states, name);
  return true;
}

// Reads the handle table alone, so a name that was undefined still yields its old sampler; 0 means
// the name has no entry.
u32 get_sampler(Render* render, ID32 name) { return vx::hash::get(render->_samplers, name, 0u); }

namespace {

// Holds the parsed file until all checks have passed. format_names[k] is the name of formats[k],
// so the two arrays must grow together; a sampler state carries its own id.
struct PipelineFile {
  vx::Array<ID32> format_names;
  vx::Array<VertexFormat> formats;
  vx::Array<SamplerState> samplers;
};

// Returns false so that a caller can log and leave in one statement. The message promises that
// nothing was defined, so it may be used only before the first define call.
bool refuse(ID32 id, const char* why) {
  vexa::log::error("vexa / render / render pipeline `{}` is damaged: {}; nothing was defined\n",
                   vexa::names::get_or_unknown(id), why);
  return false;
}

}  // namespace

bool load_render_pipeline(Render* render, ID32 id, const u8* bytes, u64 length) {
  // 16 bytes cover the 8 of the magic and the two 4-byte counts, so both count reads below have
  // their data.
  if (!bytes || length < 16 || std::memcmp(bytes, "VEXARNDR", 8) != 0)
    return refuse(id, "missing bytes or no `VEXARNDR` magic");
  ByteReader r(bytes, length);
  r.skip(8);
  i32 format_count = 0, sampler_count = 0;
  r.read(format_count);
  r.read(sampler_count);
  vx::Allocator& a = *render->allocator;
  PipelineFile file{vx::Array<ID32>(a), vx::Array<VertexFormat>(a), vx::Array<SamplerState>(a)};
  // Read and check the whole file before defining anything.
  for (i32 f = 0; f < format_count; ++f) {
    ID32 name = 0;
    i32 attributes = 0, strides = 0;
    if (!r.read(name) || !r.read(attributes) || !r.read(strides)) return refuse(id, "truncated vertex format");
    // A negative count is taken as zero; otherwise the u64 casts in the size check would turn it
    // into a huge number.
    if (attributes < 0) attributes = 0;
    if (strides < 0) strides = 0;
    // An attribute takes 20 bytes and a stride 4, so 2 attributes and 1 stride need 44. This one
    // check covers the reads in both loops below, whose results are not tested. Widening to u64
    // keeps a large count from overflowing the product.
    if ((u64)attributes * 20 + (u64)strides * 4 > r.remaining()) return refuse(id, "vertex format runs past the end");
    if (attributes > (i32)kVertexSlots || strides > (i32)kVertexSlots)
      vexa::log::error("vexa / render / render pipeline `{}`: vertex format `{}` has {} attributes and {} strides, "
                       "only the first {} of each are kept\n",
                       vexa::names::get_or_unknown(id), vexa::names::get_or_unknown(name), attributes, strides,
                       kVertexSlots);
    VertexFormat format{};
    for (i32 k = 0; k < attributes; ++k) {
      VertexAttribute at{};
      u32 type = 0;
      r.read(at.name);
      r.read(type);
      r.read(at.offset);
      r.read(at.buffer_index);
      r.read(at.step);
      at.type = (u8)type;
      if (at.type > 21) return refuse(id, "unknown vertex attribute type");
      // Attributes past the last slot are still read, and their type checked, because the strides
      // follow them in the file; only the storing is skipped.
      if (k < (i32)kVertexSlots) format.attributes[k] = at;
    }
    for (i32 k = 0; k < strides; ++k) {
      u32 stride = 0;
      r.read(stride);
      if (k < (i32)kVertexSlots) format.strides[k] = (i16)(u16)(stride & 0xFFFFu);
    }
    // The later check against the render cannot see a name repeated inside the file; the second
    // define would then fail after others had gone through.
    for (u32 k = 0; k < file.format_names.size; ++k)
      if (file.format_names[k] == name) return refuse(id, "a vertex format is named twice");
    vx::array::push_back(file.format_names, name);
    vx::array::push_back(file.formats, format);
  }
  // Each sampler state is seven 4-byte words, so 3 of them need 84 bytes. A count of zero or less
  // skips both this check and the loop.
  if (sampler_count > 0 && (u64)sampler_count * 28 > r.remaining()) return refuse(id, "sampler states run past the end");
  for (i32 s = 0; s < sampler_count; ++s) {
    u32 words[7] = {};
    for (u32& w : words) r.read(w);
    // The first word is the state's id, which serves as its name in the duplicate checks and in
    // the define call.
    SamplerState state{words[0], (u8)words[1], (u8)words[2], (u8)words[3], (u8)words[4], (u8)words[5], (u8)words[6]};
    for (const SamplerState& other : file.samplers)
      if (other.id == state.id) return refuse(id, "a sampler state is named twice");
    vx::array::push_back(file.samplers, state);
  }
  // Names already in the render are looked for in both lists before either is defined, so a clash
  // in the last sampler state still leaves the formats untouched.
  for (u32 k = 0; k < file.formats.size; ++k)
    if (vx::hash::has(render->_vertex_formats, file.format_names[k])) return refuse(id, "a vertex format is already defined");
  for (const SamplerState& s : file.samplers)
    if (vx::hash::has(render->_sampler_states, s.id)) return refuse(id, "a sampler state is already defined");

  // The results can be ignored: the checks above have ruled out the duplicate names that would
  // make these calls refuse.
  for (u32 k = 0; k < file.formats.size; ++k) define_vertex_format(render, file.format_names[k], file.formats[k]);
  for (const SamplerState& s : file.samplers) define_sampler_state(render, s.id, s);
  vexa::log::info("vexa / render / render pipeline `{}`: {} vertex formats, {} sampler states\n",
                  vexa::names::get_or_unknown(id), file.formats.size, file.samplers.size);
  return true;
}

}  // namespace vexa::render

