// OpenGL programs and pipeline states: programs compiled from the shader
// libraries' functions for the configured language, linked once per distinct
// key and cached; render and compute states, samplers, compute dispatch, the
// engine blocks at their fixed bindings, input blocks from binding 3 upward,
// uniform locations, and images bound to a program's texture units.
//
// A render program's key covers its three shader references and its vertex
// attribute layout, because attribute names are bound to locations at link
// time: two states that differ only in vertex format get programs of their own.
// A stage that does not compile or a program that does not link is logged
// with the driver's text and leaves a program object with no GL program, so
// its draws draw nothing.

#include <cstdio>
#include <cstring>

#include "render/vexa.render.gl.internal.h"
#include "vexa.log.h"
#include "vexa.names.h"
#include "vexa.settings.h"

namespace vexa::render {

namespace {

// Names the setting that backend_language reads at each program build, so a changed value reaches
// programs built afterwards while cached ones stay as they were.
constexpr ID32 kShadersBackend = hash32("engine.render.shaders.backend");
constexpr ID32 kFrame = hash32("Frame");
constexpr ID32 kView = hash32("View");
constexpr ID32 kDraw = hash32("Draw");
constexpr ID32 kBufferKey = hash32("buffer");
// The field groups a block can hold, each the key of one list in its `fields`;
// record_uniform_locations tries all nine, so a kind absent here would get no uniform locations.
constexpr ID32 kUniformKinds[9] = {hash32("Uniform"),         hash32("Storage"),      hash32("Image"),
                                   hash32("ImageSampler"),    hash32("ImageAndSampler"), hash32("ImageStorage"),
                                   hash32("TexelUniform"),    hash32("TexelStorage"), hash32("Attachment")};

// Keeps a null out of the log calls when an id has no registered text.
const char* name_or(ID32 id, const char* fallback) {
  const char* t = vexa::names::get(id);
  return t ? t : fallback;
}

// The result is a hash, because a library's backends are keyed by the hashed language name;
// without the setting the key is that of "glsl.330".
ID32 backend_language() {
  i32 length = 0;
  const char* text = vexa::settings::get_string(kShadersBackend, "glsl.330", &length);
  return vexa::id32(text, (u32)length);
}

// These three have the fixed bindings 0 to 2 from bind_uniform_blocks, so the location and
// input-block passes skip them.
bool engine_block(ID32 type) { return type == kFrame || type == kView || type == kDraw; }

// Hashes the six reference words first, then two words per vertex slot, each step continuing from
// the previous hash. Empty slots are hashed too, so the same attribute in slot 1 and in slot 2
// gives different keys.
u64 render_program_key(const RenderStateDesc& d) {
  u32 refs[6] = {d.vertex.library, d.vertex.function, d.fragment.library,
                 d.fragment.function, d.geometry.library, d.geometry.function};
  u64 h = gl_fnv64(refs, sizeof refs);
  for (u32 s = 0; s < kVertexSlots; ++s) {
    const VertexAttribute& a = d.vertex_format.attributes[s];
    // An unused slot counts as {0, 0} whatever name was left in it, so a leftover name does not
    // split two equal layouts into two programs.
    const u32 words[2] = {a.type ? a.name : 0u, a.type};
    h = gl_fnv64(words, sizeof words, h);
  }
  return h;
}

// Shares the `programs` table with the render keys: this one hashes 8 bytes, a render key 24 bytes
// of references and then 8 more per vertex slot.
u64 compute_program_key(ShaderFunctionRef ref) {
  const u32 refs[2] = {ref.library, ref.function};
  return gl_fnv64(refs, sizeof refs);
}

// Decides how bind_input_blocks binds a block: a type with the "buffer" attribute is a storage
// block, one without it, or an unknown (null) type, a uniform block.
bool has_buffer_attribute(const ShaderType* type) {
  if (!type) return false;
  for (const ShaderAttribute& a : type->attributes)
    if (a.key && hash32(a.key) == kBufferKey) return true;
  return false;
}

// Scans linearly and hashes each name, which is acceptable because it runs only while a program is
// built. The returned type belongs to the library.
const ShaderType* library_type(const ShaderLibrary* library, ID32 type_id) {
  if (!library) return nullptr;
  for (const ShaderType* t : library->types)
    if (t && t->name && hash32(t->name) == type_id) return t;
  return nullptr;
}

// A null library gives null silently, a library lacking the language gives null with a log line;
// the builders then report the function as not found in both cases.
const ShaderBackend* find_backend(ID32 language, const ShaderLibrary* library) {
  if (!library) return nullptr;
  const ShaderBackend* backend = vx::hash::get(library->backends, language, nullptr);
  if (!backend) {
    u32 ll = 0, nl = 0;
    const char* lt = vexa::names::get(language, &ll);
    const char* nt = vexa::names::get(library->id, &nl);
    vexa::log::error("vexa / render / backend / error / gl / failed to find backend `{:{}s}`, in library `{:{}s}`!\n",
                     lt ? lt : "", (int)ll, nt ? nt : "", (int)nl);
  }
  return backend;
}

// Attaches the shader even when it did not compile: the link then fails, and
// build_render_program's failure path deletes both objects. The caller must store the returned
// name so that drop_gl_names can find it.
GLuint compile_shader(GLuint program, GLenum stage, const ShaderFunction* fn) {
  const GLuint shader = glCreateShader(stage);
  const GLchar* source = fn->source ? fn->source : "";
  // Passing the length means the source needs no terminating zero.
  const GLint length = (GLint)fn->source_length;
  glShaderSource(shader, 1, &source, &length);
  glCompileShader(shader);
  GLint status = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
  if (status != GL_TRUE) {
    char log[1024] = {};
    GLsizei n = 0;
    glGetShaderInfoLog(shader, sizeof log, &n, log);
    vexa::log::error("vexa / render / backend / error / gl / shader compiler error: `{}` ({}):\n{}\n",
                     name_or(fn->name, "<unknown>"), fn->name, std::string_view(log, (size_t)n));
  }
  glAttachShader(program, shader);
  return shader;
}

// Writes log_text only on failure, with at most 1023 characters of the driver's message.
bool link(GLuint program, std::string* log_text) {
  glLinkProgram(program);
  GLint status = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &status);
  if (status == GL_TRUE) return true;
  char log[1024] = {};
  GLsizei n = 0;
  glGetProgramInfoLog(program, sizeof log, &n, log);
  log_text->assign(log, (size_t)n);
  return false;
}

// Leaves the program object without GL names after a failed build.
void drop_gl_names(GLProgram& p) {
  // Zeroing each name makes a second call harmless, and program == 0 is what compute_dispatch
  // tests for a failed build. Only GL names go; the GLProgram object stays valid for the states
  // that point to it.
  if (p.program) glDeleteProgram(p.program);
  for (u32* s : {&p.vertex_shader, &p.fragment_shader, &p.geometry_shader, &p.compute_shader})
    if (*s) glDeleteShader(*s), *s = 0;
  p.program = 0;
}

// Needs a linked program, since block indices do not exist before. A block the shaders do not use
// has GL_INVALID_INDEX and is skipped, though the debug line still prints it as 4294967295.
void bind_uniform_blocks(GLuint program) {
  const GLuint draw = glGetUniformBlockIndex(program, "DrawIn");
  const GLuint view = glGetUniformBlockIndex(program, "ViewIn");
  const GLuint frame = glGetUniformBlockIndex(program, "FrameIn");
  if (frame != GL_INVALID_INDEX) glUniformBlockBinding(program, frame, 2);
  if (view != GL_INVALID_INDEX) glUniformBlockBinding(program, view, 1);
  if (draw != GL_INVALID_INDEX) glUniformBlockBinding(program, draw, 0);
  vexa::log::debug(
      "binding\n - draw: block index = {} @ binding point = {}\n - view block index = {} @ binding point = {}\n"
      " - frame block index = {} @ binding point = {}\n",
      draw, 0, view, 1, frame, 2);
}

// Called once per stage into one map. A uniform has a single location in the linked program, so a
// field declared under the same names by two stages just stores the same value twice. A null
// function, such as an absent geometry stage, adds nothing.
void record_uniform_locations(GLuint program, const ShaderFunction* fn, vx::Hash<u32>& map) {
  if (!fn) return;
  for (const ShaderInputBlock* block : fn->blocks) {
    if (!block || engine_block(block->type_id)) continue;
    for (ID32 kind : kUniformKinds) {
      const vx::Array<ShaderField>* fields = vx::hash::get(block->fields, kind, nullptr);
      if (!fields) continue;
      for (const ShaderField& field : *fields) {
        // The shader is asked for location_name, while the map is keyed by the hash of the field's
        // own name, which is how callers refer to the input.
        const GLint location = glGetUniformLocation(program, field.location_name ? field.location_name : "");
        // A uniform the linker dropped has location -1, stored here as 0xFFFFFFFF; turned back
        // into an i32 it is the -1 that gl_bind_program_images ignores.
        vx::hash::set(map, hash32(field.name ? field.name : ""), (u32)location);
        vexa::log::debug("location `{}` @ {}\n", field.name ? field.name : "", location);
      }
    }
  }
}

// Buffer-backed input blocks take bindings from 3 upward, each distinct block once.
void bind_input_blocks(BackendGL& d, GLuint program, const ShaderFunction* const* fns,
                       const ShaderLibrary* const* libs, u32 count) {
  struct Gathered {
    const ShaderInputBlock* block;
    const ShaderType* type;
  };
  // Collects first and numbers afterwards, so bindings follow the order of first appearance:
  // vertex, fragment, then geometry blocks.
  vx::Array<Gathered> gathered(*d.allocator);
  for (u32 f = 0; f < count; ++f) {
    if (!fns[f]) continue;
    for (const ShaderInputBlock* block : fns[f]->blocks) {
      if (!block) continue;
      // Two blocks are the same only if both type and name match, so one type used under two names
      // takes two bindings. The type is looked up in the library of the stage that listed the
      // block first.
      bool seen = false;
      for (const Gathered& g : gathered)
        if (g.block->type_id == block->type_id && g.block->name_id == block->name_id) seen = true;
      if (!seen) vx::array::push_back(gathered, Gathered{block, library_type(libs[f], block->type_id)});
    }
  }
  // Example: the vertex stage lists Frame, buffer block A and plain block B, the fragment stage A
  // and buffer block C. Gathered are Frame, A, B, C; A gets binding 3 and C gets 4, as Frame and B
  // use up no number.
  u32 binding = 3;
  for (const Gathered& g : gathered) {
    if (!g.block->is_buffer || engine_block(g.block->type_id)) continue;
    char name[256];
    // In the shader a block is called by its type name plus "In", the same pattern as DrawIn,
    // ViewIn and FrameIn.
    std::snprintf(name, sizeof name, "%sIn", g.block->type ? g.block->type : "");
    const char* type = g.block->type ? g.block->type : "";
    const char* block_name = g.block->name ? g.block->name : "";
    if (has_buffer_attribute(g.type)) {
      const GLuint index = glGetProgramResourceIndex(program, GL_SHADER_STORAGE_BLOCK, name);
      if (index != GL_INVALID_INDEX) glShaderStorageBlockBinding(program, index, binding);
      vexa::log::debug("vexa / render / gl / input SSBO buffer binding {} {} = {} (block index {})\n", type, block_name, binding, index);
    } else {
      const GLuint index = glGetUniformBlockIndex(program, name);
      if (index != GL_INVALID_INDEX) glUniformBlockBinding(program, index, binding);
      vexa::log::debug("vexa / render / gl / input UBO buffer binding {} {} = {} (block index {})\n", type, block_name, binding, index);
    }
    // Advances even when the linker removed the block, so the numbers depend on the declared
    // blocks alone. Storage and uniform blocks share this one counter although GL numbers their
    // binding points separately.
    ++binding;
  }
}

// Expects `p` without GL names: a new object, or one that went through drop_gl_names. A failure at
// any step leaves p.program at 0 and returns normally, so callers learn of it from that field.
void build_render_program(BackendGL& d, GLProgram& p, const RenderStateDesc& desc, const ShaderLibrary* vlib,
                          const ShaderLibrary* flib, const ShaderLibrary* glib) {
  const ID32 language = backend_language();
  const ShaderBackend* vbackend = find_backend(language, vlib);
  const ShaderBackend* fbackend = find_backend(language, flib);
  const ShaderFunction* vfn = vbackend ? vx::hash::get(vbackend->functions, desc.vertex.function, nullptr) : nullptr;
  const ShaderFunction* ffn =
      fbackend ? vx::hash::get(fbackend->functions, desc.fragment.function, nullptr) : nullptr;
  // Both lookups are reported before giving up, so one run shows a missing vertex and a missing
  // fragment function together.
  if (!vfn)
    vexa::log::error(
        "vexa / render / backend / error / gl / failed to find vertex function `{}`, in library `{}` for backend "
        "`{}`!\n",
        name_or(desc.vertex.function, "unknown"), name_or(desc.vertex.library, "unknown"), name_or(language, "unknown"));
  if (!ffn)
    vexa::log::error(
        "vexa / render / backend / error / gl / failed to find fragment function `{}`, in library `{}` for backend "
        "`{}`!\n",
        name_or(desc.fragment.function, "unknown"), name_or(desc.fragment.library, "unknown"),
        name_or(language, "unknown"));
  const ShaderFunction* gfn = nullptr;
  bool ok = vfn && ffn;
  // Function 0 means the state has no geometry stage; a non-zero one that cannot be found fails
  // the whole program instead of being left out.
  if (ok && desc.geometry.function != 0) {
    const ShaderBackend* gbackend = find_backend(language, glib);
    gfn = gbackend ? vx::hash::get(gbackend->functions, desc.geometry.function, nullptr) : nullptr;
    if (!gfn) {
      vexa::log::error("vexa / render / backend / error / gl / failed to find geometry function `{}`!\n",
                       name_or(desc.geometry.function, "unknown"));
      ok = false;
    }
  }
  if (!ok) return;  // the program object keeps no GL program: its draws draw nothing

  p.program = glCreateProgram();
  p.vertex_shader = compile_shader(p.program, GL_VERTEX_SHADER, vfn);
  p.fragment_shader = compile_shader(p.program, GL_FRAGMENT_SHADER, ffn);
  if (gfn) p.geometry_shader = compile_shader(p.program, GL_GEOMETRY_SHADER, gfn);

  // Attribute locations take effect only at the next link, so this loop has to stay ahead of
  // link().
  for (u32 s = 0; s < kVertexSlots; ++s) {
    const VertexAttribute& a = desc.vertex_format.attributes[s];
    if (a.type == 0) continue;
    u32 length = 0;
    const char* text = vexa::names::get(a.name, &length);
    char name[160];
    // The precision limits the copy to the name's own length; an attribute without registered text
    // is bound as plain "v_in_".
    std::snprintf(name, sizeof name, "v_in_%.*s", (int)(text ? length : 0), text ? text : "");
    glBindAttribLocation(p.program, gl_attribute_location(desc.vertex_format, s), name);
  }
  std::string log_text;
  if (!link(p.program, &log_text)) {
    vexa::log::error(
        "vexa / render / backend / error / gl / shader link error. vertex `{}` / fragment `{}` / geometry `{}`:\n{}\n",
        name_or(desc.vertex.function, "unknown"), name_or(desc.fragment.function, "unknown"),
        name_or(desc.geometry.function, "unknown"), log_text);
    vexa::log::error("vexa / render / backend / error / gl / shader libraries: vertex `{}` / fragment `{}` / "
                     "geometry `{}`\n",
                     name_or(desc.vertex.library, "unknown"), name_or(desc.fragment.library, "unknown"),
                     name_or(desc.geometry.library, "unknown"));
    drop_gl_names(p);
    return;
  }
  // Everything from here on queries the linked program, so it cannot move above the link.
  bind_uniform_blocks(p.program);
  record_uniform_locations(p.program, vfn, p.uniform_locations);
  record_uniform_locations(p.program, ffn, p.uniform_locations);
  record_uniform_locations(p.program, gfn, p.uniform_locations);
  const ShaderFunction* fns[3] = {vfn, ffn, gfn};
  const ShaderLibrary* libs[3] = {vlib, flib, glib};
  bind_input_blocks(d, p.program, fns, libs, 3);
}

void build_compute_program(BackendGL& d, GLProgram& p, ID32 function, const ShaderLibrary* library) {
  const ID32 language = backend_language();
  const ShaderBackend* backend = find_backend(language, library);
  const ShaderFunction* cfn = backend ? vx::hash::get(backend->functions, function, nullptr) : nullptr;
  if (!cfn) {
    u32 n = 0;
    const char* t = vexa::names::get(function, &n);
    vexa::log::error("vexa / render / backend / error / gl / failed to find compute function `{:{}s}`!\n",
                     t ? t : "", (int)n);
    return;
  }
  const GLuint shader = glCreateShader(GL_COMPUTE_SHADER);
  const GLchar* source = cfn->source ? cfn->source : "";
  const GLint length = (GLint)cfn->source_length;
  glShaderSource(shader, 1, &source, &length);
  glCompileShader(shader);
  GLint status = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
  const bool compiled = status == GL_TRUE;
  if (!compiled) {
    char log[1024] = {};
    GLsizei n = 0;
    glGetShaderInfoLog(shader, sizeof log, &n, log);
    vexa::log::error("vexa / render / backend / error / gl / compute shader compiler error: `{}` ({}):\n{}\n",
                     name_or(cfn->name, "<unknown>"), cfn->name, std::string_view(log, (size_t)n));
  }
  // Stored before the outcome is known, so that drop_gl_names deletes the shader on the failure
  // path as well.
  p.compute_shader = shader;
  p.program = glCreateProgram();
  glAttachShader(p.program, shader);
  std::string log_text;
  // The link runs even after a failed compile, but its message is then left out: the compile error
  // already logged is the cause.
  if (!link(p.program, &log_text) || !compiled) {
    if (compiled)
      vexa::log::error("vexa / render / backend / error / gl / shader link error in compute shader `{}`:\n{}\n",
                       name_or(cfn->name, "<unknown>"), log_text);
    vexa::log::error("vexa / render / backend / error / gl / compute function `{}` of library `{}` is not usable\n",
                     name_or(cfn->name, "<unknown>"), name_or(library ? library->id : 0, "unknown"));
    drop_gl_names(p);
    return;
  }
  bind_uniform_blocks(p.program);
  record_uniform_locations(p.program, cfn, p.uniform_locations);
  const ShaderFunction* fns[1] = {cfn};
  const ShaderLibrary* libs[1] = {library};
  bind_input_blocks(d, p.program, fns, libs, 1);
}

// Gets the cached program or builds it; `library` is read only when building. A failed build is
// cached too, so a broken function is compiled and logged once and not again at each dispatch.
GLProgram* compute_program(BackendGL& d, ShaderFunctionRef ref, const ShaderLibrary* library, const char* tag) {
  const u64 key = compute_program_key(ref);
  GLProgram* p = vx::hash::get(d.programs, key, (GLProgram*)nullptr);
  if (p) return p;
  p = gl_new_program(d, tag);
  build_compute_program(d, *p, ref.function, library);
  vx::hash::set(d.programs, key, p);
  return p;
}

// Each call makes a new record with its own copy of the description, while many records may point
// to one shared program.
u32 store_state(BackendGL& d, GLProgram* program, const RenderStateDesc& desc, const char* tag) {
  void* mem = d.allocator->allocate(sizeof(GLStateRecord), alignof(GLStateRecord), __FILE__, tag, __LINE__);
  auto* record = new (mem) GLStateRecord();
  record->program = program;
  record->desc = desc;
  return d.states.add(record);
}

GLint min_filter(u8 min, u8 mip) {
  // A filter above 1 counts as 0: min 7 with mip 0 gives GL_NEAREST.
  const u8 m = min <= 1 ? min : 0;
  switch (mip) {
    case 1: return m ? GL_NEAREST_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST;
    case 2: return m ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR_MIPMAP_NEAREST;
    default: return m ? GL_LINEAR : GL_NEAREST;
  }
}

// Mode 0 and values above 2 clamp to the edge.
GLint wrap(u8 mode) {
  switch (mode) {
    case 1: return GL_REPEAT;
    case 2: return GL_MIRRORED_REPEAT;
    default: return GL_CLAMP_TO_EDGE;
  }
}

}  // namespace

