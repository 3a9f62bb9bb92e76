#include "shapes/vexa.shapes.2d.h"

namespace vexa::shapes {
namespace {
bool g_initialized = false;
}
void init() { g_initialized = true; }
void shutdown() { g_initialized = false; }
bool initialized() { return g_initialized; }
}  // namespace vexa::shapes
