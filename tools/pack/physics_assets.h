#pragma once
// Writers of the physics assets: body settings and collider settings, both
// the binary settings item (`VOVIDUDE`) with `body.*` or `collider.*` keys,
// compiled from a `vx` text:
//   body = { friction = 0.9 allow_rotation = false linear_factor = [1, 1, 0] }
//   collider = { friction = 0.2 friction_mode = "maximum" }
// The text holds exactly one of `body` or `collider`. Every key must be one
// the engine reads, with a value of its kind (numbers; `allow_rotation` and
// `allow_sleep` booleans; the two factors lists of three numbers; the two
// modes one of "average", "minimum", "multiply", "maximum"); anything else
// fails the compile, naming the key.

#include <string>
#include <string_view>

#include "tools/pack/vexa.pack.h"

namespace vexa::pack {

// False with `error` set (and `out` untouched) when the text is not one.
bool compile_physics_asset(std::string_view source_name, std::string_view text, Bytes& out, std::string& error);

}  // namespace vexa::pack