// --- attribute locations --------------------------------------------------------

u32 gl_attribute_location(const VertexFormat& format, u32 slot) {
  // Adds up the locations taken by the slots before this one: an empty slot takes none, type 21
  // takes four, other types one. With types 3, 21, 0, 3 the last slot starts at 1 + 4 + 0 = 5.
  // Code that sets vertex attributes must use this number and not the slot index, or it misses
  // what the link bound.
  u32 location = 0;
  for (u32 s = 0; s < slot && s < kVertexSlots; ++s) {
    const u8 type = format.attributes[s].type;
    if (type == 0) continue;
    location += type == 21 ? 4 : 1;
  }
  return location;
}

// The location after the last slot equals the total, as the sum covers the slots before the one
// given.
u32 gl_attribute_location_count(const VertexFormat& format) { return gl_attribute_location(format, kVertexSlots); }

// --- program objects ----------------------------------------------------------

GLProgram* gl_new_program(BackendGL& d, const char* tag) {
  // The maps are given the device's allocator here, before first use. The object must be released
  // through gl_free_program, which runs the destructor and returns the memory to the same
  // allocator.
  void* mem = d.allocator->allocate(sizeof(GLProgram), alignof(GLProgram), __FILE__, tag, __LINE__);
  auto* p = new (mem) GLProgram();
  p->uniform_locations = vx::Hash<u32>(*d.allocator);
  p->bound_images = vx::Hash<u64>(*d.allocator);
  p->named_images = vx::Hash<u32>(*d.allocator);
  return p;
}

