// The OpenGL device's life: construction, init (plots, command handlers,
// default framebuffer, fixed GL state, debug output), shutdown (every GL
// object and record the device still holds), destruction, the queue records
// and the GL debug message callback.

#include <string>

#include "render/vexa.render.gl.internal.h"
#include "vexa.log.h"
#include "vexa.names.h"
#include "vexa.plot.h"
#include "vexa.settings.h"

namespace vexa::render {

namespace {

constexpr u32 kQueueArena = 16u * 1024u * 1024u;
// init and gl_debug_callback both read this setting with a default of 3; the two defaults have to
// stay equal, or the callback would filter by another level than the one init logged.
constexpr ID32 kDebugLevel = hash32("engine.render.opengl.debug_level");
constexpr ID32 kDepthClamp = hash32("engine.render.opengl.enable_depth_clamp");

// Fills slot 0 of the handler table built in init, so that slot holds a callable function instead
// of a null pointer.
void no_op_handler(Backend*, CommandBuffer*, const void*) {}

const char* severity_word(u32 severity) {
  switch (severity) {
    case GL_DEBUG_SEVERITY_HIGH: return "`high`";
    case GL_DEBUG_SEVERITY_MEDIUM: return "`medium`";
    case GL_DEBUG_SEVERITY_LOW: return "`low`";
    case GL_DEBUG_SEVERITY_NOTIFICATION: return "`info`";
    default: return "`unknown`";
  }
}

const char* source_word(u32 source) {
  switch (source) {
    case GL_DEBUG_SOURCE_API: return "`API`";
    case GL_DEBUG_SOURCE_WINDOW_SYSTEM: return "`window system`";
    case GL_DEBUG_SOURCE_SHADER_COMPILER: return "`shader compiler`";
    case GL_DEBUG_SOURCE_THIRD_PARTY: return "`third party`";
    case GL_DEBUG_SOURCE_APPLICATION: return "`app`";
    case GL_DEBUG_SOURCE_OTHER: return "`other`";
    default: return "";
  }
}

const char* type_word(u32 type) {
  switch (type) {
    case GL_DEBUG_TYPE_ERROR: return "`error`";
    case GL_DEBUG_TYPE_DEPRECATED_BEHAVIOR: return "`deprecated_behavior`";
    case GL_DEBUG_TYPE_UNDEFINED_BEHAVIOR: return "`undefined_behavior`";
    case GL_DEBUG_TYPE_PORTABILITY: return "`portability`";
    case GL_DEBUG_TYPE_PERFORMANCE: return "`performance`";
    case GL_DEBUG_TYPE_OTHER: return "`other`";
    default: return "`unknown`";
  }
}

void GLAPIENTRY debug_trampoline(GLenum source, GLenum type, GLuint id, GLenum severity, GLsizei length,
                                 const GLchar* message, const void* user) {
  gl_debug_callback(source, type, id, severity, length, message, user);
}

}  // namespace

// Makes no GL call: what needs a current context waits for init. Buffers, samplers and images are
// stored by value, while programs, input buffers and states are pointers to separately allocated
// records, which free_records has to walk by hand.
BackendGL::BackendGL() : allocator(&vx::memory::default_allocator()) {
  buffers.init(*allocator, 0u);
  buffer_sizes = vx::Array<u32>(*allocator);
  samplers.init(*allocator, 0u);
  images.init(*allocator, GLImage{});
  programs = vx::Hash<GLProgram*>(*allocator);
  framebuffers = vx::Hash<u64>(*allocator);
  framebuffer_uses = vx::Array<GLFramebufferUse>(*allocator);
  input_buffers.init(*allocator, nullptr);
  states.init(*allocator, nullptr);
}

// free_records comes first because it reaches the records through the tables that the following
// lines release. After a shutdown those tables are already empty and it finds no record left.
BackendGL::~BackendGL() {
  free_records();
  states.destroy();
  input_buffers.destroy();
  vx::array::set_capacity(framebuffers._buckets, 0);
  vx::array::set_capacity(framebuffers._entries, 0);
  vx::array::set_capacity(framebuffer_uses, 0);
  vx::array::set_capacity(programs._buckets, 0);
  vx::array::set_capacity(programs._entries, 0);
  images.destroy();
  samplers.destroy();
  buffers.destroy();
}

void BackendGL::init() {
  vexa::plot::define(vexa::id32("render.vb.frame"), vexa::plot::kSumPerFrame, 60);
  vexa::plot::define(vexa::id32("render.ib.frame"), vexa::plot::kSumPerFrame, 60);
  vexa::plot::define(vexa::id32("render.vb.total"), 0, 30);
  vexa::plot::define(vexa::id32("render.image.total"), 0, 30);

  // A command's kind is its index here, so the order must follow the numbering of the kinds;
  // moving an entry would send payloads to a handler that casts them to another type.
  const CommandHandler handlers[kCommandKinds] = {
      no_op_handler, gl_cmd_memory_barrier, gl_cmd_set_compute_state, gl_cmd_dispatch, gl_cmd_draw,
      gl_cmd_draw_indexed, gl_cmd_set_cull_mode, gl_cmd_set_front_face, gl_cmd_set_blend_color,
      gl_cmd_set_depth_stencil_state, gl_cmd_set_render_state, gl_cmd_set_images, gl_cmd_set_scissor,
      gl_cmd_set_viewport, gl_cmd_set_vertex_buffer, gl_cmd_set_input_buffer, gl_cmd_set_input_buffers,
      gl_cmd_begin_render_pass, gl_cmd_end_render_pass, gl_cmd_set_stencil_reference, gl_cmd_reset_state,
      gl_cmd_commit, gl_cmd_set_image_inputs,
  };
  for (u32 i = 0; i < kCommandKinds; ++i) command_handlers[i] = handlers[i];

  // The window's framebuffer is not 0 on every platform or toolkit, so the names bound at this
  // moment are taken as the defaults. init must therefore run before anything else binds a
  // framebuffer; shutdown binds these names again.
  GLint binding = 0;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &binding);
  default_framebuffer = (u32)binding;
  binding = 0;
  glGetIntegerv(GL_RENDERBUFFER_BINDING, &binding);
  default_renderbuffer = (u32)binding;
  cache = GLStateCache{};
  cache.bound_framebuffer = default_framebuffer;
  cache.bound_renderbuffer = default_renderbuffer;

