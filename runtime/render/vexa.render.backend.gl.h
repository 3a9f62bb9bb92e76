#pragma once
// The OpenGL device as far as it goes today: it reports the context, sets the
// viewport to the drawable and otherwise behaves as the null backend (the
// window is cleared and presented by the platform layer).

#include "render/vexa.render.backend.none.h"

namespace vexa::render {

// Requires a current context with loaded entry points.
class BackendGL final : public BackendNone {
 public:
  BackendGL();
  void init() override;
  Queue* create_queue() override;
};

}  // namespace vexa::render