// Leaves the `programs` table, the state records and current_program untouched; the caller has to
// make sure none of them is still used with this pointer.
void gl_free_program(BackendGL& d, GLProgram* p) {
  if (!p) return;
  drop_gl_names(*p);
  p->~GLProgram();
  d.allocator->deallocate(p);
}

// --- operations -----------------------------------------------------------------

const RenderStateDesc* BackendGL::get_render_state(u32 state) {
  // The handle must be live. The returned pointer refers to the record's own copy of the
  // description.
  VX_ASSERT(states.valid(state));
  return &states.get(state)->desc;
}

// With a live handle in `inout` the state is rebuilt and the handle kept; otherwise a new state is
// made and its handle written back. Programs are shared by key, so a rebuild also changes the
// other states that use the same program.
void BackendGL::create_render_state(u32* inout, const RenderStateDesc& desc, const ShaderLibrary* vertex,
                                    const ShaderLibrary* fragment, const ShaderLibrary* geometry) {
  const u32 existing = inout ? *inout : 0;
  const u64 key = render_program_key(desc);
  GLProgram* p = vx::hash::get(programs, key, (GLProgram*)nullptr);
  if (existing != 0 && states.valid(existing)) {
    // Rebuild in place: the same state handle and program object, new GL names.
    GLStateRecord* record = states.get(existing);
    if (!p) p = record->program;
    VX_ASSERT_MSG(p != nullptr, "program != nullptr");
    // A program bound now loses its name: the next state command binds the new one.
    if (p->program != 0 && p->program == cache.bound_program) cache.bound_program = 0xFFFFFFFFu;
    // The old program is gone before the new one is built, so a reload with a broken shader ends
    // with no program and not with the previous picture.
    drop_gl_names(*p);
    build_render_program(*this, *p, desc, vertex, fragment, geometry);
    return;
  }
  if (!p) {
    p = gl_new_program(*this, "create_render_state");
    build_render_program(*this, *p, desc, vertex, fragment, geometry);
    // Entered even after a failed build, so later states with this key share the empty program
    // without compiling again.
    vx::hash::set(programs, key, p);
  }
  const u32 handle = store_state(*this, p, desc, "create_render_state");
  if (inout) *inout = handle;
}

