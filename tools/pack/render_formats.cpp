/*
 * Turns in-memory descriptions of vertex formats, samplers, shader libraries and materials into
 * the byte layouts the renderer reads. The five functions that return Bytes each start a fresh
 * ByteWriter, write an eight-character tag and then walk their input front to back. Lists are
 * preceded by their counts and no offsets are stored, so a reader has to consume the fields in
 * exactly the order written here. The material block, basis and instance writers share
 * write_material_input, so a change to it changes three formats at once.
 */
#include "tools/pack/render_formats.h"

#include <cstring>

namespace vexa::pack {

namespace {
void text(ByteWriter& w, const std::string& s) { write_text32(w, s, false); }
// Copies the float's bit pattern unchanged instead of converting its value: 1.0f comes out as
// 0x3F800000, not as 1.
uint32_t bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}
void attributes(ByteWriter& w, const std::vector<ShaderAttributeText>& list) {
  w.u32((uint32_t)list.size());
  for (const auto& a : list) {
    text(w, a.key);
    text(w, a.value);  // length 0 reads as none
  }
}
}  // namespace

Bytes write_render_pipeline(const std::vector<RenderVertexFormat>& formats,
                            const std::vector<RenderSamplerState>& samplers) {
  ByteWriter w;
  w.raw("VEXARNDR");
  w.i32((int32_t)formats.size());
  w.i32((int32_t)samplers.size());
  for (const auto& f : formats) {
    w.u32(f.name);
    w.i32((int32_t)f.attributes.size());
    // Both counts come before either list, so the strides are found only after all attribute
    // records have been read.
    w.i32((int32_t)f.strides.size());
    for (const auto& a : f.attributes) {
      w.u32(a.name);
      w.u8(a.type);
      // Three zero bytes fill up the one-byte type, so an attribute record is 20 bytes long and
      // its offset starts on a multiple of 4.
      w.u8(0), w.u8(0), w.u8(0);
      w.i32(a.offset);
      w.i32(a.buffer_index);
      w.u32(a.step);
    }
    for (uint32_t s : f.strides) w.u32(s);
  }
  for (const auto& s : samplers) {
    for (uint32_t v : {s.name, s.wrap_r, s.wrap_s, s.wrap_t, s.min_filter, s.mag_filter, s.mip_filter}) w.u32(v);
  }
  return w.bytes;
}

Bytes write_shader_library(const ShaderLibraryText& library) {
  ByteWriter w;
  w.raw("EMSLMETA");
  w.u32((uint32_t)library.types.size());
  for (const auto& t : library.types) {
    text(w, t.name);
    attributes(w, t.attributes);
    w.u32((uint32_t)t.kinds.size());
    for (const auto& [kind, members] : t.kinds) {
      w.u32(kind);
      w.u32((uint32_t)members.size());
      for (const auto& m : members) {
        text(w, m.name);
        text(w, m.type);
        w.u32(m.count);
        attributes(w, m.attributes);
      }
    }
  }
  w.u32((uint32_t)library.backends.size());
  for (const auto& b : library.backends) {
    w.u32(b.language);
    w.u32((uint32_t)b.functions.size());
    for (const auto& f : b.functions) {
      text(w, f.name);
      w.u32((uint32_t)f.blocks.size());
      for (const auto& block : f.blocks) {
        text(w, block.type);
        text(w, block.name);
        w.u32(block.is_buffer);
        w.u32(block.slot);
        w.u32((uint32_t)block.kinds.size());
        for (const auto& [kind, fields] : block.kinds) {
          w.u32(kind);
          w.u32((uint32_t)fields.size());
          for (const auto& field : fields) {
            w.u32(field.count);
            w.u32(field.value);
            text(w, field.type);
            text(w, field.mapped_name);
            text(w, field.aux_text);
            text(w, field.name);
            text(w, field.location_name);
          }
        }
      }
      text(w, f.source);
    }
  }
  return w.bytes;
}

void write_material_input(ByteWriter& w, const MaterialInputValue& input) {
  w.u32(input.name);
  w.u32(input.type);
  w.u32(input.count);
  // The words have no length of their own in the file. A reader must work out their number from
  // type and count, so the caller has to keep `words` in step with both.
  for (uint32_t v : input.words) w.u32(v);
}

Bytes write_material_input_block(const std::string& type, const std::string& library, const std::string& input_name,
                                 const std::vector<MaterialInputValue>& inputs) {
  ByteWriter w;
  w.raw("VEXAMATb");
  text(w, type);
  text(w, library);
  text(w, input_name);
  w.i32((int32_t)inputs.size());
  for (const auto& in : inputs) write_material_input(w, in);
  return w.bytes;
}

Bytes write_material_basis(const MaterialBasisText& b) {
  ByteWriter w;
  // Differs from the input block's tag only in the case of the last letter, so tags must be
  // compared with case.
  w.raw("VEXAMATB");
  w.u32(b.vertex_format);
  for (uint32_t v : {b.vertex[0], b.vertex[1], b.fragment[0], b.fragment[1], b.geometry[0], b.geometry[1]}) w.u32(v);
  w.u32(b.polygon_offset);
  w.u32(bits(b.offset_units));
  w.u32(bits(b.offset_factor));
  for (uint32_t v : {b.depth_test, b.depth_write, b.depth_compare, b.stencil_test}) w.u32(v);
  for (uint32_t v : b.back_ops) w.u32(v);
  for (uint32_t v : b.back_masks) w.u32(v);
  for (uint32_t v : b.front_ops) w.u32(v);
  for (uint32_t v : b.front_masks) w.u32(v);
  for (uint32_t v : {b.color_mask, b.blend, b.alpha_op, b.color_op}) w.u32(v);
  // The factors are not grouped in source and destination pairs: both sources come first, then
  // alpha's destination before color's.
  for (uint32_t v : {b.color_src, b.alpha_src, b.alpha_dst, b.color_dst}) w.u32(v);
  for (float f : b.blend_constant) w.u32(bits(f));
  w.u32(b.cull);
  w.u32(b.front_face);
  const size_t sizes[4] = {b.layers.size(), b.inputs.size(), b.shared_blocks.size(), b.layer_bases.size()};
  // An override replaces only the written number. With two layers and an override of 5, the file
  // says 5 and two ids still follow.
  for (int i = 0; i < 4; ++i) w.u32(b.count_override[i] >= 0 ? (uint32_t)b.count_override[i] : (uint32_t)sizes[i]);
  for (uint32_t l : b.layers) w.u32(l);
  for (const auto& in : b.inputs) write_material_input(w, in);
  for (uint32_t id : b.shared_blocks) w.u32(id);
  for (const auto& [layer, basis] : b.layer_bases) w.u32(layer), w.u32(basis);
  return w.bytes;
}

Bytes write_material_instance(uint32_t basis, uint32_t source_id, uint32_t stencil0, uint32_t stencil1,
                              const std::vector<MaterialInputValue>& inputs) {
  ByteWriter w;
  w.raw("VEXAMATI");
  w.u32(basis);
  w.u32(source_id);
  w.u32(stencil0);
  w.u32(stencil1);
  w.i32((int32_t)inputs.size());
  for (const auto& in : inputs) write_material_input(w, in);
  return w.bytes;
}

}  // namespace vexa::pack
