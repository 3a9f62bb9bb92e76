#pragma once
// The engine half of the script module "vexa: triangulate" (class
// `Triangulate`): the resolver of its foreign methods over the outline
// triangulation. Main thread.
#include "script/vm/wren.h"

namespace vexa::script::triangulate {

// The binding for (class, signature) of "vexa: triangulate"; null for anything
// else. The static flag does not matter.
WrenForeignMethodFn bind_method(WrenVM* vm, const char* class_name, bool is_static, const char* signature);

}  // namespace vexa::script::triangulate