// Compute states live in the same pool as render states, with a default description that
// get_render_state would return for them.
void BackendGL::create_compute_state(u32* out, ShaderFunctionRef function, const ShaderLibrary* library) {
  GLProgram* p = compute_program(*this, function, library, "create_compute_state");
  const u32 handle = store_state(*this, p, RenderStateDesc{}, "create_compute_state");
  if (out) *out = handle;
}

void BackendGL::create_sampler(u32* out, const SamplerState& state) {
  GLuint sampler = 0;
  glGenSamplers(1, &sampler);
  // A generated name gets its sampler object when first bound. Unit 0 is left without a sampler,
  // which is harmless to image inputs because gl_bind_program_images sets the unit's sampler at
  // each bind.
  glBindSampler(0, sampler);
  glBindSampler(0, 0);
  glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, min_filter(state.min_filter, state.mip_filter));
  glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, state.mag_filter == 1 ? GL_LINEAR : GL_NEAREST);
  glSamplerParameteri(sampler, GL_TEXTURE_WRAP_R, wrap(state.wrap_r));
  glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, wrap(state.wrap_s));
  glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, wrap(state.wrap_t));
  const u32 handle = samplers.add(sampler);
  if (out) *out = handle;
}

// Uses the same key as create_compute_state, so a function prepared there is not built again.
// False means no library or no usable program; true means the dispatch was issued, not that GL
// accepted it.
bool BackendGL::compute_dispatch(const ShaderLibrary* library, ID32 function, u32 x, u32 y, u32 z) {
  if (!library) return false;
  GLProgram* p = compute_program(*this, ShaderFunctionRef{library->id, function}, library, "compute_dispatch");
  if (p->program == 0) return false;
  // The cache must follow each glUseProgram, or a later comparison would skip a bind that is
  // needed.
  if (p->program != cache.bound_program) {
    glUseProgram(p->program);
    cache.bound_program = p->program;
  }
  glDispatchCompute(x, y, z);
  // Shader writes are not ordered with later commands by themselves; the full barrier lets
  // following draws, dispatches and copies see the results, whatever kind of resource was written.
  glMemoryBarrier(GL_ALL_BARRIER_BITS);
  return true;
}

