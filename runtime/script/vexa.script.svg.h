#pragma once
// The SVG methods of the script class `Triangulate` ("vexa: triangulate"):
// SVG text to a renderer image or to a coloured triangle geometry. Main
// thread (they make renderer objects).
#include "script/vm/wren.h"

namespace vexa::script::svg {

// The binding of an SVG signature of `Triangulate`; null for any other.
WrenForeignMethodFn bind_method(const char* signature);

}  // namespace vexa::script::svg
