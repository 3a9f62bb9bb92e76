#include "script/vexa.script.core_modules.h"
namespace vexa::script {
WrenForeignMethodFn bind_noise(const char*, const char*) { return nullptr; }
WrenForeignMethodFn bind_video(const char*, const char*) { return nullptr; }
}