// --- images on the current program ----------------------------------------------

void gl_unbind_image_unit(u32 unit) { glBindImageTexture(unit, 0, 0, GL_FALSE, 0, GL_READ_ONLY, GL_RGBA8); }

// Empties the units recorded in the cache and leaves unit 0 active.
void gl_release_units(BackendGL& d) {
  for (u32 unit = 0; unit < kGLTextureUnits; ++unit) {
    if (d.cache.unit_targets[unit] == 0 && !d.cache.unit_images[unit]) continue;
    glActiveTexture(GL_TEXTURE0 + unit);
    // A unit keeps a separate binding per texture target, so the recorded target is needed to
    // clear the right one.
    if (d.cache.unit_targets[unit] != 0) glBindTexture(d.cache.unit_targets[unit], 0);
    glBindSampler(unit, 0);
    if (d.cache.unit_images[unit]) gl_unbind_image_unit(unit);
    d.cache.unit_targets[unit] = 0;
    d.cache.unit_images[unit] = 0;
  }
  glActiveTexture(GL_TEXTURE0);
  // With its bindings forgotten, the current program hands out units from 0 again at the next
  // bind.
  if (d.current_program) vx::hash::clear(d.current_program->bound_images);
}

// Acts on current_program, which must also be the program in use, because glUniform1i writes to
// that one. Location -1 means the shader does not use the input.
void gl_bind_program_images(BackendGL& d, ID32 name, i32 location, u32 count, const ImageBinding* entries) {
  if (location == -1 || !d.current_program) return;
  GLProgram& p = *d.current_program;
  vexa::log::trace("set images / current program / {} {} / name {} location {} \n",
                   name_or(d.current_render_state.fragment.function, "unknown"),
                   name_or(d.current_render_state.vertex.function, "unknown"), name_or(name, "unknown"), location);
  for (u32 i = 0; i < count; ++i) {
    const ImageBinding& e = entries[i];
    // The first unusable entry ends the call: elements before it stay bound, those after it are
    // not touched.
    if (e.bind == 0 || e.image == 0 || !d.images.valid(e.image)) {
      vexa::log::trace("invalid image being set to input `{}`\n", name_or(name, "unknown"));
      return;
    }
    const GLImage& image = d.images.get(e.image);
    const GLenum target = gl_image_target(image.desc.type);
    // Each element of an image input gets a unit of its own.
    const u64 key = (u64)name | ((u64)i << 32);
    u32 unit;
    // The key holds the element index above the name, the value the unit above the target. A known
    // key keeps its unit; a new one takes the number of entries so far, so with five entries
    // present it gets unit 5, and units run on without gaps.
    if (vx::hash::has(p.bound_images, key)) {
      unit = (u32)(vx::hash::get(p.bound_images, key, 0ull) >> 32);
    } else {
      unit = vx::hash::size(p.bound_images);
      vx::hash::set(p.bound_images, key, (u64)target | ((u64)unit << 32));
    }
    if (unit >= kGLTextureUnits) {
      vexa::log::error("vexa / render / backend / error / gl / image input `{}` needs texture unit {}, past the {} "
                       "the device binds\n", name_or(name, "unknown"), unit, kGLTextureUnits);
      return;
    }
    glActiveTexture(GL_TEXTURE0 + unit);
    // Without this a unit that changes from one target to another would keep the old texture bound
    // beside the new one.
    if (d.cache.unit_targets[unit] != 0 && d.cache.unit_targets[unit] != target)
      glBindTexture(d.cache.unit_targets[unit], 0);
    glBindTexture(target, image.texture);
    d.cache.unit_targets[unit] = target;
    // Element i of an array input lies i locations after the first.
    glUniform1i(location + (i32)i, (GLint)unit);
    // Every bind sets the unit's sampler: the input's own, or none so that the
    // image's own filtering and wrapping apply (never the previous draw's).
    glBindSampler(unit, e.sampler != 0 && d.samplers.valid(e.sampler) ? d.samplers.get(e.sampler) : 0);
    // The image unit has the same number as the texture unit, so the one uniform value set above
    // serves a sampler and a storage image alike.
    if (image.desc.flags == 3) {
      glBindImageTexture(unit, image.texture, 0, GL_FALSE, 0, GL_READ_WRITE,
                         gl_format((u32)image.desc.format).internal_format);
      d.cache.unit_images[unit] = 1;
    } else if (d.cache.unit_images[unit]) {
      // The unit served a storage image before; dropping that binding keeps the earlier texture
      // from staying attached for reading and writing.
      gl_unbind_image_unit(unit);
      d.cache.unit_images[unit] = 0;
    }
  }
}

}  // namespace vexa::render
