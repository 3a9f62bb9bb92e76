#pragma once
// The engine half of the script modules "vexa: shape2D" (classes `Shape2D`
// and `Ray2D`) and "vexa: sat2D" (class `SAT2D`): the resolver of their
// foreign methods over the 2D shape store and its tests. Main thread.
#include "script/vm/wren.h"

namespace vexa::script::shapes {

// Script handle tags of shapes and rays (tag << 32 | store handle).
inline constexpr unsigned kShapeTag = 18;
inline constexpr unsigned kRayTag = 19;

// The binding for (module, class, signature); null for anything else. The
// static flag does not matter.
WrenForeignMethodFn bind_method(WrenVM* vm, const char* module, const char* class_name, bool is_static,
                                const char* signature);

}  // namespace vexa::script::shapes
