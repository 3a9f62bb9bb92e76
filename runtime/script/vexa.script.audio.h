#pragma once
// The engine half of the script module "vexa: audio": the resolver of the
// `Audio` class's foreign methods over the audio playback glue. Main thread.
#include "script/vm/wren.h"

namespace vexa::script::audio {

// The binding for a signature of the `Audio` class; null for any other. The
// class name and the static flag do not matter.
WrenForeignMethodFn bind_method(WrenVM* vm, const char* class_name, bool is_static, const char* signature);

}  // namespace vexa::script::audio
