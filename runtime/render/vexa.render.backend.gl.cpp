// The OpenGL device: context report and viewport; commands replay as nothing
// until the GL command handlers exist.

#include "render/vexa.render.backend.gl.h"

#include <epoxy/gl.h>

#include "vexa.log.h"

namespace vexa::render {

namespace {
constexpr u32 kGLArena = 16u * 1024u * 1024u;
}

BackendGL::BackendGL() = default;

void BackendGL::init() {
  BackendNone::init();
  const auto* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  vexa::log::info("vexa / render / gl / {} on {}\n", version ? version : "?", renderer ? renderer : "?");
  glViewport(0, 0, drawable_size_.width, drawable_size_.height);
}

Queue* BackendGL::create_queue() { return make_queue(this, *allocator_, kGLArena); }

}  // namespace vexa::render
