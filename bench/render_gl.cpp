// The OpenGL device's command handlers on a real context (SDL's offscreen
// driver, the software rasteriser). A recorded frame of 10,000 draws into a
// small image, each draw a degenerate triangle so that the time measured is
// the CPU cost of the handlers and the driver calls, not rasterisation:
//   BM_GL_ReplayFrame  the frame replayed through the command handlers
//   BM_GL_RawFrame     the peer: the same GL work issued directly, every
//                      state set for every draw as a renderer without a
//                      cache of GL state would
// and the count of GL calls per draw for a stream of draws sharing one
// material (counters "gl_calls_per_draw" and "draw_calls_per_draw"), once with
// the material state recorded once and once with it recorded before every draw.
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <cstdio>
#include <type_traits>
#include <vector>

#include "render/vexa.render.backend.gl.h"
#include "render/vexa.render.gl.internal.h"
#include "tools/pack/render_formats.h"
#include "vexa.names.h"
#include "vexa.plot.h"
#include "vexa.settings.h"
#include "vx/memory.h"

namespace {

using namespace vexa::render;
constexpr int kDraws = 10000;

// --- counting every GL call made through the loader's entry points ----------

u64 g_calls = 0;
u64 g_draw_calls = 0;
void* g_real[64] = {};
void** g_slot[64] = {};

template <int Id, bool Draw, typename R, typename... A>
R counted(A... a) {
  ++g_calls;
  if (Draw) ++g_draw_calls;
  auto real = reinterpret_cast<R (*)(A...)>(g_real[Id]);
  // The loader's first call through a slot resolves the entry point and writes
  // it into the slot: keep what it wrote and put the counter back.
  if constexpr (std::is_void_v<R>) {
    real(a...);
    if (*g_slot[Id] != (void*)&counted<Id, Draw, R, A...>) {
      g_real[Id] = *g_slot[Id];
      *g_slot[Id] = (void*)&counted<Id, Draw, R, A...>;
    }
  } else {
    R r = real(a...);
    if (*g_slot[Id] != (void*)&counted<Id, Draw, R, A...>) {
      g_real[Id] = *g_slot[Id];
      *g_slot[Id] = (void*)&counted<Id, Draw, R, A...>;
    }
    return r;
  }
}

template <int Id, bool Draw, typename R, typename... A>
void install(R (*&slot)(A...)) {
  g_real[Id] = (void*)slot;
  g_slot[Id] = reinterpret_cast<void**>(&slot);
  slot = &counted<Id, Draw, R, A...>;
}

template <int Id>
void uninstall() {
  if (g_slot[Id]) *g_slot[Id] = g_real[Id];
}

#define VEXA_GL_CALLS(X)                                                                                        \
  X(0, glUseProgram, false) X(1, glBindBuffer, false) X(2, glBindBufferRange, false)                             \
  X(3, glVertexAttribPointer, false) X(4, glVertexAttribDivisor, false) X(5, glDrawArraysInstanced, true)        \
  X(6, glDrawElementsInstanced, true) X(7, glEnable, false) X(8, glDisable, false)                               \
  X(9, glBlendEquationSeparate, false) X(10, glBlendFuncSeparate, false) X(11, glColorMask, false)               \
  X(12, glDepthFunc, false) X(13, glDepthMask, false) X(14, glStencilFuncSeparate, false)                        \
  X(15, glStencilMaskSeparate, false) X(16, glStencilOpSeparate, false) X(17, glPolygonOffset, false)            \
  X(18, glViewport, false) X(19, glScissor, false) X(20, glBindFramebuffer, false)                               \
  X(21, glBindRenderbuffer, false) X(22, glFramebufferTexture2D, false) X(23, glDrawBuffers, false)              \
  X(24, glClear, false) X(25, glClearColor, false) X(26, glActiveTexture, false) X(27, glBindTexture, false)     \
  X(28, glUniform1i, false) X(29, glBindSampler, false) X(30, glEnableVertexAttribArray, false)                  \
  X(31, glDisableVertexAttribArray, false) X(32, glCullFace, false) X(33, glFrontFace, false)                    \
  X(34, glBlendColor, false) X(35, glClearDepth, false) X(36, glFramebufferRenderbuffer, false)                  \
  X(37, glDrawBuffer, false) X(38, glFramebufferTextureLayer, false)

void install_counters() {
#define X(id, name, draw) install<id, draw>(epoxy_##name);
  VEXA_GL_CALLS(X)
#undef X
}
void uninstall_counters() {
#define X(id, name, draw) uninstall<id>();
  VEXA_GL_CALLS(X)
#undef X
}

// --- the context, the device and the frame's objects ------------------------

struct Scene {
  SDL_Window* window = nullptr;
  SDL_GLContext context = nullptr;
  GLuint vao = 0;
  BackendGL* device = nullptr;
  ShaderLibrary* library = nullptr;
  u32 state = 0;
  u32 vb = 0;
  u32 material = 0;
  u32 constants = 0;
  u32 target = 0;
  Queue* queue = nullptr;
  bool ok = false;

