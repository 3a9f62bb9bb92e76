#include "render/vexa.draw.h"

namespace vexa::render::draw {
namespace {
bool g_initialized = false;
}
void init() { g_initialized = true; }
void shutdown() { g_initialized = false; }
bool initialized() { return g_initialized; }
}  // namespace vexa::render::draw
