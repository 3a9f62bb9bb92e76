#pragma once
// Loading per asset type in `vexa: assets`: the load, unload, has and get
// methods of class `Assets` for each asset type (a compiled file read by path
// and added under the asset id to the asset store or to the renderer), the
// reload forms of images, shader libraries and meshes, and the
// `engine.assets.reload` event that image and mesh reloads emit.
#include "script/vm/wren.h"
#include "vexa.types.h"

namespace vexa::script::assets {

// The binding of one of these `Assets` signatures ("load_image(_,_,_)",
// "get_atlas(_)", ...); null for any other signature.
WrenForeignMethodFn bind_load_method(const char* signature);

// Emits `engine.assets.reload` with `id` (the asset id), `asset` (its text)
// and `asset_type` (the ID32 of the type word, "image" or "mesh"): engine
// listeners are called at once, script listeners at the frame's end.
void emit_asset_reload(ID32 id, const char* text, const char* type_word);

}  // namespace vexa::script::assets
