#pragma once
// The world universe: every world of the game.
namespace vexa::world {
struct Universe {
  unsigned world_count = 0;
};
Universe* init();
void shutdown(Universe* universe);
}  // namespace vexa::world