  // Image sizes the driver takes; descriptions past them are refused before GL sees them.
  const struct {
    GLenum name;
    i32* value;
  } limits[] = {{GL_MAX_TEXTURE_SIZE, &image_limits.size},
                {GL_MAX_3D_TEXTURE_SIZE, &image_limits.size_3d},
                {GL_MAX_CUBE_MAP_TEXTURE_SIZE, &image_limits.size_cube},
                {GL_MAX_ARRAY_TEXTURE_LAYERS, &image_limits.layers},
                {GL_MAX_SAMPLES, &image_limits.samples}};
  for (const auto& limit : limits) {
    GLint value = 0;
    glGetIntegerv(limit.name, &value);
    if (value > 0) *limit.value = value;
  }

  glEnable(GL_SCISSOR_TEST);
  if (vexa::settings::get_int(kDepthClamp, 0) != 0) glEnable(GL_DEPTH_CLAMP);
  glEnable(GL_PROGRAM_POINT_SIZE);
  // Point coordinates count t from the point's top, whatever the context's
  // default. An ES context has no such setting (its points always count from
  // the top) and no glPointParameteri, whose call would end the process.
  if (epoxy_is_desktop_gl()) glPointParameteri(GL_POINT_SPRITE_COORD_ORIGIN, GL_UPPER_LEFT);
  GLfloat point_range[2] = {0, 0};
  glGetFloatv(GL_POINT_SIZE_RANGE, point_range);
  // The largest usable point size, or 0 when a size of 1 is outside the range. A range of 1 to 64
  // gives 64, 2 to 64 gives 0, and a failed query leaves 0 and 0, which gives 0 too.
  point_size_max = point_range[0] <= 1.0f && point_range[1] >= 1.0f ? point_range[1] : 0.0f;
  // On a multisampled window points cover samples unlike triangles: the
  // renderer then draws its sprites as quads.
  GLint sample_buffers = 0;
  glGetIntegerv(GL_SAMPLE_BUFFERS, &sample_buffers);
  if (sample_buffers > 0) point_size_max = 0;
  glEnable(GL_MULTISAMPLE);

  const i32 level = vexa::settings::get_int(kDebugLevel, 3);
  // Level 0 leaves init here, so setup that must run at any level belongs above this line. Raising
  // the setting later then has no effect, as no callback was registered.
  if (level == 0) return;
  vexa::log::info("vexa / opengl / request / debug logging (engine.render.opengl.debug_level = {})\n", level);
  if (epoxy_gl_version() >= 43 || epoxy_has_gl_extension("GL_KHR_debug") ||
      epoxy_has_gl_extension("GL_ARB_debug_output")) {
    vexa::log::info("vexa / opengl / debug / enabled debug callback\n");
    // Messages then arrive on the calling thread, inside the GL call that caused them, so a
    // breakpoint in the callback shows the culprit and the callback need not cope with driver
    // threads.
    glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
    glDebugMessageCallback(debug_trampoline, nullptr);
  }
}

