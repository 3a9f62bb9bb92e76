#pragma once
// Immediate drawing: the pool of draw contexts.
namespace vexa::render::draw {
void init();
void shutdown();
bool initialized();
}  // namespace vexa::render::draw
