#include "script/vexa.script.audio.h"
namespace vexa::script::audio {
WrenForeignMethodFn bind_method(WrenVM*, const char*, bool, const char*) { return nullptr; }
}
