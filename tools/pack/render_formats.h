#pragma once
// Writers of the compiled render formats the renderer reads:
//   `VEXARNDR`  render pipeline: vertex formats and sampler states
//   `EMSLMETA`  shader library: data types and per-language functions
//   `VEXAMATb`  material input block
//   `VEXAMATB`  material basis
//   `VEXAMATI`  material instance
// Material inputs share one encoding (name, type, count, element words).
// Strings are u32 length, bytes, zero pad to a multiple of 4.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tools/pack/vexa.pack.h"

namespace vexa::pack {

struct RenderVertexAttribute {
  uint32_t name = 0;
  uint8_t type = 0;
  int32_t offset = 0;
  int32_t buffer_index = 0;
  uint32_t step = 0;
};

struct RenderVertexFormat {
  uint32_t name = 0;
  std::vector<RenderVertexAttribute> attributes;
  std::vector<uint32_t> strides;
};

struct RenderSamplerState {
  uint32_t name = 0;
  uint32_t wrap_r = 0, wrap_s = 0, wrap_t = 0, min_filter = 0, mag_filter = 0, mip_filter = 0;
};

Bytes write_render_pipeline(const std::vector<RenderVertexFormat>& formats,
                            const std::vector<RenderSamplerState>& samplers);

struct ShaderAttributeText {
  std::string key;
  std::string value;  // empty = none
};

struct ShaderTypeMemberText {
  std::string name, type;
  uint32_t count = 0;
  std::vector<ShaderAttributeText> attributes;
};

struct ShaderTypeText {
  std::string name;
  std::vector<ShaderAttributeText> attributes;
  std::vector<std::pair<uint32_t, std::vector<ShaderTypeMemberText>>> kinds;  // kind ID32 -> members
};

struct ShaderFieldText {
  uint32_t count = 0;
  uint32_t value = 0;
  std::string type, mapped_name, aux_text, name, location_name;
};

struct ShaderBlockText {
  std::string type, name;
  uint32_t is_buffer = 0;
  uint32_t slot = 0xFFFFFFFFu;
  std::vector<std::pair<uint32_t, std::vector<ShaderFieldText>>> kinds;  // kind ID32 -> fields
};

struct ShaderFunctionText {
  std::string name;
  std::vector<ShaderBlockText> blocks;
  std::string source;
};

struct ShaderBackendText {
  uint32_t language = 0;  // ID32 of "glsl.330", ...
  std::vector<ShaderFunctionText> functions;
};

struct ShaderLibraryText {
  std::vector<ShaderTypeText> types;
  std::vector<ShaderBackendText> backends;
};

Bytes write_shader_library(const ShaderLibraryText& library);

// One material input: name ID32, type (1..14), count (0 = single value) and
// the element words (images: bind, sampler-state name ID32, image asset id).
struct MaterialInputValue {
  uint32_t name = 0;
  uint32_t type = 0;
  uint32_t count = 0;
  std::vector<uint32_t> words;
};
void write_material_input(ByteWriter& w, const MaterialInputValue& input);

Bytes write_material_input_block(const std::string& type, const std::string& library, const std::string& input_name,
                                 const std::vector<MaterialInputValue>& inputs);

struct MaterialBasisText {
  uint32_t vertex_format = 0;
  uint32_t vertex[2] = {0, 0};    // library, function
  uint32_t fragment[2] = {0, 0};
  uint32_t geometry[2] = {0, 0};
  uint32_t polygon_offset = 0;
  float offset_units = 0, offset_factor = 0;
  uint32_t depth_test = 0, depth_write = 0, depth_compare = 7, stencil_test = 0;
  uint32_t back_ops[4] = {0, 0, 0, 7};   // fail, depth fail, pass, compare
  uint32_t back_masks[3] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0};  // compare mask, write mask, reference
  uint32_t front_ops[4] = {0, 0, 0, 7};
  uint32_t front_masks[3] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0};
  uint32_t color_mask = 15, blend = 0, alpha_op = 0, color_op = 0;
  uint32_t color_src = 1, alpha_src = 1, alpha_dst = 0, color_dst = 0;
  float blend_constant[4] = {0, 0, 0, 0};
  uint32_t cull = 0, front_face = 0;
  std::vector<uint32_t> layers;
  std::vector<MaterialInputValue> inputs;
  std::vector<uint32_t> shared_blocks;  // material input block asset ids
  std::vector<std::pair<uint32_t, uint32_t>> layer_bases;
  // When set, these replace the written counts (damaged files for tests).
  int32_t count_override[4] = {-1, -1, -1, -1};
};

Bytes write_material_basis(const MaterialBasisText& basis);

Bytes write_material_instance(uint32_t basis, uint32_t source_id, uint32_t stencil0, uint32_t stencil1,
                              const std::vector<MaterialInputValue>& inputs);

}  // namespace vexa::pack