  Scene() {
    vx::memory::init(64u << 20);
    vexa::names::init();
    vexa::settings::init();
    vexa::plot::init();
    // GL debug output is for development; the frame is measured without it.
    vexa::settings::set_number(vexa::hash32("engine.render.opengl.debug_level"), 0);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    window = SDL_CreateWindow("bench", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!window) return;
    context = SDL_GL_CreateContext(window);
    if (!context) return;
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    device = new BackendGL();
    device->drawable_size = {64, 64};
    device->init();

    using namespace vexa::pack;
    ShaderLibraryText text;
    ShaderTypeText mat;
    mat.name = "Mat";
    mat.kinds.push_back({vexa::hash32("Uniform"), {{"color", "float4", 0, {}}}});
    text.types.push_back(mat);
    ShaderTypeText draw;
    draw.name = "Obj";
    draw.kinds.push_back({vexa::hash32("Uniform"), {{"offset", "float4", 0, {}}}});
    text.types.push_back(draw);
    ShaderBlockText mat_block{"Mat", "mat", 1, 0xFFFFFFFFu, {{vexa::hash32("Uniform"), {{0, 0, "float4", "color", "", "mat.color", "color"}}}}};
    ShaderBlockText obj_block{"Obj", "obj", 1, 0xFFFFFFFFu, {{vexa::hash32("Uniform"), {{0, 0, "float4", "offset", "", "obj.offset", "offset"}}}}};
    ShaderBackendText glsl;
    glsl.language = vexa::hash32("glsl.330");
    glsl.functions.push_back({"vs", {obj_block},
                              "#version 330 core\nin vec2 v_in_position;\n"
                              "layout(std140) uniform ObjIn { vec4 offset; } obj;\n"
                              "void main() { gl_Position = vec4(v_in_position + obj.offset.xy, 0.0, 1.0); }\n"});
    glsl.functions.push_back({"fs", {mat_block},
                              "#version 330 core\nlayout(std140) uniform MatIn { vec4 color; } mat;\nout vec4 o;\n"
                              "void main() { o = mat.color; }\n"});
    text.backends.push_back(glsl);
    const Bytes bytes = write_shader_library(text);
    library = parse_shader_library(vx::memory::default_allocator(), vexa::id32("bench"), bytes.data(), bytes.size());
    if (!library) return;
    RenderStateDesc desc;
    desc.vertex_format.attributes[0].name = vexa::id32("position");
    desc.vertex_format.attributes[0].type = 14;
    desc.vertex_format.strides[0] = 8;
    desc.vertex = {library->id, vexa::id32("vs")};
    desc.fragment = {library->id, vexa::id32("fs")};
    device->create_render_state(&state, desc, library, library, nullptr);
    const float degenerate[6] = {0, 0, 0, 0, 0, 0};
    device->create_vertex_buffer(&vb, degenerate, sizeof degenerate);
    device->create_input_buffer(&material, *shader_library_type(library, vexa::hash32("Mat")), vexa::id32("mat"), 1);
    device->create_input_buffer(&constants, *shader_library_type(library, vexa::hash32("Obj")), vexa::id32("obj"),
                                256);
    ImageDesc image;
    image.type = ImageType::image2D;
    image.format = (ImageFormat)14;
    image.width = image.height = 8;
    target = device->create_image(image);
    queue = device->create_queue();
    ok = state != 0 && material != 0 && constants != 0 && device->states.get(state)->program->program != 0;
    if (!ok) return;
    // The driver builds its shader variants at the first draws: not part of any measure.
    record(true);
    replay(queue);
    glFinish();
  }

  ~Scene() {
    if (device) {
      device->destroy_queue(queue);
      device->shutdown();
      delete device;
    }
    if (library) free_shader_library(vx::memory::default_allocator(), library);
    if (context) {
      glDeleteVertexArrays(1, &vao);
      SDL_GL_DeleteContext(context);
    }
    if (window) SDL_DestroyWindow(window);
    SDL_Quit();
    vexa::plot::destroy();
    vexa::settings::destroy();
    vexa::names::destroy();
    vx::memory::shutdown();
  }

  PassDescription pass() const {
    PassDescription p;
    p.color[0].image = target;
    p.color[0].load_action = 2;
    return p;
  }

