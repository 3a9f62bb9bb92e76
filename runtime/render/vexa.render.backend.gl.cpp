#include <epoxy/gl.h>

#include "render/vexa.render.backend.h"
#include "vexa.log.h"

namespace vexa::render {

BackendGL::BackendGL() = default;

void BackendGL::init() {
  const auto* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  vexa::log::info("vexa / render / gl / {} on {}\n", version ? version : "?", renderer ? renderer : "?");
  glViewport(0, 0, drawable_size_.width, drawable_size_.height);
}

void BackendGL::end_frame() {}

uint8_t* BackendGL::image_get_bytes(uint32_t, uint32_t* out_size) {
  // No images exist on the device until the renderer loads them.
  if (out_size) *out_size = 0;
  return nullptr;
}

void BackendGL::shutdown() {}
void BackendGL::destroy() {}

}  // namespace vexa::render
