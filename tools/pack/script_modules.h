#pragma once
// The engine's script API modules (`vexa: settings`, `vexa: id`, ...) travel
// with every game: the packer writes them into the release parcel as
// artifacts of the `script` type, where the script host finds them.

#include <string>
#include <vector>

#include "tools/pack/assets_parcels.h"

namespace vexa::pack {

// Adds every API module to the parcel's `script` type (made when missing).
void add_engine_api_modules(ReleaseParcel& parcel);

// A release parcel holding only the API modules.
Bytes write_api_release_parcel();

// Compiles a game script as the engine's VM would compile the module `module`
// (the core classes, `Sys` among them, defined; imports are not followed), and
// runs nothing. Each compile error becomes one line "<file>:<line>: <message>"
// of `errors`, `file` being the name shown for the script's file. True when
// the script compiles.
bool check_script(const std::string& module, const std::string& file, const Bytes& text,
                  std::vector<std::string>& errors);

}  // namespace vexa::pack
