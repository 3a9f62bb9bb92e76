#pragma once
// The engine's script API modules (`vexa: settings`, `vexa: id`, ...) travel
// with every game: the packer writes them into the release parcel as
// artifacts of the `script` type, where the script host finds them.

#include "tools/pack/assets_parcels.h"

namespace vexa::pack {

// Adds every API module to the parcel's `script` type (made when missing).
void add_engine_api_modules(ReleaseParcel& parcel);

// A release parcel holding only the API modules.
Bytes write_api_release_parcel();

}  // namespace vexa::pack
