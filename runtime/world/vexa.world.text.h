#pragma once
// The text modifier: a text drawn in a world. Each world keeps its texts in
// one store (`Texts`, a WorldData member); a record holds the handle of a
// render text of the renderer (which owns the string, font, layout and glyph
// geometry) and the text's localization state. Almost every operation finds
// the entity's record and forwards to the matching render text operation.
// A localized text takes its string from the localization tables (a space, a
// key and up to 16 arguments substituted into the placeholders {0} to {15})
// and is resolved again, once, in each world's next tick after the language
// changes.
//   vexa.world.text.cpp  the store, create / destroy, the forwarders, and
//                        localized texts with their substitution
// Every operation but text_create and text_has refuses (reported, empty
// result) an entity without a text; text_create refuses an entity that has one.

#include <cstdint>

#include "parray.h"
#include "vexa.types.h"
#include "vx/array.h"
#include "vx/hash.h"

namespace vexa::world {

struct Entity;
struct WorldData;
struct Mat4;

inline constexpr ID32 kTextModifier = hash32("vexa: modifier/text");
inline constexpr ID32 kTextDefaultSpace = hash32("game");
inline constexpr i32 kTextMaxArgs = 16;

struct TextLoc {
  ID32 space = kTextDefaultSpace;
  ID32 key = 0;  // 0: not localized
  i32 arg_count = 0;
  ID32 args[kTextMaxArgs] = {};
};

struct TextData {
  u32 render_text = 0;
  TextLoc loc;
};

struct Texts {
  void init(vx::Allocator& allocator);
  // Frees the containers; destroys no render text (destroy does, per entity).
  void destroy_store();
  // Re-resolves the localized texts when the language changed since the
  // store's texts were last resolved.
  void tick(f64 dt);
  void remove(u32 entity);

  ID32 language = 0;
  vx::Hash<u32> entity_to_text;  // entity -> record handle
  parray<TextData> records;
  vx::Array<u32> localized;  // entities whose text comes from a localization key
  vx::Allocator* allocator = nullptr;
};

// Substitutes the arguments into the placeholders {0} .. {n-1} of `text`,
// literally and in one pass: an argument's text is copied as it is, and a
// placeholder inside an argument's text is not replaced again. Appends to
// `out` (no NUL) while the whole stays within `most` bytes; past that only the
// length is counted. Answers the length of the whole substituted text (with
// what `out` held before).
u64 text_substitute(const char* text, u32 length, const char* const* args, const u32* arg_lengths, i32 count,
                    vx::Array<char>& out, u32 most = UINT32_MAX);

// False (reported) when e has a text already or the renderer refuses it.
bool text_create(const Entity& e, u32 material, f64 size, u32 font, const f32 color[4]);
void text_destroy(const Entity& e);
bool text_has(const Entity& e);
// The record (null when none); callers read it only.
const TextData* text_get(const Entity& e);
void text_set_transform(const Entity& e, const Mat4& m);
void text_set_transform(WorldData& data, u32 entity, const Mat4& m);

void text_set_material(const Entity& e, u32 material);
void text_set_size(const Entity& e, f64 size);
f64 text_get_size(const Entity& e);
void text_set_style(const Entity& e, u32 style);
u32 text_get_style(const Entity& e);
void text_set_max_visible(const Entity& e, i32 count);
i32 text_get_max_visible(const Entity& e);
void text_set_font(const Entity& e, u32 font);
u32 text_get_font(const Entity& e);
void text_set_color(const Entity& e, const f32 color[4]);
bool text_get_color(const Entity& e, f32 out[4]);
void text_set_text_buffer(const Entity& e, const char* bytes, u32 length);
const char* text_get_text(const Entity& e, u32* out_length);
void text_set_align_and_vertical(const Entity& e, u8 horizontal, u8 vertical);
void text_set_align(const Entity& e, u8 horizontal);
u8 text_get_align(const Entity& e);
void text_set_align_vertical(const Entity& e, u8 vertical);
u8 text_get_align_vertical(const Entity& e);
void text_set_bounds(const Entity& e, const f32 bounds[4]);
bool text_get_bounds(const Entity& e, f32 out[4]);
bool text_get_extents(const Entity& e, i32 first, i32 count, f32 out[4]);
bool text_contains(const Entity& e, f32 x, f32 y);
u32 text_get_geometry(const Entity& e);
u32 text_get_render_text(const Entity& e);
void text_attr_clear(const Entity& e);
void text_set_attr_font(const Entity& e, i32 first, i32 count, u32 font);
void text_set_attr_color(const Entity& e, i32 first, i32 count, const f32 color[4]);
void text_set_attr_size(const Entity& e, i32 first, i32 count, f64 size);
void text_commit(const Entity& e);

// --- localized texts -------------------------------------------------------------

// Sets the space and key (0 stops localizing and empties the text) and
// resolves at once.
void text_set_loc(const Entity& e, ID32 space, ID32 key);
// As text_set_loc with argument ids (texts of the name registry); more than
// 16 arguments are refused (reported).
void text_set_loc_with_args(const Entity& e, ID32 space, ID32 key, const ID32* args, i32 count);
// Builds the record's string and gives it to its render text.
void text_resolve_loc(WorldData& data, TextData& text, u32 entity);

}  // namespace vexa::world
