// Class `Sprite`: a textured quad on an entity, drawn in its world's render
// set where the entity's transform puts it. Creating it from a material and a
// size or from an atlas image, its look (origin, size, skew, flips, colour,
// uv rectangle, material, geometry) and point tests.
//
// Every method but create, destroy and has needs an entity with a sprite: the
// store is never asked about a sprite that is not there. Numbers go to the
// store as 32-bit floats.
#include "render/vexa.render.h"
#include "render/vexa.render.images.h"
#include "script/vexa.script.h"
#include "script/vexa.script.internal.h"
#include "script/vexa.script.render.h"
#include "script/vexa.script.world.h"
#include "vexa.runtime.h"
#include "world/vexa.world.sprite.h"

namespace vexa::script::world {

namespace w = vexa::world;
namespace r = vexa::render;

namespace {

// Filled with the entity's id. `Sprite.contains` words its own message, so a change here does not
// reach it.
constexpr const char* kNoSprite = "entity `%u` has no sprite";

// An entity with a sprite in slot 1.
bool sprite_arg(WrenVM* vm, w::Entity& e) {
  // The entity has to be read first: the sprite test below works on the `e` that this call fills.
  if (!entity_arg(vm, 1, "entity", e)) return false;
  if (!w::sprite_has(e)) {
    // Aborting marks the fiber but does not leave this C++ function. The false return is what
    // makes a caller stop before it reaches the store.
    abort_fiberf(vm, kNoSprite, e.id);
    return false;
  }
  return true;
}

// An entity with a sprite and `n` numbers from slot 2 on.
bool sprite_numbers(WrenVM* vm, w::Entity& e, float* out, int n) {
  // Entry i names slot 2 + i in error messages, so `n` may be 4 at most. Colour and uv use all
  // four; a method with more numbers needs more names here first.
  static const char* const kNames[] = {"arg 2", "arg 3", "arg 4", "arg 5"};
  if (!sprite_arg(vm, e)) return false;
  // A bad number stops the loop with the earlier ones already written to `out`. Callers use `out`
  // only after a true result, which is why their arrays can start uninitialised.
  for (int i = 0; i < n; ++i)
    if (!args::number(vm, 2 + i, kNames[i], out[i])) return false;
  return true;
}

void set_floats(WrenVM* vm, const float* values, int n) { render::set_list_result(vm, values, n); }

// A getter's handle result: 0 goes back as the plain number 0 and not as a tagged handle, so a
// script can compare it with 0.
void set_handle_or_0(WrenVM* vm, HandleTag tag, u32 handle) {
  if (handle) {
    set_handle_slot(vm, 0, tag, handle);
  } else {
    wrenSetSlotDouble(vm, 0, 0);
  }
}

void sprite_create_material(WrenVM* vm) {
  w::Entity e;
  if (!entity_arg(vm, 1, "entity", e)) return;
  // Null is caught ahead of the handle reader so that the script gets a message naming the call
  // and the missing material.
  if (wrenGetSlotType(vm, 2) == WREN_TYPE_NULL) {
    abort_fiber(vm, "expected a material for Sprite.create, got null");
    return;
  }
  const HandleRead m = read_handle_strict_or_0(vm, 2, HandleTag::mat, "invalid material");
  if (!m.ok) return;
  // The tag only tells what kind of handle it is. The renderer is asked as well, because a handle
  // with the right tag can name a material that is gone.
  if (!r::valid_material(vexa::runtime::game::render, m.handle)) {
    abort_fiber(vm, "invalid material passed to Sprite.create");
    return;
  }
  float size[2];
  if (!args::number(vm, 3, "width", size[0]) || !args::number(vm, 4, "height", size[1])) return;
  // An existing sprite is refused, not replaced: a script has to destroy it before creating
  // another. The arguments are checked earlier, so a bad one is reported first.
  if (w::sprite_has(e)) {
    abort_fiberf(vm, "entity `%u` already has a sprite", e.id);
    return;
  }
  // The store can still refuse after all the checks, and the script learns of it through an abort,
  // not through a return value.
  if (!w::sprite_create(e, m.handle, size[0], size[1]))
    abort_fiberf(vm, "a sprite could not be made for entity `%u`", e.id);
}

// Runs the same sequence as sprite_create_material (null, tag, liveness, remaining arguments,
// existing sprite), but takes an image name where that one takes a width and height.
void sprite_create_atlas(WrenVM* vm) {
  w::Entity e;
  if (!entity_arg(vm, 1, "entity", e)) return;
  if (wrenGetSlotType(vm, 2) == WREN_TYPE_NULL) {
    abort_fiber(vm, "expected an atlas for Sprite.create, got null");
    return;
  }
  const HandleRead a = read_handle_strict_or_0(vm, 2, HandleTag::atlas, "invalid atlas");
  if (!a.ok) return;
  if (!r::valid_atlas(vexa::runtime::game::render, a.handle)) {
    abort_fiber(vm, "invalid atlas passed to Sprite.create");
    return;
  }
  vexa::ID32 image = 0;
  if (!name_arg(vm, 3, "image name", true, image)) return;
  if (w::sprite_has(e)) {
    abort_fiberf(vm, "entity `%u` already has a sprite", e.id);
    return;
  }
  // Only the ID32 of the image name is kept, so the message gets its text back through name_text.
  if (!w::sprite_create_from_atlas(e, a.handle, image))
    abort_fiberf(vm, "the atlas has no image `%s` for a sprite", name_text(image));
}

// An entity without a sprite is left alone with no abort, so destroying twice does no harm.
void sprite_destroy(WrenVM* vm) {
  w::Entity e;
  if (entity_arg(vm, 1, "entity", e) && w::sprite_has(e)) w::sprite_destroy(e);
}

// Answers false where most methods here would abort, so scripts can ask this before using them.
void sprite_has(WrenVM* vm) {
  w::Entity e;
  if (entity_arg(vm, 1, "entity", e)) wrenSetSlotBool(vm, 0, w::sprite_has(e));
}

// The result of the read is kept and tested only after sprite_arg, so the entity's checks run even
// when the tag is wrong. The store is called only when both pass and the material is live.
void sprite_set_material(WrenVM* vm) {
  // The material is read (and its tag tested) before the entity's checks.
  const HandleRead m = read_handle_strict_or_0(vm, 2, HandleTag::mat, "invalid material");
  w::Entity e;
  if (!sprite_arg(vm, e) || !m.ok) return;
  // A sprite's geometry never gets material 0 or one that is gone.
  if (!r::valid_material(vexa::runtime::game::render, m.handle)) {
    abort_fiber(vm, "invalid material");
    return;
  }
  w::sprite_set_material(e, m.handle);
}

void sprite_get_material(WrenVM* vm) {
  w::Entity e;
  if (sprite_arg(vm, e)) set_handle_or_0(vm, HandleTag::mat, w::sprite_get_material(e));
}

// Here the entity comes first, the reverse of sprite_set_material: without a sprite, the geometry
// argument is not read at all.
void sprite_set_geometry(WrenVM* vm) {
  w::Entity e;
  if (!sprite_arg(vm, e)) return;
  const HandleRead g = read_handle_strict(vm, 2, HandleTag::geo, "invalid geometry");
  if (!g.ok) return;
  if (!r::valid_geometry(vexa::runtime::game::render, g.handle)) {
    abort_fiber(vm, "invalid geometry");
    return;
  }
  w::sprite_set_geometry(e, g.handle);
}

void sprite_get_geometry(WrenVM* vm) {
  w::Entity e;
  if (sprite_arg(vm, e)) set_handle_or_0(vm, HandleTag::geo, w::sprite_get_geometry(e));
}

void sprite_set_origin(WrenVM* vm) {
  w::Entity e;
  float v[2];
  if (sprite_numbers(vm, e, v, 2)) w::sprite_set_origin(e, v[0], v[1]);
}

// The result is set only when the store reports success. The zeros are starting values, not an
// answer for a failed read; the size, skew, colour and uv getters work the same way.
void sprite_get_origin(WrenVM* vm) {
  w::Entity e;
  float v[2] = {0, 0};
  if (sprite_arg(vm, e) && w::sprite_get_origin(e, v)) set_floats(vm, v, 2);
}

void sprite_set_size(WrenVM* vm) {
  w::Entity e;
  float v[2];
  if (sprite_numbers(vm, e, v, 2)) w::sprite_set_size(e, v[0], v[1]);
}

void sprite_get_size(WrenVM* vm) {
  w::Entity e;
  float v[2] = {0, 0};
  if (sprite_arg(vm, e) && w::sprite_get_size(e, v)) set_floats(vm, v, 2);
}

// Width (0) or height (1): the other keeps its value.
template <int Axis>
void sprite_set_side(WrenVM* vm) {
  w::Entity e;
  float value = 0, size[2] = {0, 0};
  if (!sprite_numbers(vm, e, &value, 1) || !w::sprite_get_size(e, size)) return;
  // The store takes both sides at once, so the current size is read and one side replaced. For a
  // 64 by 32 sprite, a new width of 100 turns {64, 32} into {100, 32}.
  size[Axis] = value;
  w::sprite_set_size(e, size[0], size[1]);
}

// `Axis` indexes the two-element size directly, so only 0 and 1 are valid; the method table uses
// just these.
template <int Axis>
void sprite_get_side(WrenVM* vm) {
  w::Entity e;
  float size[2] = {0, 0};
  if (sprite_arg(vm, e) && w::sprite_get_size(e, size)) wrenSetSlotDouble(vm, 0, (double)size[Axis]);
}

void sprite_set_skew(WrenVM* vm) {
  w::Entity e;
  float v[2];
  if (sprite_numbers(vm, e, v, 2)) w::sprite_set_skew(e, v[0], v[1]);
}

void sprite_get_skew(WrenVM* vm) {
  w::Entity e;
  float v[2] = {0, 0};
  if (sprite_arg(vm, e) && w::sprite_get_skew(e, v)) set_floats(vm, v, 2);
}

// Only `true` flips.
template <bool Horizontal>
void sprite_set_flip(WrenVM* vm) {
  // The type is tested first because wrenGetSlotBool may only be called on a bool. A null, a 1 or
  // a string therefore clears the flip without an abort.
  const bool flip = wrenGetSlotType(vm, 2) == WREN_TYPE_BOOL && wrenGetSlotBool(vm, 2);
  w::Entity e;
  if (!sprite_arg(vm, e)) return;
  if (Horizontal) {
    w::sprite_set_flip_h(e, flip);
  } else {
    w::sprite_set_flip_v(e, flip);
  }
}

template <bool Horizontal>
void sprite_get_flip(WrenVM* vm) {
  w::Entity e;
  if (sprite_arg(vm, e)) wrenSetSlotBool(vm, 0, Horizontal ? w::sprite_get_flip_h(e) : w::sprite_get_flip_v(e));
}

void sprite_set_alpha(WrenVM* vm) {
  w::Entity e;
  float a = 0;
  // The number is narrowed to a float on the way: 0.1 arrives as about 0.100000001, so scripts
  // should not compare such values exactly.
  if (sprite_numbers(vm, e, &a, 1)) w::sprite_set_alpha(e, a);
}

void sprite_get_alpha(WrenVM* vm) {
  w::Entity e;
  if (sprite_arg(vm, e)) wrenSetSlotDouble(vm, 0, (double)w::sprite_get_alpha(e));
}

// The four components are separate arguments in slots 2 to 5, unlike `Text.set_color`, which takes
// a single List.
void sprite_set_color(WrenVM* vm) {
  w::Entity e;
  float v[4];
  if (sprite_numbers(vm, e, v, 4)) w::sprite_set_color(e, v[0], v[1], v[2], v[3]);
}

void sprite_get_color(WrenVM* vm) {
  w::Entity e;
  float v[4] = {0, 0, 0, 0};
  if (sprite_arg(vm, e) && w::sprite_get_color(e, v)) set_floats(vm, v, 4);
}

void sprite_set_uv(WrenVM* vm) {
  w::Entity e;
  float v[4];
  if (sprite_numbers(vm, e, v, 4)) w::sprite_set_uv(e, v[0], v[1], v[2], v[3]);
}

void sprite_get_uv(WrenVM* vm) {
  w::Entity e;
  float v[4] = {0, 0, 0, 0};
  if (sprite_arg(vm, e) && w::sprite_get_uv(e, v)) set_floats(vm, v, 4);
}

// Does the work of sprite_arg by hand so that the message can name `Sprite.contains`. The
// coordinates are read only once the sprite is known to exist.
void sprite_contains(WrenVM* vm) {
  w::Entity e;
  if (!entity_arg(vm, 1, "entity", e)) return;
  if (!w::sprite_has(e)) {
    abort_fiber(vm, "Missing Sprite modifier on entity used with Sprite.contains");
    return;
  }
  float x = 0, y = 0;
  if (args::number(vm, 2, "x", x) && args::number(vm, 3, "y", y)) wrenSetSlotBool(vm, 0, w::sprite_contains(e, x, y));
}

}  // namespace

// Each key is a Wren signature with one underscore per argument, and the argument count picks
// between the two `create` entries: four for a material with a size, three for an atlas image. The
// count must match the slots the function reads; `set_color` has five, the entity in slot 1 and
// numbers in slots 2 to 5.
const MethodEntry kSpriteMethods[] = {
    {"create(_,_,_,_)", sprite_create_material},
    {"create(_,_,_)", sprite_create_atlas},
    {"destroy(_)", sprite_destroy},
    {"has(_)", sprite_has},
    {"set_material(_,_)", sprite_set_material},
    {"get_material(_)", sprite_get_material},
    {"set_geometry(_,_)", sprite_set_geometry},
    {"get_geometry(_)", sprite_get_geometry},
    {"set_origin(_,_,_)", sprite_set_origin},
    {"get_origin(_)", sprite_get_origin},
    {"set_size(_,_,_)", sprite_set_size},
    {"get_size(_)", sprite_get_size},
    {"set_width(_,_)", sprite_set_side<0>},
    {"get_width(_)", sprite_get_side<0>},
    {"set_height(_,_)", sprite_set_side<1>},
    {"get_height(_)", sprite_get_side<1>},
    {"set_skew(_,_,_)", sprite_set_skew},
    {"get_skew(_)", sprite_get_skew},
    {"set_flip_h(_,_)", sprite_set_flip<true>},
    {"get_flip_h(_)", sprite_get_flip<true>},
    {"set_flip_v(_,_)", sprite_set_flip<false>},
    {"get_flip_v(_)", sprite_get_flip<false>},
    {"set_alpha(_,_)", sprite_set_alpha},
    {"get_alpha(_)", sprite_get_alpha},
    {"set_color(_,_,_,_,_)", sprite_set_color},
    {"get_color(_)", sprite_get_color},
    {"set_uv(_,_,_,_,_)", sprite_set_uv},
    {"get_uv(_)", sprite_get_uv},
    {"contains(_,_,_)", sprite_contains},
};
// Computed from the array, so a new entry needs no second edit.
const int kSpriteMethodCount = (int)(sizeof(kSpriteMethods) / sizeof(kSpriteMethods[0]));

}  // namespace vexa::script::world
