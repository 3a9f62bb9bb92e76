#include "io/vexa.audio.h"

namespace vexa::audio {
namespace {
bool g_initialized = false;
}
void init() { g_initialized = true; }
void shutdown() { g_initialized = false; }
bool initialized() { return g_initialized; }
}  // namespace vexa::audio
