#pragma once
// The built-in modifier kinds driven by data blocks: an entity gets a mesh,
// values, animation, tiles, tags, transform, sprite or text record by having
// an instance in the data block of the kind's modifier type (the ID32 of
// `vexa: system/<kind>.modifier`). Each kind's attach callback makes the
// module record from the instance's fields, changed carries a field change
// into the module, detach destroys the record.
//   vexa.world.kinds.cpp  the callbacks of every kind but transform
//                         (vexa.world.transform.links.cpp has those)
// The block schemas and modifier assets of the kinds travel with every game
// (the packing library's base data).

#include "vexa.types.h"

namespace vexa::world {

inline constexpr ID32 kMeshKind = hash32("vexa: system/mesh.modifier");
inline constexpr ID32 kValuesKind = hash32("vexa: system/values.modifier");
inline constexpr ID32 kAnimKind = hash32("vexa: system/anim.modifier");
inline constexpr ID32 kTilesKind = hash32("vexa: system/tiles.modifier");
inline constexpr ID32 kTagsKind = hash32("vexa: system/tags.modifier");
inline constexpr ID32 kTransformKind = hash32("vexa: system/transform.modifier");
inline constexpr ID32 kSpriteKind = hash32("vexa: system/sprite.modifier");
inline constexpr ID32 kTextKind = hash32("vexa: system/text.modifier");

// Stand-ins for a material the asset store lacks and a font without a runtime handle.
inline constexpr ID32 kFallbackMaterial = 0x0ad91a68;
inline constexpr ID32 kFallbackFont = 0x29db9276;

// Registers the eight kinds' attach, detach and changed callbacks, kind by
// kind (mesh, values, anim, tiles, tags, transform, sprite, text).
void modifier_kinds_register();

}  // namespace vexa::world
