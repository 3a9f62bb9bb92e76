#include "world/vexa.world.h"

namespace vexa::world {
Universe* init() { return new Universe(); }
void shutdown(Universe* universe) { delete universe; }
}  // namespace vexa::world
