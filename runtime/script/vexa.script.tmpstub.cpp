/*
 * Binds no video methods: `bind_video` answers null for every signature.
 */
#include "script/vexa.script.core_modules.h"
namespace vexa::script {
WrenForeignMethodFn bind_video(const char*, const char*) { return nullptr; }
}