  // One frame: a pass, then per draw the per-draw constants, the vertex buffer
  // and the draw; the material state (render state and material block) once,
  // or before every draw.
  void record(bool material_per_draw) {
    CommandBuffer* cb = create_command_buffer(queue);
    RenderEncoder* e = create_render_encoder(cb, pass());
    for (int i = 0; i < kDraws; ++i) {
      if (i == 0 || material_per_draw) {
        record_set_render_state(cb, state);
        record_set_input_buffer(cb, 4, 0, material);
      }
      record_set_input_buffer(cb, 3, (u32)(i % 256), constants);
      record_set_vertex_buffer(cb, vb, 0, 0);
      record_draw(cb, Primitive::triangles, 0, 3, 1);
    }
    end(e);
    commit(cb);
  }
};

Scene& scene() {
  static Scene s;
  return s;
}

void BM_GL_ReplayFrame(benchmark::State& st) {
  Scene& s = scene();
  if (!s.ok) {
    st.SkipWithError("no OpenGL context");
    return;
  }
  for (auto _ : st) {
    st.PauseTiming();
    s.record(true);
    st.ResumeTiming();
    replay(s.queue);
    glFinish();
  }
  st.SetItemsProcessed(st.iterations() * kDraws);
}
BENCHMARK(BM_GL_ReplayFrame)->Unit(benchmark::kMillisecond);

// The same frame's GL work with no command buffer and no cache: every state
// of every draw set again.
void BM_GL_RawFrame(benchmark::State& st) {
  Scene& s = scene();
  if (!s.ok) {
    st.SkipWithError("no OpenGL context");
    return;
  }
  BackendGL& d = *s.device;
  const GLuint program = d.states.get(s.state)->program->program;
  const GLuint vb = d.buffers.get(s.vb);
  const GLInputBuffer& material = *d.input_buffers.get(s.material);
  const GLInputBuffer& constants = *d.input_buffers.get(s.constants);
  // The pass's framebuffer as the handlers left it.
  const PassDescription pass = s.pass();
  gl_cmd_begin_render_pass(&d, nullptr, &pass);
  GLint fbo = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &fbo);
  gl_cmd_end_render_pass(&d, nullptr, &pass);
  const GLuint texture = d.images.get(s.target).texture;
  const GLenum buffers[4] = {GL_COLOR_ATTACHMENT0, GL_NONE, GL_NONE, GL_NONE};
  for (auto _ : st) {
    glBindFramebuffer(GL_FRAMEBUFFER, (GLuint)fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    glDrawBuffers(4, buffers);
    glViewport(0, 0, 8, 8);
    glScissor(0, 0, 8, 8);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    for (int i = 0; i < kDraws; ++i) {
      glUseProgram(program);
      glEnableVertexAttribArray(0);
      glDisable(GL_BLEND);
      glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
      glBindBufferRange(GL_UNIFORM_BUFFER, 4, material.gl_name, 0, material.size);
      glBindBufferRange(GL_UNIFORM_BUFFER, 3, constants.gl_name, (GLintptr)(i % 256) * constants.stride,
                        constants.size);
      glBindBuffer(GL_ARRAY_BUFFER, vb);
      glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 8, nullptr);
      glVertexAttribDivisor(0, 0);
      glDrawArraysInstanced(GL_TRIANGLES, 0, 3, 1);
      glBindBuffer(GL_ARRAY_BUFFER, 0);
      glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    }
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, d.default_framebuffer);
    glFinish();
  }
  // The device's caches no longer describe the context's state.
  d.cache = GLStateCache{};
  d.cache.bound_framebuffer = 0xFFFFFFFFu;
  glUseProgram(0);
  st.SetItemsProcessed(st.iterations() * kDraws);
}
BENCHMARK(BM_GL_RawFrame)->Unit(benchmark::kMillisecond);

// GL calls per draw for draws sharing a material (argument 1: the material
// state recorded before every draw, 0: once).
void BM_GL_CallsPerDraw(benchmark::State& st) {
  Scene& s = scene();
  if (!s.ok) {
    st.SkipWithError("no OpenGL context");
    return;
  }
  const bool per_draw = st.range(0) != 0;
  u64 calls = 0, draws = 0;
  for (auto _ : st) {
    st.PauseTiming();
    s.record(per_draw);
    g_calls = g_draw_calls = 0;
    install_counters();
    st.ResumeTiming();
    replay(s.queue);
    st.PauseTiming();
    uninstall_counters();
    calls += g_calls;
    draws += g_draw_calls;
    glFinish();
    st.ResumeTiming();
  }
  st.counters["gl_calls_per_draw"] = (double)calls / ((double)st.iterations() * kDraws);
  st.counters["draw_calls_per_draw"] = (double)draws / ((double)st.iterations() * kDraws);
}
BENCHMARK(BM_GL_CallsPerDraw)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
