// Field access of live blocks: typed reads and writes, array operations,
// questions about fields, the three levels of modified flags, and change
// events queued per listener on the runtime's tick queue.

#include <climits>
#include <cstring>

#include "io/vexa.random.h"
#include "vexa.blocks.internal.h"
#include "vexa.runtime.tick.h"

namespace vexa::blocks {

using detail::make;
using detail::position_ptr;
using detail::position_view;
using detail::unmake;

namespace {

// A resolved field at one position.
struct FieldRef {
  // `data` and `f` point into the block's own storage and own nothing. `f` is an address inside
  // `data->fields`, so a FieldRef is meant for use within one call and not for keeping.
  BlockStructData* data = nullptr;
  BlockField* f = nullptr;
  BlockFieldType type{};
  // Index into both `f->field` and `f->modified`; 0 is the row of defaults and live instances
  // follow from 1.
  u32 position = 0;
  int field = 0;
};

// The log helpers are marked cold so that the compiler keeps their code away from the accessors'
// fast path. `function` is the public name of the call that failed, passed down so the message
// names what the caller used.
[[gnu::cold]] void log_bad_state(const char* function) {
  vexa::log::error("vexa / blocks / {} / the blocks module is not initialised\n", function);
}
[[gnu::cold]] void log_bad_block(const char* function, BlockStruct block) {
  vexa::log::error("vexa / blocks / {} / invalid block handle {:#x}"
                   " (check failed: parray::valid(*this, i))\n",
                   function, block);
}
[[gnu::cold]] void log_bad_instance(const char* function, BlockInstance instance) {
  vexa::log::error("vexa / blocks / {} / invalid instance handle {:#x}"
                   " (check failed: parray::valid(*this, i))\n",
                   function, instance);
}

// Turns a block handle into its record, or logs and returns null. The module state is tested first
// because the handle can only be checked against the table inside it. The record stays owned by
// the table.
inline BlockStructData* resolve_block(BlockStruct block, const char* function) {
  BlocksState* s = detail::g_state;
  if (!s) [[unlikely]] {
    log_bad_state(function);
    return nullptr;
  }
  if (!s->blocks.valid(block)) [[unlikely]] {
    log_bad_block(function, block);
    return nullptr;
  }
  // The lookup goes from the handle to its sparse slot, from there to the dense index, and then to
  // the item. The slot is meaningful only because valid() has just accepted the handle.
  return s->blocks._items.data[s->blocks._sparse_to_dense.data[parray<BlockStructData*>::index_of(block)]];
}

inline bool field_in_range(const BlockStructData* data, int field_index, const char* function) {
  // The cast folds both bounds into one comparison: -1 becomes 4294967295, which is at least as
  // large as any field count and so fails like an index past the end.
  if ((u32)field_index < data->field_id.size) [[likely]]
    return true;
  detail::check_failed(function, "field_index >= 0 && field_index < vx::array::size(root->field_id)");
  return false;
}

// Resolves block, field and the instance's position (0 for instance 0; a
// stale instance is refused rather than mapped to the defaults).
inline bool resolve_field(BlockStruct block, BlockInstance instance, int field, const char* function, FieldRef& out) {
  BlockStructData* data = resolve_block(block, function);
  if (!data || !field_in_range(data, field, function)) return false;
  u32 position = 0;
  if (instance != 0) {
    if (!data->instances.valid(instance)) [[unlikely]] {
      log_bad_instance(function, instance);
      return false;
    }
    // Instances are packed, so the position belonging to a handle is looked up on each call
    // instead of being taken from the handle itself.
    position = data->instances._sparse_to_dense.data[parray<InstanceData>::index_of(instance)];
  }
  BlockField& f = data->fields.data[(u32)field];
  // Values and flags are separate columns. Both are checked because set_value writes the value and
  // then its flag at the same position without testing again.
  if (position >= f.field->size || position >= f.modified->size) [[unlikely]] {
    detail::check_failed(function, "index >= 0 && index < a._capacity");
    return false;
  }
  // `out` is filled only at this point, so after a false return it still has its initial null
  // pointers.
  out.data = data;
  out.f = &f;
  out.type = data->field_type.data[(u32)field];
  out.position = position;
  out.field = field;
  return true;
}

// Address of the value at the resolved position: the position itself for a
// scalar field, element `index` of the view for an array field (null, logged,
// when the index is outside the array). `size` receives the value's size.
inline const u8* value_at(const FieldRef& r, int index, const char* function, u32& size) {
  // A scalar field ignores `index` entirely, which is why field_get can pass 0 for every kind of
  // field.
  if (!r.f->is_array) {
    size = r.f->field->_element_size;
    return position_ptr(*r.f, r.position);
  }
  // An array position stores a view and not a value, so both the element count and the element
  // size come from the view.
  FSView* view = position_view(*r.f, r.position);
  const int array_size = (int)FSView_count(view);
  const int array_index = index;
  if (!(array_index >= 0 && array_index < array_size)) [[unlikely]] {
    detail::check_failed(function, "array_index >= 0 && array_index < array_size");
    return nullptr;
  }
  size = (u32)view->element_size;
  return FSView_get(view, index, view->element_size);
}

// Queues the change event when the block has listeners.
inline void notify(const FieldRef& r, ID32 kind, BlockStruct block, BlockInstance instance, int index) {
  // emit would find the block again and then leave for lack of listeners; testing here spares
  // writes that lookup in the common quiet case.
  if (r.data->listeners.count() != 0) emit(kind, block, instance, r.field, index);
}

// The view of an array field at the instance; null when the field is not an
// array (quietly) or the arguments are wrong (logged).
FSView* resolve_view(BlockStruct block, BlockInstance instance, int field, const char* function, FieldRef& ref) {
  // `ref` is filled in even when null is returned for a field that is not an array; only a failed
  // resolve leaves it empty.
  if (!resolve_field(block, instance, field, function, ref)) return nullptr;
  if (!ref.f->is_array) return nullptr;
  return position_view(*ref.f, ref.position);
}

// Both types store a 4-byte block handle, but only `object` counts as a holder. A `ref` names a
// block without keeping it, so the hold, adopt and let_go calls below are made for `object` alone.
bool is_block_type(BlockFieldType type) { return type == BlockFieldType::object || type == BlockFieldType::ref; }

// Before the `object` value at `at` takes another block: the block it takes
// gains a holder and the one it held loses one.
void replace_held(const u8* at, const void* value) {
  // Null arrives here when FSView_get finds no element; there is then no old handle to read.
  if (!at) return;
  BlockStruct held = 0, next = 0;
  std::memcpy(&held, at, 4);
  std::memcpy(&next, value, 4);
  // Writing the same handle again changes no holder, so the count is not moved down and up for
  // nothing.
  if (held == next) return;
  // The new block is held before the old one is let go. If 5 is replaced by 7 and 7 was kept only
  // through 5, the other order could drop 7 before it has its new holder.
  detail::hold(next);
  detail::let_go(held);
}

}  // namespace

// ---------------------------------------------------------------------------
// Values

namespace {
// field_set's write into a resolved field.
[[gnu::always_inline]] inline bool set_value(const FieldRef& r, BlockStruct block, BlockInstance instance, int index,
                                             const void* value, int size) {
  // `value` is raw bytes, so the size is the one thing that can be checked against the field. It
  // must match exactly: a larger size would run into the neighbouring position, a smaller one
  // would leave part of the old value.
  const int value_size = size;
  const int field_size = (int)(r.f->is_array ? position_view(*r.f, r.position)->element_size : r.f->field->_element_size);
  VEXA_BLOCKS_CHECK(value_size == field_size, false);
  if (!r.f->is_array) {
    // Must come before the memcpy, while the old handle can still be read from the field.
    if (r.type == BlockFieldType::object) replace_held(position_ptr(*r.f, r.position), value);
    std::memcpy(position_ptr(*r.f, r.position), value, (size_t)size);
    (*r.f->modified).data[r.position] = 1;
    // Index -1 tells listeners that the event concerns the field as a whole and not an element.
    notify(r, kEventFieldSet, block, instance, -1);
    return true;
  }
  FSView* view = position_view(*r.f, r.position);
  const int array_size = (int)FSView_count(view);
  const int array_index = index;
  VEXA_BLOCKS_CHECK(array_index >= 0 && array_index < array_size, false);
  if (r.type == BlockFieldType::object) replace_held(FSView_get(view, index, view->element_size), value);
  // A refused write returns before notify, so listeners hear only of values that were stored.
  if (!FSView_set(view, index, value, (u64)size)) return false;
  notify(r, kEventFieldSet, block, instance, index);
  return true;
}
}  // namespace

// Writes one value given as raw bytes in the field's stored form. For a scalar field `index` has
// no effect; for an array it must name an existing element, because this call does not extend the
// array. A false return queues no event.
bool field_set(BlockStruct block, BlockInstance instance, int field, int index, const void* value, int size) {
  FieldRef r;
  if (!resolve_field(block, instance, field, "field_set", r)) return false;
  // Only an `object` value lets go of a block; the write of any other type
  // needs no operation around it.
  if (r.type != BlockFieldType::object) [[likely]]
    return set_value(r, block, instance, index, value, size);
  // The block the value lets go of goes once the whole write is done (it may
  // be the block written to).
  detail::Operation operation;
  return set_value(r, block, instance, index, value, size);
}

BlockFieldValue field_get_element(BlockStruct block, BlockInstance instance, int field, int index) {
  BlockFieldValue v;
  // The result starts as type 0 with zero bytes. If the field cannot be resolved it comes back
  // like that; if only the index is wrong, the type is already set and the bytes alone are zero.
  v.type = (BlockFieldType)0;
  std::memset(v.value, 0, sizeof v.value);
  FieldRef r;
  if (!resolve_field(block, instance, field, "field_get_element", r)) return v;
  v.type = r.type;
  u32 size = 0;
  const u8* p = value_at(r, index, "field_get_element", size);
  if (!p) return v;
  // For object and ref fields the stored handle is passed to hand_out before the caller receives
  // its copy.
  if (is_block_type(r.type)) {
    BlockStruct held;
    std::memcpy(&held, p, 4);
    detail::hand_out(held);
  }
  // Just the stored size is copied, so for a one-byte integer the remaining bytes of the value
  // stay zero from the memset above.
  std::memcpy(v.value, p, size);
  return v;
}

// Reads element 0. On an array without elements this logs the index check and returns the field's
// type with zero bytes.
BlockFieldValue field_get(BlockStruct block, BlockInstance instance, int field) {
  return field_get_element(block, instance, field, 0);
}

bool field_set_bool(BlockStruct block, BlockInstance instance, int field, int index, bool value) {
  // Widened to four bytes because booleans are stored that way; passing a one-byte bool would fail
  // the size check in set_value.
  const u32 v = value ? 1u : 0u;
  return field_set(block, instance, field, index, &v, 4);
}

// Typed getters: the value of a field of one of the accepted types, or zero
// (logged) for a field of any other type. They read the value in place.
namespace {
// Wraps the type so that the macro's condition can be written as `value.type == ...`. The same
// text is compiled as the test and printed in the log, so the message cannot drift from what was
// checked.
struct TypeOf {
  BlockFieldType type;
};
// The copy takes sizeof(T) bytes whatever size value_at reports. The `accept` condition is
// therefore what keeps it within the value: it may admit only types whose stored form is as large
// as T. No conversion takes place.
template <typename T, typename Accept>
inline T typed_get(BlockStruct block, BlockInstance instance, int field, int index, const char* function,
                   const char* expression, Accept accept) {
  T out{};
  FieldRef r;
  if (!resolve_field(block, instance, field, function, r)) return out;
  if (!accept(TypeOf{r.type})) [[unlikely]] {
    detail::check_failed(function, expression);
    return out;
  }
  u32 size = 0;
  const u8* p = value_at(r, index, function, size);
  if (p) std::memcpy(&out, p, sizeof(T));
  return out;
}
}  // namespace

// The checked path of the inline getters in the header; logs under the
// getter's public name.
#define VEXA_TYPED_GET(T, expression)                                                                     \
  typed_get<T>(block, instance, field, index, kGetterName, #expression,                                  \
               [](const TypeOf& value) { return expression; })

bool detail::field_get_bool_checked(BlockStruct block, BlockInstance instance, int field, int index) {
  // VEXA_TYPED_GET refers to kGetterName, block, instance, field and index by name, so each
  // wrapper has to declare the constant and keep these parameter names.
  constexpr const char* kGetterName = "field_get_bool";
  return VEXA_TYPED_GET(u32, value.type == BlockFieldType::boolean) != 0;
}
f64 detail::field_get_number_checked(BlockStruct block, BlockInstance instance, int field, int index) {
  constexpr const char* kGetterName = "field_get_number";
  // Both types are stored as f64. A float32 or integer field is refused, because its bytes read as
  // an f64 would give a meaningless number.
  return VEXA_TYPED_GET(f64, value.type == BlockFieldType::number || value.type == BlockFieldType::float64);
}
Vec2 detail::field_get_vec2_checked(BlockStruct block, BlockInstance instance, int field, int index) {
  constexpr const char* kGetterName = "field_get_vec2";
  return VEXA_TYPED_GET(Vec2, value.type == BlockFieldType::f32vec2 || value.type == BlockFieldType::float2);
}
Vec3 detail::field_get_vec3_checked(BlockStruct block, BlockInstance instance, int field, int index) {
  constexpr const char* kGetterName = "field_get_vec3";
  return VEXA_TYPED_GET(Vec3, value.type == BlockFieldType::f32vec3 || value.type == BlockFieldType::float3);
}
Vec4 detail::field_get_vec4_checked(BlockStruct block, BlockInstance instance, int field, int index) {
  constexpr const char* kGetterName = "field_get_vec4";
  // A color is stored as four floats, the same layout as the two vector types, and so can be read
  // as a Vec4.
  return VEXA_TYPED_GET(
      Vec4, value.type == BlockFieldType::f32vec4 || value.type == BlockFieldType::color || value.type == BlockFieldType::float4);
}
DVec3 detail::field_get_dvec3_checked(BlockStruct block, BlockInstance instance, int field, int index) {
  constexpr const char* kGetterName = "field_get_dvec3";
  return VEXA_TYPED_GET(DVec3, value.type == BlockFieldType::f64vec3);
}
ID32 detail::field_get_id32_checked(BlockStruct block, BlockInstance instance, int field, int index) {
  constexpr const char* kGetterName = "field_get_id32";
  // All four types keep a 32-bit id, which is what get_value stores for them, so one getter serves
  // them. The id is returned, not the text.
  return VEXA_TYPED_GET(ID32, value.type == BlockFieldType::ID32 || value.type == BlockFieldType::string ||
                                  value.type == BlockFieldType::option || value.type == BlockFieldType::asset);
}
BlockStruct detail::field_get_object_checked(BlockStruct block, BlockInstance instance, int field, int index) {
  constexpr const char* kGetterName = "field_get_object";
  // Returns the stored handle as it is; 0 means the field names no block.
  return VEXA_TYPED_GET(BlockStruct, value.type == BlockFieldType::object || value.type == BlockFieldType::ref);
}
u32 detail::field_get_link_checked(BlockStruct block, BlockInstance instance, int field, int index) {
  constexpr const char* kGetterName = "field_get_link";
  return VEXA_TYPED_GET(u32, value.type == BlockFieldType::link);
}

#undef VEXA_TYPED_GET

// ---------------------------------------------------------------------------
// Questions about fields

int field_count(BlockStruct block) {
  BlockStructData* data = resolve_block(block, "field_count");
  // A bad handle gives 0, the same as a block without fields, so a loop over the fields does
  // nothing in either case.
  return data ? (int)vx::array::size(data->field_id) : 0;
}

// Supplies a whole function body, including its return statements, and expects the parameters
// `block` and `field`. Field properties are kept as parallel columns in the block's record, so one
// index reads any of them, and `fallback` is returned when the block or the index is refused.
#define VEXA_FIELD_COLUMN(function, column, fallback)                         \
  BlockStructData* data = resolve_block(block, function);                     \
  if (!data || !field_in_range(data, field, function)) return fallback;       \
  return data->column[(u32)field];

ID32 field_name(BlockStruct block, int field) { VEXA_FIELD_COLUMN("field_name", field_id, 0u) }
BlockFieldType field_type(BlockStruct block, int field) {
  VEXA_FIELD_COLUMN("field_type", field_type, (BlockFieldType)0)
}
ID32 field_get_group(BlockStruct block, int field) { VEXA_FIELD_COLUMN("field_get_group", field_group, 0u) }
ID32 field_get_tag(BlockStruct block, int field) { VEXA_FIELD_COLUMN("field_get_tag", field_tag, 0u) }
ID32 field_get_display(BlockStruct block, int field) { VEXA_FIELD_COLUMN("field_get_display", field_display, 0u) }
bool field_is_array(BlockStruct block, int field) {
  // Written out by hand because the array flag sits inside the BlockField entry and has no column
  // of its own for the macro to read.
  BlockStructData* data = resolve_block(block, "field_is_array");
  if (!data || !field_in_range(data, field, "field_is_array")) return false;
  return data->fields[(u32)field].is_array;
}

#undef VEXA_FIELD_COLUMN

int field_index(BlockStruct block, ID32 id) {
  BlockStructData* data = resolve_block(block, "field_index");
  if (!data) return -1;
  // A linear search in which the first match wins. The result is the index the other field calls
  // take, and the -1 for "not found" is refused by their range check.
  for (u32 i = 0; i < vx::array::size(data->field_id); ++i)
    if (data->field_id[i] == id) return (int)i;
  return -1;
}

void field_get_options(BlockStruct block, int field, vx::Array<ID32>& out) {
  BlockStructData* data = resolve_block(block, "field_get_options");
  if (!data || !field_in_range(data, field, "field_get_options")) return;
  // For a field of another type `out` is left as it was. Names are appended, so a caller reusing
  // an array must empty it first.
  if (data->field_type[(u32)field] != BlockFieldType::option) return;
  // The options belong to the type named by the field's key and not to the block, so they are
  // looked up there, and a key that leads to a type of another kind adds nothing.
  const BlockTypeData* lt = find_local_type(data->field_type_key[(u32)field]);
  if (!lt || lt->kind != kKindOptions) return;
  vx::array::append(out, lt->options);
}

bool field_get_hidden(BlockStruct block, BlockInstance instance, int field) {
  BlockStructData* data = resolve_block(block, "field_get_hidden");
  if (!data || !field_in_range(data, field, "field_get_hidden")) return false;
  const FieldIf cond = data->field_if[(u32)field];
  // A condition names the deciding field by its id, and id 0 means there is no condition, so the
  // field is always shown.
  if (cond.field == 0) return false;
  int target = -1;
  for (u32 i = 0; i < vx::array::size(data->field_id); ++i)
    if (data->field_id[i] == cond.field) {
      target = (int)i;
      break;
    }
  // If the block has no field with that id, the condition cannot be judged and the field counts as
  // shown.
  if (target < 0) return false;
  // The deciding field is read at the same instance, so one field can be hidden in one instance
  // and shown in another.
  const BlockFieldValue v = field_get_element(block, instance, target, 0);
  u32 id = 0;
  // Compares the first four bytes of the value, which hold the whole of an id or a boolean. With a
  // condition value of 12, a field holding 12 returns false and the dependent field is shown; one
  // holding 9 returns true and it is hidden.
  std::memcpy(&id, v.value, 4);
  return id != cond.value;
}

// ---------------------------------------------------------------------------
// Arrays

int field_array_count(BlockStruct block, BlockInstance instance, int field) {
  FieldRef r;
  FSView* view = resolve_view(block, instance, field, "field_array_count", r);
  // -1 means not an array or wrong arguments, which keeps it distinct from 0 for an array that is
  // merely empty.
  return view ? (int)FSView_count(view) : -1;
}

int field_array_capacity(BlockStruct block, BlockInstance instance, int field) {
  FieldRef r;
  FSView* view = resolve_view(block, instance, field, "field_array_capacity", r);
  return view ? (int)view->capacity : -1;
}

static ElementId random_element_id() {
  static const char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  ElementId id;
  // Six digits out of 62 give 56,800,235,584 possible ids. The new id is not compared with those
  // already in the view; telling elements apart rests on that range.
  for (int i = 0; i < 6; ++i) id.id[i] = kDigits[vexa::random::next_u64() % 62];
  // The seventh byte ends the text, so the id can be used as a C string.
  id.id[6] = 0;
  return id;
}

// Appends one element with the type's default value. For object and ref fields it also makes the
// block the element names, so the new element can be edited at once.
void field_array_add(BlockStruct block, BlockInstance instance, int field) {
  FieldRef r;
  FSView* view = resolve_view(block, instance, field, "field_array_add", r);
  if (!view) return;
  BlockFieldValue value = default_for_type(r.type);
  BlockStruct made = 0;
  if (is_block_type(r.type)) {
    BlockStructData* nested = instantiate_type_key(r.data->field_type_key[(u32)field]);
    if (nested) {
      // The nested block gets an instance right away. Without one it would have only its defaults,
      // and enter_nested would pass over it when modified flags are read or set.
      add_instance(nested, 0);
      made = nested->handle;
      std::memcpy(value.value, &made, 4);
    }
  }
  // The count before the add is the index of the new element, needed below for its id, its flag
  // and the event.
  const int p = (int)FSView_count(view);
  if (!FSView_add(view, value.value, view->element_size)) {
    // The block made for the element is held by nothing.
    if (made) destroy(made);
    return;
  }
  // From here on the array is the holder of the block. A ref element skips this, since it only
  // names the block.
  if (r.type == BlockFieldType::object) detail::adopt(made);
  FSView_set_element_id(view, p, random_element_id());
  FSView_set_modified(view, p, 1);
  emit(kEventArrayAdd, block, instance, field, p);
}

void field_array_remove(BlockStruct block, BlockInstance instance, int field, int index) {
  // Declared first so that it is destroyed last: a block let go below goes only when the function
  // is done with the view, even if it is the block that owns this array.
  detail::Operation operation;
  FieldRef r;
  FSView* view = resolve_view(block, instance, field, "field_array_remove", r);
  if (!view) return;
  const int array_size = (int)FSView_count(view);
  const int array_index = index;
  VEXA_BLOCKS_CHECK(array_index >= 0 && array_index < array_size);
  // The handle is copied out before the removal, since afterwards the index no longer refers to
  // this element. It is let go only once the removal has succeeded, so a refused removal changes
  // no holder. For other types it stays 0.
  BlockStruct held = 0;
  if (r.type == BlockFieldType::object)
    if (const u8* at = FSView_get(view, index, view->element_size)) std::memcpy(&held, at, 4);
  if (!FSView_remove(view, index, view->element_size)) return;
  detail::let_go(held);
  // The index is the place the element had; by the time listeners run, another element may be
  // there.
  emit(kEventArrayRemove, block, instance, field, index);
}

void field_array_clear(BlockStruct block, BlockInstance instance, int field) {
  detail::Operation operation;
  FieldRef r;
  FSView* view = resolve_view(block, instance, field, "field_array_clear", r);
  if (!view) return;
  // The handles are read from the view, so the held blocks have to be let go before FSView_clear
  // forgets the elements.
  detail::let_go_position(r.data, (u32)field, r.position);
  FSView_clear(view);
  emit(kEventArrayClear, block, instance, field, -1);
}

void field_array_resize(BlockStruct block, BlockInstance instance, int field, int count) {
  detail::Operation operation;
  FieldRef r;
  if (!resolve_field(block, instance, field, "field_array_resize", r)) return;
  if (r.f->is_array) {
    // Both bounds are tested before any element is touched, so a refused count leaves the array
    // whole.
    VEXA_BLOCKS_CHECK(count >= 0);
    VEXA_BLOCKS_CHECK((u32)count <= kMaxArrayElements);
    const int c = (int)FSView_count(position_view(*r.f, r.position));
    // Removal runs from the end, so the indices still to be removed do not shift. Going from 5 to
    // 3 removes 4 and then 3; going from 2 to 4 skips this loop and adds 2 and 3 in the next. Each
    // step queues its own add or remove event, and the resize event follows them.
    for (int i = c - 1; i >= count; --i) field_array_remove(block, instance, field, i);
    for (int i = c; i < count; ++i) field_array_add(block, instance, field);
  }
  emit(kEventArrayResize, block, instance, field, -1);
}

void field_array_swap(BlockStruct block, BlockInstance instance, int field, int from, int to) {
  FieldRef r;
  FSView* view = resolve_view(block, instance, field, "field_array_swap", r);
  if (!view) return;
  const int array_size = (int)FSView_count(view);
  const int array_index_from = from, array_index_to = to;
  VEXA_BLOCKS_CHECK(array_index_from >= 0 && array_index_from < array_size);
  VEXA_BLOCKS_CHECK(array_index_to >= 0 && array_index_to < array_size);
  if (!FSView_swap(view, from, to, view->element_size)) return;
  // An event carries a single index, so a swap is reported twice, once for each position. The
  // handles only change places, so no holder is gained or lost.
  emit(kEventArraySwap, block, instance, field, to);
  emit(kEventArraySwap, block, instance, field, from);
}

ElementId field_array_get_element_id(BlockStruct block, BlockInstance instance, int field, int index) {
  FieldRef r;
  FSView* view = resolve_view(block, instance, field, "field_array_get_element_id", r);
  if (!view) return ElementId{};
  return FSView_get_element_id(view, index);
}

void field_array_set_element_id(BlockStruct block, BlockInstance instance, int field, int index, const ElementId& id) {
  FieldRef r;
  FSView* view = resolve_view(block, instance, field, "field_array_set_element_id", r);
  if (!view) return;
  // A changed id marks the element as modified, but only if the view accepted it. No event is
  // queued, unlike for a change of value.
  if (FSView_set_element_id(view, index, id)) FSView_set_modified(view, index, 1);
}

int field_array_index_of_element_id(BlockStruct block, BlockInstance instance, int field, const ElementId& id) {
  FieldRef r;
  FSView* view = resolve_view(block, instance, field, "field_array_index_of_element_id", r);
  // An id that starts with the terminator is empty and is never searched for; otherwise it could
  // match an element that has no id yet.
  if (!view || id.id[0] == 0) return -1;
  const u32 n = vx::array::size(*view->element_id);
  for (u32 i = 0; i < n; ++i)
    if (std::memcmp((*view->element_id)[i].id, id.id, 6) == 0) return (int)i;
  return -1;
}

int field_array_get_element_order(BlockStruct block, BlockInstance instance, int field, int index) {
  FieldRef r;
  FSView* view = resolve_view(block, instance, field, "field_array_get_element_order", r);
  if (!view) return -1;
  return FSView_get_element_order(view, index);
}

void field_array_set_element_order(BlockStruct block, BlockInstance instance, int field, int index, int order) {
  FieldRef r;
  FSView* view = resolve_view(block, instance, field, "field_array_set_element_order", r);
  if (!view) return;
  // Follows the same rule as the id: mark the element on success and queue no event. The element
  // itself does not move; the order is a number stored beside it.
  if (FSView_set_element_order(view, index, order)) FSView_set_modified(view, index, 1);
}

OrderRange field_array_get_element_order_range(BlockStruct block, BlockInstance instance, int field) {
  FieldRef r;
  FSView* view = resolve_view(block, instance, field, "field_array_get_element_order_range", r);
  if (!view) return {-1, -1};
  // Starts reversed so that the first element sets both ends: orders 4, 1 and 7 give {1, 7}. An
  // array without elements returns this reversed pair, so min > max means empty, while {-1, -1}
  // means there was no array to look at.
  OrderRange range{INT_MAX, INT_MIN};
  for (u32 i = 0; i < vx::array::size(*view->element_order); ++i) {
    const int o = (*view->element_order)[i];
    if (o < range.min) range.min = o;
    if (o > range.max) range.max = o;
  }
  return range;
}

void field_array_set_cleared(BlockStruct block, BlockInstance instance, int field, bool cleared) {
  FieldRef r;
  FSView* view = resolve_view(block, instance, field, "field_array_set_cleared", r);
  // Sets a mark on the view and nothing more: the elements stay, and no event is queued.
  // field_array_clear is the call that empties the array.
  if (view) view->cleared = cleared ? 1 : 0;
}

void field_array_add_removed_id(BlockStruct block, BlockInstance instance, int field, const ElementId& id) {
  FieldRef r;
  FSView* view = resolve_view(block, instance, field, "field_array_add_removed_id", r);
  if (!view) return;
  // Starting from a zeroed id and copying six characters guarantees the terminator, whatever the
  // caller's seventh byte holds. The id is only recorded in the list; no element is removed, and
  // an id added twice appears twice.
  ElementId copy{};
  std::memcpy(copy.id, id.id, 6);
  vx::array::push_back(*view->removed, copy);
}

// ---------------------------------------------------------------------------
// Modified flags. Object and ref values name other blocks; the walk into them
// remembers the blocks it has entered so that a cycle of references ends.

namespace {

using Visited = vx::Array<BlockStruct>;

bool visit(Visited& visited, BlockStruct block) {
  // Blocks are never taken off the list, so besides ending cycles this makes a block that is
  // reachable along two paths count once per walk.
  for (u32 i = 0; i < visited.size; ++i)
    if (visited[i] == block) return false;
  vx::array::push_back(visited, block);
  return true;
}

// The record of a nested block that the walk may enter, with the position of
// its first instance; null when there is none or it was entered already.
BlockStructData* enter_nested(BlockStruct nested, Visited& visited) {
  BlocksState* s = state();
  if (!nested || !s || !s->blocks.valid(nested)) return nullptr;
  BlockStructData* data = s->blocks.get(nested);
  // The instance table includes the defaults at position 0, so a size of 2 is the first at which
  // position 1 exists. The walk reads position 1 and must not enter a smaller block.
  if (data->instances.size() < 2) return nullptr;
  // Comes last, so that a block enters the list only if the walk really goes into it.
  if (!visit(visited, nested)) return nullptr;
  return data;
}

// Declared ahead because the two functions call each other: a field leads into a nested block,
// whose fields may lead into further ones.
void set_modified_at(BlockStructData* data, u32 field, u32 position, u8 v, Visited& visited);

void set_modified_nested(BlockStruct nested, u8 v, Visited& visited) {
  BlockStructData* data = enter_nested(nested, visited);
  if (!data) return;
  for (u32 j = 0; j < vx::array::size(data->fields); ++j) set_modified_at(data, j, 1, v, visited);
}

// Where the flag lands depends on the field. A plain scalar has one per position, a plain array
// has `changed` plus one per element, and for object and ref fields the value is passed on to
// every field of the nested block. get_modified_at reads the same places, so the two must be
// changed together.
void set_modified_at(BlockStructData* data, u32 field, u32 position, u8 v, Visited& visited) {
  BlockField& f = data->fields[field];
  if (position >= f.field->size || position >= f.modified->size) return;
  const BlockFieldType type = data->field_type[field];
  if (!is_block_type(type)) {
    if (!f.is_array) {
      (*f.modified)[position] = v;
      return;
    }
    FSView* view = position_view(f, position);
    view->changed = v;
    for (u32 i = 0; i < vx::array::size(*view->modified); ++i) (*view->modified)[i] = v;
    return;
  }
  if (!f.is_array) {
    BlockStruct nested = 0;
    std::memcpy(&nested, position_ptr(f, position), 4);
    set_modified_nested(nested, v, visited);
    return;
  }
  FSView* view = position_view(f, position);
  const u32 n = (u32)FSView_count(view);
  for (u32 i = 0; i < n; ++i) {
    // Set to 0 for each element, so that a failed lookup is passed on as "no block", which
    // enter_nested turns away, and not as the previous element's handle.
    BlockStruct nested = 0;
    // Re-take the view each time: nothing below changes this record, but stay safe.
    const u8* p = FSView_get(position_view(data->fields[field], position), (int)i, 4);
    if (p) std::memcpy(&nested, p, 4);
    set_modified_nested(nested, v, visited);
  }
  position_view(data->fields[field], position)->changed = v;
}

int get_modified_at(BlockStructData* data, u32 field, u32 position, Visited& visited);

bool nested_modified(BlockStruct nested, Visited& visited) {
  BlockStructData* data = enter_nested(nested, visited);
  if (!data) return false;
  for (u32 j = 0; j < vx::array::size(data->fields); ++j)
    if (get_modified_at(data, j, 1, visited) != 0) return true;
  return false;
}

// Returns 0 for unchanged, 1 when the field's own flag is set, and 2 when the change lies deeper,
// in an element or a nested block. In an array, `changed` is tested first, so 1 wins when both
// apply.
int get_modified_at(BlockStructData* data, u32 field, u32 position, Visited& visited) {
  BlockField& f = data->fields[field];
  if (position >= f.field->size || position >= f.modified->size) return 0;
  const BlockFieldType type = data->field_type[field];
  if (!f.is_array) {
    if (!is_block_type(type)) return (*f.modified)[position] ? 1 : 0;
    BlockStruct nested = 0;
    std::memcpy(&nested, position_ptr(f, position), 4);
    return nested_modified(nested, visited) ? 2 : 0;
  }
  FSView* view = position_view(f, position);
  if (view->changed) return 1;
  const u32 n = (u32)FSView_count(view);
  if (!is_block_type(type)) {
    for (u32 i = 0; i < n; ++i)
      if ((*view->modified)[i]) return 2;
    return 0;
  }
  for (u32 i = 0; i < n; ++i) {
    BlockStruct nested = 0;
    const u8* p = FSView_get(view, (int)i, 4);
    if (p) std::memcpy(&nested, p, 4);
    if (nested_modified(nested, visited)) return 2;
  }
  return 0;
}

}  // namespace

void field_set_modified(BlockStruct block, BlockInstance instance, int field, u8 value) {
  FieldRef r;
  if (!resolve_field(block, instance, field, "field_set_modified", r)) return;
  vx::TempAllocator<256> temp;
  Visited visited(temp);
  // The starting block is entered by hand, because only nested blocks pass through enter_nested. A
  // reference that leads back to it then ends the walk there.
  visit(visited, block);
  set_modified_at(r.data, (u32)field, r.position, value, visited);
}

int field_get_modified(BlockStruct block, BlockInstance instance, int field) {
  FieldRef r;
  if (!resolve_field(block, instance, field, "field_get_modified", r)) return 0;
  vx::TempAllocator<256> temp;
  Visited visited(temp);
  visit(visited, block);
  return get_modified_at(r.data, (u32)field, r.position, visited);
}

void field_set_element_modified(BlockStruct block, BlockInstance instance, int field, int index, u8 value) {
  FieldRef r;
  FSView* view = resolve_view(block, instance, field, "field_set_element_modified", r);
  // For object and ref arrays the call does nothing: what counts as modified there is found in the
  // nested blocks' own fields.
  if (!view || is_block_type(r.type)) return;
  FSView_set_modified(view, index, value);
}

int field_get_element_modified(BlockStruct block, BlockInstance instance, int field, int index) {
  FieldRef r;
  FSView* view = resolve_view(block, instance, field, "field_get_element_modified", r);
  if (!view) return 0;
  const int flag = FSView_get_modified(view, index);
  // The element's own flag comes first and gives 1. Only without it is the nested block searched,
  // which can give 2, the same scale field_get_modified uses.
  if (flag) return 1;
  if (!is_block_type(r.type) || index < 0 || index >= (int)FSView_count(view)) return 0;
  BlockStruct nested = 0;
  const u8* p = FSView_get(view, index, 4);
  if (p) std::memcpy(&nested, p, 4);
  vx::TempAllocator<256> temp;
  Visited visited(temp);
  visit(visited, block);
  return nested_modified(nested, visited) ? 2 : 0;
}

// ---------------------------------------------------------------------------
// Change events

void emit(ID32 kind, BlockStruct block, BlockInstance instance, int field, int index) {
  // Takes handles and not a FieldRef, and checks them again, so callers may use it after work that
  // could have moved or removed the record.
  BlockStructData* data = resolve_block(block, "emit");
  if (!data) return;
  if (instance != 0 && !data->instances.valid(instance)) {
    vexa::log::error("vexa / blocks / emit / invalid instance handle {:#x}"
                     " (check failed: parray::valid(*this, i))\n",
                     instance);
    return;
  }
  if (data->listeners.count() == 0) return;
  const InstanceData record = data->instances.get(instance);
  // Read now and captured by value, so the listener learns what the instance was when the change
  // happened, even if it is gone by the time of delivery.
  const bool transient = record.transient != 0;
  // Slot 0 of the table is not a listener, so the loop starts at 1. Each listener present now gets
  // its own queued delivery; one added later does not hear of this event.
  for (u32 d = 1; d < data->listeners.size(); ++d) {
    if (!data->listeners._items[d]) continue;
    const u32 listener = data->listeners._handles[d];
    // The delivery names the listener by its handle and finds it again when
    // it runs, so a listener removed in between is skipped.
    const u32 epoch = detail::g_state->epoch;
    vexa::runtime::tick_queue([kind, block, instance, field, index, transient, listener, epoch]() {
      BlocksState* s = state();
      // Nothing captured is a pointer, so everything is looked up afresh, and in this order: the
      // state, its epoch, the block, and only then the listener table inside the block.
      if (!s || s->epoch != epoch || !s->blocks.valid(block)) return;
      BlockStructData* target = s->blocks.get(block);
      if (!target->listeners.valid(listener)) return;
      BlockListener* l = target->listeners.get(listener);
      if (!l || !l->fn) return;
      // A copy: the listener may unlisten itself while it runs.
      BlockListenerFn fn = l->fn;
      // The arguments describe the moment of the change, while the block is read as it is now. A
      // listener that fetches the value may see the result of later writes too.
      fn(kind, block, instance, field, index, transient);
    });
  }
}

u32 listen(BlockStruct block, BlockListenerFn listener) {
  BlockStructData* data = resolve_block(block, "listen");
  if (!data) return 0;
  // The record is allocated here and belongs to the block's listener table until unlisten frees
  // it, which must be done with this same allocator.
  BlockListener* l = make<BlockListener>(vx::memory::default_allocator(), "listen");
  l->fn = std::move(listener);
  // The returned handle is the only way to unlisten, and 0 is kept for failure.
  const u32 handle = data->listeners.add(l);
  vexa::log::debug("vexa / blocks / listen / block: {}, handle: {}, count: {}\n", block, handle,
                   data->listeners.count());
  return handle;
}

bool unlisten(BlockStruct block, u32 handle) {
  BlockStructData* data = resolve_block(block, "unlisten");
  if (!data) return false;
  // Handle 0 is refused before the table is asked, so the result of a failed listen can be passed
  // in without harm.
  const bool live = handle != 0 && data->listeners.valid(handle);
  vexa::log::debug("vexa / blocks / unlisten / block: {}, handle: {}, valid? {}\n", block, handle, live);
  if (!live) return false;
  // The record is freed while the handle still finds it; remove() then retires the handle.
  // Deliveries already queued test the handle first and so skip this listener.
  unmake(vx::memory::default_allocator(), data->listeners.get(handle));
  const bool ok = data->listeners.remove(handle);
  vexa::log::debug("vexa / blocks / unlisten / block: {}, handle: {}, count: {}, ok? {}\n", block, handle,
                   data->listeners.count(), ok);
  return ok;
}

}  // namespace vexa::blocks
