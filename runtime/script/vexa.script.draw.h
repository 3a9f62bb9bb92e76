#pragma once
// The engine half of the script module "vexa: draw": the resolver of its
// foreign methods over the draw contexts, and the reader of a draw style from
// a script list that other drawing bindings share. Main thread.
#include "render/vexa.render.builders.h"
#include "script/vm/wren.h"

namespace vexa::script::draw {

// Reads the style list in `slot`: [r, g, b, a, width, spare, cap, join,
// miter limit]. Missing elements keep the defaults (black, width 1, spare 0,
// butt caps, bevel joins, miter limit 8); cap and join keep the low byte of
// their truncated value. A slot that is not a list, or an element that is not
// a number, aborts the fiber with a message and answers false.
bool style_from_list(WrenVM* vm, int slot, vexa::render::draw::Style& out);

// The binding of a signature (any class of the module); null for anything else.
WrenForeignMethodFn bind_method(WrenVM* vm, const char* class_name, bool is_static, const char* signature);

}  // namespace vexa::script::draw
