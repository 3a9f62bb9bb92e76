#pragma once
// Shader library records, as parsed from compiled `EMSLMETA` files:
//   ShaderLibrary     per-language backends and the data types of input buffers
//   ShaderType        a data type with its attributes and members by kind
//   ShaderBackend     the functions compiled for one language
//   ShaderFunction    source text and the input blocks the function reads
//   ShaderInputBlock  one input block with its fields by kind
// Every record and text is owned by its library (freed by free_shader_library).

#include "vexa.types.h"
#include "vx/array.h"
#include "vx/hash.h"

namespace vexa::render {

struct ShaderAttribute {
  char* key = nullptr;
  char* value = nullptr;  // null = none
};

// A list of attributes owned by the record that holds it.
struct ShaderAttributes {
  ShaderAttribute* data = nullptr;
  u32 size = 0;
  const ShaderAttribute* begin() const { return data; }
  const ShaderAttribute* end() const { return data + size; }
};

struct ShaderTypeMember {
  char* name = nullptr;
  char* type = nullptr;
  u32 count = 0;
  ShaderAttributes attributes;
};

struct ShaderType {
  char* name = nullptr;
  ShaderAttributes attributes;
  vx::Hash<vx::Array<ShaderTypeMember>*> members;  // member kind ID32 -> list
};

struct ShaderField {
  char* type = nullptr;
  char* mapped_name = nullptr;
  char* aux_text = nullptr;
  char* name = nullptr;
  ID32 name_id = 0;
  char* location_name = nullptr;
  u32 count = 0;
  u32 value = 0;
};

struct ShaderInputBlock {
  char* name = nullptr;
  char* type = nullptr;
  u32 is_buffer = 0;
  u32 slot = 0xFFFFFFFFu;
  ID32 library = 0;
  ID32 name_id = 0;
  ID32 type_id = 0;
  vx::Hash<vx::Array<ShaderField>*> fields;  // member kind ID32 -> list
};

struct ShaderFunction {
  ID32 name = 0;
  vx::Array<ShaderInputBlock*> blocks;
  char* source = nullptr;
  u32 source_length = 0;
};

struct ShaderBackend {
  ID32 backend = 0;
  vx::Hash<ShaderFunction*> functions;
};

struct ShaderLibrary {
  ID32 id = 0;
  vx::Hash<ShaderBackend*> backends;
  vx::Array<ShaderType*> types;
};

// Member kinds read by input buffers and materials, in the order bases read them.
inline constexpr ID32 kKindUniform = hash32("Uniform");
inline constexpr ID32 kKindImage = hash32("Image");
inline constexpr ID32 kKindImageAndSampler = hash32("ImageAndSampler");
inline constexpr ID32 kKindImageStorage = hash32("ImageStorage");
inline constexpr ID32 kInputKinds[4] = {kKindUniform, kKindImage, kKindImageAndSampler, kKindImageStorage};

// Backend languages.
inline constexpr ID32 kLanguageGlsl330 = hash32("glsl.330");
inline constexpr ID32 kLanguageHlsl50 = hash32("hlsl.50");
inline constexpr ID32 kLanguageGlsl450Vulkan = hash32("glsl.450.vulkan");

// Parses one `EMSLMETA` file of `length` bytes into a new library; null (with
// a logged error, nothing kept) when the file is damaged.
ShaderLibrary* parse_shader_library(vx::Allocator& allocator, ID32 id, const u8* bytes, u64 length);
void free_shader_library(vx::Allocator& allocator, ShaderLibrary* library);
// The function compiled for a language, null when the language or the function is missing.
const ShaderFunction* shader_library_function(const ShaderLibrary* library, ID32 language, ID32 function);
// The first type whose name hashes to `type`, null when none.
const ShaderType* shader_library_type(const ShaderLibrary* library, ID32 type);

}  // namespace vexa::render
