/*
 * Gives entities texts drawn by the renderer: a record per entity holds the render text's handle,
 * and most calls look up that record and forward to the renderer. A localized text also keeps its
 * space, key and arguments, from which its string is built, set and committed. The store lists the
 * entities with such texts, and its tick builds their strings again once the language has changed.
 * Setting a plain string clears the key and takes the entity off that list. The plain setters do
 * not commit; text_commit is a separate call.
 */
#include "world/vexa.world.text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "render/vexa.render.h"
#include "render/vexa.render.text.h"
#include "vexa.localization.h"
#include "vexa.log.h"
#include "vexa.names.h"
#include "vexa.runtime.h"
#include "vexa.unique.h"
#include "world/vexa.world.h"

namespace vexa::world {

namespace {

render::Render* renderer() { return runtime::game::render; }

// Removes an entity from the localized list: the final element takes its place.
void forget_localized(Texts& store, u32 entity) {
  // The order of this list carries no meaning, and an entity that is not in it is simply ignored.
  vx::Array<u32>& list = store.localized;
  for (u32 i = 0; i < list.size; ++i) {
    if (list.data[i] != entity) continue;
    list.data[i] = list.data[list.size - 1];
    --list.size;
    return;
  }
}

// Keeps each entity in the list at most once, so a language change resolves its text once and a
// single forget_localized is enough to drop it.
void remember_localized(Texts& store, u32 entity) {
  for (u32 id : store.localized)
    if (id == entity) return;
  vx::array::push_back(store.localized, entity);
}

// The text of an entity, null (reported) when it has none: writes to an
// entity without a text must not land in the pool's placeholder record.
TextData* find(const Entity& e, WorldData** out_data = nullptr) {
  // out_data is written only on success, so callers may use it only when the returned record is
  // not null.
  WorldData* data = world_lookup(e.world);
  if (!data) return nullptr;
  // Handle 0 means that the entity has no text.
  const u32 h = vx::hash::get(data->texts.entity_to_text, e.id, 0u);
  if (!h) {
    report(__FILE__, __LINE__, "vexa::world::text_has(on)", "the entity has no text");
    return nullptr;
  }
  if (out_data) *out_data = data;
  return &data->texts.records.get(h);
}

// The render text of an entity with a text (0, reported, otherwise), and the renderer.
u32 render_text_of(const Entity& e, render::Render** out_r) {
  // A result above 0 promises that both the render text and the renderer exist, so callers test
  // only this one value.
  const TextData* t = find(e);
  *out_r = renderer();
  return t && *out_r ? t->render_text : 0;
}

// Parses a placeholder {n} at `p` (n written without leading zeros); the
// index, or -1 when the bytes there are no placeholder. `*end` gets the
// position after the closing brace.
i32 placeholder_at(const char* p, const char* stop, const char** end) {
  // {0} and {12} are placeholders; {}, {01}, {x} and {1234} are not and stay in the text as
  // written.
  if (p >= stop || *p != '{') return -1;
  const char* q = p + 1;
  i32 value = 0, digits = 0;
  // Three digits at most keep the value at 999 or below, so it cannot overflow. In {1234} the loop
  // stops at the 4, which is no closing brace, and the result is -1.
  while (q < stop && *q >= '0' && *q <= '9' && digits < 3) {
    value = value * 10 + (*q - '0');
    ++digits, ++q;
  }
  if (digits == 0 || q >= stop || *q != '}') return -1;
  // A lone 0 is allowed; a 0 followed by more digits is refused.
  if (digits > 1 && p[1] == '0') return -1;
  *end = q + 1;
  return value;
}

}  // namespace

// Appends text to out with each {n} replaced by args[n], and returns the length the whole result
// has, counting what out held before. With an empty out, "Hi {0}!" and the argument "Bob" give "Hi
// Bob!" and 7. A result above `most` tells the caller that out is incomplete.
u64 text_substitute(const char* text, u32 length, const char* const* args, const u32* arg_lengths, i32 count,
                    vx::Array<char>& out, u32 most) {
  const char* p = text;
  const char* stop = text + length;
  u64 total = out.size;
  while (p < stop) {
    const char* end = nullptr;
    // An index without an argument is no placeholder: with one argument, {2} is copied byte by
    // byte, starting with its brace.
    const i32 index = *p == '{' ? placeholder_at(p, stop, &end) : -1;
    const bool placeholder = index >= 0 && index < count;
    const u32 n = placeholder ? arg_lengths[index] : 1;
    // Past `most` only the length is counted: a text that long is refused
    // whole, so building it would only cost time and memory.
    if (total + n <= most) {
      if (placeholder)
        vx::array::append(out, args[index], n);
      else
        vx::array::push_back(out, *p);
    }
    // The total grows even when nothing was appended, so once it passes `most` no later piece
    // fits, and out holds an unbroken beginning of the result.
    total += n;
    p = placeholder ? end : p + 1;
  }
  return total;
}

// --- the store ------------------------------------------------------------------------

void Texts::init(vx::Allocator& a) {
  allocator = &a;
  // Starting from the current language means that the first tick resolves nothing unless the
  // language has changed since.
  language = loc::get_language();
  entity_to_text = vx::Hash<u32>(a);
  records.init(a, TextData{});
  localized = vx::Array<u32>(a);
}

void Texts::destroy_store() {
  vx::array::set_capacity(localized, 0);
  records.destroy();
  vx::hash::clear(entity_to_text);
}

// Drops only the record and the map entry. text_destroy does the rest: it reads the render text's
// handle before this call and clears the localized list after it.
void Texts::remove(u32 entity) {
  const u32 h = vx::hash::get(entity_to_text, entity, 0u);
  if (!h) return;
  records.remove(h);
  vx::hash::remove(entity_to_text, entity);
}

// Costs one comparison while the language stays the same. On a change, each listed text is
// resolved again from its stored key and arguments.
void Texts::tick(f64) {
  const ID32 now = loc::get_language();
  if (now == language) return;
  language = now;
  // Resolving a text that is listed already leaves the list as it is.
  const u32 count = localized.size;
  // Resolving a text whose key is 0 takes it off the list, so the live size is tested along with
  // the starting count.
  for (u32 i = 0; i < count && i < localized.size; ++i) {
    const u32 entity = localized.data[i];
    // A listed entity may have gone, or may have lost its world or its text; each of these is
    // skipped, not reported.
    if (!entity_valid(entity)) continue;
    WorldData* data = world_find(entity_get_world(entity));
    if (!data) continue;
    const u32 h = vx::hash::get(data->texts.entity_to_text, entity, 0u);
    if (!h) continue;
    text_resolve_loc(*data, data->texts.records.get(h), entity);
  }
}

// --- lifecycle ------------------------------------------------------------------------

bool text_create(const Entity& e, u32 material, f64 size, u32 font, const f32 color[4]) {
  // Creates the render text first and ties it to the entity afterwards, so a renderer that returns
  // 0 leaves no record, UUID or mark behind.
  WorldData* data = world_lookup(e.world);
  render::Render* r = renderer();
  if (!data || !r) return false;
  // A second text would leave the first one drawn and unreachable.
  if (vx::hash::has(data->texts.entity_to_text, e.id)) {
    report(__FILE__, __LINE__, "!vexa::world::text_has(on)", "the entity has a text already");
    return false;
  }
  const u32 rt = render::create_text(r, material, size, font, color, 0);
  if (!rt) return false;
  modifiers_attach_uuid(kTextModifier, e.id, unique::make_uuid());
  TextData t;
  t.render_text = rt;
  // A text made without a live material has no geometry yet; text_set_material adds it to the
  // render set later.
  if (const u32 g = render::text_get_geometry(r, rt)) world_render_set_add(e.world, g, e.id);
  vx::hash::set(data->texts.entity_to_text, e.id, data->texts.records.add(t));
  entity_mark(e.id, kEntityHasText);
  // The entity may have been placed before it got its text, so the current matrix is handed over
  // at once.
  if (data->transforms.has(e.id)) {
    Mat4 m;
    data->transforms.get_world_matrix(&m, e.id);
    text_set_transform(*data, e.id, m);
  }
  return true;
}

void text_destroy(const Entity& e) {
  WorldData* data = world_lookup(e.world);
  if (!data) return;
  modifiers_detach_uuid(kTextModifier, e.id, modifiers_get_uuid(kTextModifier, e.id), true);
  const u32 h = vx::hash::get(data->texts.entity_to_text, e.id, 0u);
  if (!h) return;
  render::Render* r = renderer();
  // The handle is copied out because the record is removed further down.
  const u32 rt = data->texts.records.get(h).render_text;
  if (r) {
    // The geometry is asked for while the render text still exists, since it is the key for
    // leaving the render set.
    if (const u32 g = render::text_get_geometry(r, rt)) world_render_set_remove(e.world, g, e.id);
    render::destroy_text(r, rt);
  }
  data->texts.remove(e.id);
  forget_localized(data->texts, e.id);
}

// A plain question, so it does not go through find, which would report an entity without a text.
bool text_has(const Entity& e) {
  WorldData* data = world_find(e.world);
  return data && vx::hash::get(data->texts.entity_to_text, e.id, 0u) != 0;
}

// Returns the store's own record, not a copy, or null without a report when there is none.
const TextData* text_get(const Entity& e) {
  WorldData* data = world_find(e.world);
  if (!data) return nullptr;
  const u32 h = vx::hash::get(data->texts.entity_to_text, e.id, 0u);
  return h ? &data->texts.records.get(h) : nullptr;
}

// Quietly does nothing for an entity without a text; the overload taking an Entity reports that
// case.
void text_set_transform(WorldData& data, u32 entity, const Mat4& m) {
  const u32 h = vx::hash::get(data.texts.entity_to_text, entity, 0u);
  render::Render* r = renderer();
  if (!h || !r) return;
  render::text_set_world_matrix(r, data.texts.records.get(h).render_text, m.m);
}

void text_set_transform(const Entity& e, const Mat4& m) {
  WorldData* data = nullptr;
  if (find(e, &data)) text_set_transform(*data, e.id, m);
}

// --- forwarders -------------------------------------------------------------------------

void text_set_material(const Entity& e, u32 material) {
  render::Render* r = nullptr;
  const u32 rt = render_text_of(e, &r);
  if (!rt) return;
  // Comparing the geometry before and after makes the entity join the render set only when it
  // first gets one.
  const u32 before = render::text_get_geometry(r, rt);
  render::text_set_material(r, rt, material);
  // A text made without a live material gets its geometry now: it joins the
  // world's render set like one made with it.
  const u32 after = render::text_get_geometry(r, rt);
  if (!before && after) world_render_set_add(e.world, after, e.id);
}

// These two macros expect an `e` in scope and declare r and rt, which the call expression uses.
// The call is evaluated only when rt is not 0, so it never runs with a null renderer.
#define VEXA_WORLD_TEXT_SET(call) \
  render::Render* r = nullptr;    \
  const u32 rt = render_text_of(e, &r); \
  if (rt) call;
// Returns the fallback when there is no render text. Getters that fill an array pass (call, true),
// where the comma operator runs the call and then yields true; on false their out array is not
// written.
#define VEXA_WORLD_TEXT_GET(call, fallback) \
  render::Render* r = nullptr;              \
  const u32 rt = render_text_of(e, &r);     \
  return rt ? call : fallback;

void text_set_size(const Entity& e, f64 size) { VEXA_WORLD_TEXT_SET(render::text_set_size(r, rt, size)) }
f64 text_get_size(const Entity& e) { VEXA_WORLD_TEXT_GET(render::text_get_size(r, rt), 0.0) }
void text_set_style(const Entity& e, u32 style) { VEXA_WORLD_TEXT_SET(render::text_set_style(r, rt, style)) }
u32 text_get_style(const Entity& e) { VEXA_WORLD_TEXT_GET(render::text_get_style(r, rt), 0u) }
void text_set_max_visible(const Entity& e, i32 count) {
  VEXA_WORLD_TEXT_SET(render::text_set_max_visible(r, rt, count))
}
i32 text_get_max_visible(const Entity& e) { VEXA_WORLD_TEXT_GET(render::text_get_max_visible(r, rt), 0) }
void text_set_font(const Entity& e, u32 font) { VEXA_WORLD_TEXT_SET(render::text_set_font(r, rt, font)) }
u32 text_get_font(const Entity& e) { VEXA_WORLD_TEXT_GET(render::text_get_font(r, rt), 0u) }
void text_set_color(const Entity& e, const f32 color[4]) { VEXA_WORLD_TEXT_SET(render::text_set_color(r, rt, color)) }
bool text_get_color(const Entity& e, f32 out[4]) {
  VEXA_WORLD_TEXT_GET((render::text_get_color(r, rt, out), true), false)
}
void text_set_align_and_vertical(const Entity& e, u8 horizontal, u8 vertical) {
  VEXA_WORLD_TEXT_SET(render::text_set_align(r, rt, horizontal, vertical))
}
void text_set_align(const Entity& e, u8 horizontal) {
  VEXA_WORLD_TEXT_SET(render::text_set_align_horizontal(r, rt, horizontal))
}
u8 text_get_align(const Entity& e) { VEXA_WORLD_TEXT_GET(render::text_get_align_horizontal(r, rt), (u8)0) }
void text_set_align_vertical(const Entity& e, u8 vertical) {
  VEXA_WORLD_TEXT_SET(render::text_set_align_vertical(r, rt, vertical))
}
u8 text_get_align_vertical(const Entity& e) { VEXA_WORLD_TEXT_GET(render::text_get_align_vertical(r, rt), (u8)0) }
void text_set_bounds(const Entity& e, const f32 bounds[4]) { VEXA_WORLD_TEXT_SET(render::text_set_bounds(r, rt, bounds)) }
bool text_get_bounds(const Entity& e, f32 out[4]) {
  VEXA_WORLD_TEXT_GET((render::text_get_bounds(r, rt, out), true), false)
}
bool text_get_extents(const Entity& e, i32 first, i32 count, f32 out[4]) {
  VEXA_WORLD_TEXT_GET((render::text_get_extents(r, rt, first, count, out), true), false)
}
bool text_contains(const Entity& e, f32 x, f32 y) { VEXA_WORLD_TEXT_GET(render::text_contains(r, rt, x, y), false) }
u32 text_get_geometry(const Entity& e) { VEXA_WORLD_TEXT_GET(render::text_get_geometry(r, rt), 0u) }
// Reads the handle straight from the record, so it works without a renderer, unlike the getters
// above.
u32 text_get_render_text(const Entity& e) {
  const TextData* t = find(e);
  return t ? t->render_text : 0;
}
void text_attr_clear(const Entity& e) { VEXA_WORLD_TEXT_SET(render::text_attr_clear(r, rt)) }
void text_set_attr_font(const Entity& e, i32 first, i32 count, u32 font) {
  VEXA_WORLD_TEXT_SET(render::text_set_attr_font(r, rt, first, count, font))
}
void text_set_attr_color(const Entity& e, i32 first, i32 count, const f32 color[4]) {
  VEXA_WORLD_TEXT_SET(render::text_set_attr_color(r, rt, first, count, color))
}
void text_set_attr_size(const Entity& e, i32 first, i32 count, f64 size) {
  VEXA_WORLD_TEXT_SET(render::text_set_attr_size(r, rt, first, count, size))
}
void text_commit(const Entity& e) { VEXA_WORLD_TEXT_SET(render::text_commit(r, rt)) }

#undef VEXA_WORLD_TEXT_SET
#undef VEXA_WORLD_TEXT_GET

const char* text_get_text(const Entity& e, u32* out_length) {
  // Cleared before anything can fail, so a null result comes with length 0.
  if (out_length) *out_length = 0;
  render::Render* r = nullptr;
  const u32 rt = render_text_of(e, &r);
  if (!rt) return nullptr;
  i32 length = 0;
  const char* text = render::text_get_text(r, rt, &length);
  // A length of zero or below is given out as 0, which keeps a negative one from turning into a
  // huge unsigned number.
  if (out_length) *out_length = length > 0 ? (u32)length : 0;
  return text;
}

void text_set_text_buffer(const Entity& e, const char* bytes, u32 length) {
  WorldData* data = nullptr;
  TextData* t = find(e, &data);
  render::Render* r = renderer();
  if (!t || !r) return;
  // A plain string ends the text's localization.
  t->loc.space = 0;
  t->loc.key = 0;
  t->loc.arg_count = 0;
  // Without this the next language change would resolve the text again and replace the plain
  // string.
  forget_localized(data->texts, e.id);
  render::text_set_text_buffer(r, t->render_text, bytes, (i32)length);
}

// --- localized texts --------------------------------------------------------------------

void text_resolve_loc(WorldData& data, TextData& text, u32 entity) {
  render::Render* r = renderer();
  if (!r) return;
  // Key 0 means no localized string: the text is emptied and leaves the list, so later language
  // changes pass it by.
  if (text.loc.key == 0) {
    render::text_set_text_buffer(r, text.render_text, "", 0);
    render::text_commit(r, text.render_text);
    forget_localized(data.texts, entity);
    return;
  }
  // The two arrays below have room for kTextMaxArgs entries, so a count outside that range must
  // not reach the loop. It is set to 0, and any placeholders then show as written.
  if (text.loc.arg_count < 0 || text.loc.arg_count > kTextMaxArgs) {
    report(__FILE__, __LINE__, "text.loc.arg_count <= 16", "a localized text has more than 16 arguments");
    text.loc.arg_count = 0;
  }
  int length = 0;
  const char* source = loc::get(text.loc.space, text.loc.key, &length);
  const char* args[kTextMaxArgs];
  u32 lengths[kTextMaxArgs];
  for (i32 i = 0; i < text.loc.arg_count; ++i) {
    u32 n = 0;
    // Arguments are ids that are looked up by name; one without a name shows loc::kMissing, so its
    // placeholder is still filled.
    const char* a = names::get(text.loc.args[i], &n);
    args[i] = a ? a : loc::kMissing;
    lengths[i] = a ? n : (u32)std::strlen(loc::kMissing);
  }
  vx::Array<char> out(vx::memory::default_scratch_allocator());
  // A key without a source string is treated as an empty source, which gives an empty text.
  const u64 total = text_substitute(source ? source : "", source && length > 0 ? (u32)length : 0, args, lengths,
                                    text.loc.arg_count, out, render::kTextMaxBytes);
  // A text longer than the limit was not built; the render text refuses it
  // by its length alone (without reading the bytes) and logs the limit.
  const i32 shown = total > render::kTextMaxBytes ? (i32)std::min<u64>(total, INT32_MAX) : (i32)out.size;
  // Capping at INT32_MAX keeps the length of an oversized text positive: 3,000,000,000 cast
  // straight to i32 would be -1,294,967,296.
  render::text_set_text_buffer(r, text.render_text, out.size ? out.data : "", shown);
  render::text_commit(r, text.render_text);
  remember_localized(data.texts, entity);
}

void text_set_loc_with_args(const Entity& e, ID32 space, ID32 key, const ID32* args, i32 count) {
  WorldData* data = nullptr;
  TextData* t = find(e, &data);
  if (!t) return;
  // The count is tested before the record is written, so a refused call leaves the earlier text
  // and its localization in place.
  if (count < 0 || count > kTextMaxArgs) {
    report(__FILE__, __LINE__, "text.loc.arg_count <= 16", "a localized text takes at most 16 arguments");
    return;
  }
  t->loc.space = space;
  t->loc.key = key;
  t->loc.arg_count = count;
  // The ids are copied into the record, because a later language change needs them after the
  // caller's array may be gone.
  for (i32 i = 0; i < count; ++i) t->loc.args[i] = args[i];
  text_resolve_loc(*data, *t, e.id);
}

// The null args are never read, since a count of 0 keeps the copy loop from running.
void text_set_loc(const Entity& e, ID32 space, ID32 key) { text_set_loc_with_args(e, space, key, nullptr, 0); }

}  // namespace vexa::world
