#include "render/vexa.render.h"

namespace vexa::render {

Renderer* create(Backend* backend) {
  auto* r = new Renderer();
  r->backend = backend;
  return r;
}

void ready(Renderer* renderer) {
  if (renderer) renderer->ready = true;
}

void frame_submit(Renderer* renderer) {
  // Command buffers do not exist yet: a submission replays nothing.
  if (renderer) ++renderer->frames_submitted;
}

void destroy(Renderer* renderer) { delete renderer; }

ImageDesc image_get_desc(Renderer*, uint32_t) { return {}; }

}  // namespace vexa::render