// Needs the GL context current, and has to run before the destructor, which frees memory but
// deletes no GL object.
void BackendGL::shutdown() {
  // Vertex and index buffers in one call.
  if (buffers.count() > 0) glDeleteBuffers((GLsizei)buffers.count(), buffers._items.data + 1);
  // Slot 0 of a pool is reserved, so live items start at index 1. The deleted names are zeroed
  // because their handles stay valid until the last loop of shutdown, and GL may hand a deleted
  // name out again.
  for (u32 d = 1; d < buffers.size(); ++d) buffers._items[d] = 0;

  // Framebuffers and their depth renderbuffers, including those of images
  // redefined or destroyed since their pass.
  for (u32 i = 0; i < framebuffers._entries.size; ++i) {
    // One entry packs two names: the framebuffer in the low 32 bits and its depth renderbuffer in
    // the high 32. 0x0000000500000003 is framebuffer 3 with renderbuffer 5, and a high half of 0
    // means no renderbuffer.
    const u64 value = framebuffers._entries[i].value;
    const GLuint fbo = (GLuint)(value & 0xFFFFFFFFu), rbo = (GLuint)(value >> 32);
    if (fbo) glDeleteFramebuffers(1, &fbo);
    if (rbo) glDeleteRenderbuffers(1, &rbo);
  }
  vx::hash::clear(framebuffers);
  framebuffer_uses.size = 0;
  // Deleting a bound framebuffer makes GL fall back to 0, which need not be the window's, so the
  // default is bound explicitly.
  glBindFramebuffer(GL_FRAMEBUFFER, default_framebuffer);
  glBindRenderbuffer(GL_RENDERBUFFER, default_renderbuffer);

  // Programs, each once though several states may share one.
  glUseProgram(0);
  // The program in use was released first because GL only marks such a program for deletion and
  // keeps it alive until it is no longer current.
  for (u32 i = 0; i < programs._entries.size; ++i) gl_free_program(*this, programs._entries[i].value);
  vx::hash::clear(programs);
  for (u32 d = 1; d < states.size(); ++d) {
    states._items[d]->~GLStateRecord();
    allocator->deallocate(states._items[d]);
  }
  while (states.count() > 0) states.remove(states._handles[states.size() - 1]);
  current_program = nullptr;
  current_state = 0;

  for (u32 d = 1; d < samplers.size(); ++d) glDeleteSamplers(1, &samplers._items[d]);
  while (samplers.count() > 0) samplers.remove(samplers._handles[samplers.size() - 1]);

  // Input buffers and images the renderer left behind.
  while (input_buffers.count() > 0) destroy_input_buffer(input_buffers._handles[input_buffers.size() - 1]);
  while (images.count() > 0) destroy_image(images._handles[images.size() - 1]);
  while (buffers.count() > 0) buffers.remove(buffers._handles[buffers.size() - 1]);
  // A cached name must not outlive its object: GL can reuse the number, and a stale match would
  // skip a bind that is needed.
  cache = GLStateCache{};
}

// Releases the records still held without touching GL (the context may be gone).
void BackendGL::free_records() {
  // The table of programs is walked, not the states, because several states may point at one
  // program and it would then be freed twice.
  for (u32 i = 0; i < programs._entries.size; ++i) {
    GLProgram* p = programs._entries[i].value;
    p->~GLProgram();
    allocator->deallocate(p);
  }
  vx::hash::clear(programs);
  for (u32 d = 1; d < states.size(); ++d) {
    states._items[d]->~GLStateRecord();
    allocator->deallocate(states._items[d]);
  }
  // Only the size is cut back, leaving the reserved slot 0, while the handles are not retired.
  // That suits the destructor, which destroys the pools next.
  states._items.size = states.size() ? 1 : 0;
  for (u32 d = 1; d < input_buffers.size(); ++d) {
    GLInputBuffer* b = input_buffers._items[d];
    for (GLInputImage& image : b->image_inputs) allocator->deallocate(image.values);
    b->~GLInputBuffer();
    allocator->deallocate(b);
  }
  input_buffers._items.size = input_buffers.size() ? 1 : 0;
}

Queue* BackendGL::create_queue() { return make_queue(this, *allocator, kQueueArena); }

void BackendGL::destroy_queue(Queue* queue) { free_queue(queue); }

void gl_debug_callback(u32 source, u32 type, u32 id, u32 severity, i32 length, const char* message, const void*) {
  // The level is read for each message, so a change applies at once after registration. The
  // default 3 passes high, medium and low and drops notifications; 4 passes those too. A severity
  // outside the four is not dropped at any level.
  const i32 level = vexa::settings::get_int(kDebugLevel, 3);
  if ((severity == GL_DEBUG_SEVERITY_HIGH && level < 1) || (severity == GL_DEBUG_SEVERITY_MEDIUM && level < 2) ||
      (severity == GL_DEBUG_SEVERITY_LOW && level < 3) || (severity == GL_DEBUG_SEVERITY_NOTIFICATION && level < 4))
    return;
  std::string text = "vexa / opengl / debug / error `";
  text += std::to_string(id);
  text += "` of";
  text += severity_word(severity);
  text += " severity from ";
  text += source_word(source);
  text += ". type: ";
  text += type_word(type);
  text += "message: ";
  if (message) {
    if (length < 0) text += message;
    else text.append(message, (size_t)length);
  }
  vexa::log::error("{}\n", text);
}

}  // namespace vexa::render
