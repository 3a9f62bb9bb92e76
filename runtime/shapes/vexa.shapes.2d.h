#pragma once
// The 2D shape store: shape and ray pools.
namespace vexa::shapes {
void init();
void shutdown();
bool initialized();
}  // namespace vexa::shapes
