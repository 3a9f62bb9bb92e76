#pragma once
// The renderer as the runtime drives it: created on a backend when the game
// gets ready, made ready after the parcels are loaded, asked to submit the
// previous frame's committed command buffers every frame, destroyed at the end.

#include <cstdint>

#include "render/vexa.render.backend.h"

namespace vexa::render {

struct Renderer {
  Backend* backend = nullptr;
  bool ready = false;
  uint64_t frames_submitted = 0;
};

Renderer* create(Backend* backend);
void ready(Renderer* renderer);
void frame_submit(Renderer* renderer);
void destroy(Renderer* renderer);
// The description of an image known to the renderer; format unknown when none.
ImageDesc image_get_desc(Renderer* renderer, uint32_t image);

}  // namespace vexa::render
