#pragma once
// Writer of compiled UI layouts (`VEXAUIUI`) from their `vx` text:
//
//   controls = [
//     { name = "menu" kind = "window" rect = [20 20 320 240] text = "Menu"
//       closable = false
//       children = [
//         { name = "play" kind = "button" rect = [10 50 96 32] text = "Play" }
//         { name = "volume" kind = "slider" rect = [10 90 128 10] min = 0 max = 1 value = 0.5 }
//       ] }
//   ]
//
// `kind` is button, panel, window, scroll, list, check, image, label, text,
// progress, slider or control (or the full "vexa: ui/<kind>"); `rect` is x, y,
// width, height relative to the parent. Every other key is a property of the
// kind, with a value of its type (numbers; booleans; strings; alignments
// "left", "center", "right", "top", "bottom"; colours and uv rectangles as
// four numbers). Properties are written in text order (the order matters for
// sliders). Anything else fails the compile, naming the key.

#include <string>
#include <string_view>

#include "tools/pack/vexa.pack.h"

namespace vexa::pack {

// False with `error` set (and `out` untouched) when the text is not one.
bool compile_ui_asset(std::string_view source_name, std::string_view text, Bytes& out, std::string& error);

}  // namespace vexa::pack
