// Copies of block data: clones, instance and field snapshots, applying a
// snapshot back, appending one block's instances to another.
//
// Copies are deep. A value naming another block (`object`, `ref`) gets a clone
// of that block, made with the same allocator, and array views get storage of
// their own. A value naming a block that is not alive copies as 0, and so does
// one naming a block that is already being cloned further up the same copy, so
// a cycle of references ends instead of recursing without bound.

#include <cstring>

#include "vexa.blocks.internal.h"
#include "vexa.names.h"

namespace vexa::blocks {

using detail::make;
using detail::position_ptr;
using detail::position_view;

namespace {

// Values of both types are a 4-byte block handle, so copying their bytes would leave the copy
// sharing the source's block. The copy routines below use this test to decide when to clone.
bool is_block_type(BlockFieldType t) { return t == BlockFieldType::object || t == BlockFieldType::ref; }

// Blocks being cloned, outermost first.
using ClonePath = vx::Array<BlockStruct>;

// Declared ahead because the copy is mutually recursive: clone_with copies each value with
// copy_value, which goes through clone_handle for block values, which calls clone_with for the
// block named.
BlockStructData* clone_with(vx::Allocator& allocator, const BlockStructData* source, ClonePath& path);

// Returns the handle of a new clone, or 0 when there is nothing to clone or the clone fails.
// `path` holds only the blocks on the way down to this value, not all blocks met so far: if A
// holds B and B holds A, cloning A gives A' holding B' with 0 inside, but a block named by two
// sibling values is cloned twice.
BlockStruct clone_handle(vx::Allocator& allocator, BlockStruct handle, ClonePath& path) {
  BlocksState* s = state();
  if (!handle || !s || !s->blocks.valid(handle)) return 0;
  for (u32 i = 0; i < path.size; ++i)
    if (path[i] == handle) {
      vexa::log::error("vexa / blocks / clone / block {:#x} refers back to itself; the copy holds 0\n", handle);
      return 0;
    }
  // Bounds the recursion for long chains without a cycle. The block about to be cloned is not on
  // the path yet, so at most kMaxNestedDepth blocks are ever being cloned at once.
  if (path.size >= (u32)kMaxNestedDepth) {
    vexa::log::error("vexa / blocks / clone / blocks nest deeper than {}; the copy holds 0\n", kMaxNestedDepth);
    return 0;
  }
  BlockStructData* copy = clone_with(allocator, s->blocks.get(handle), path);
  // A failed clone becomes 0, so one bad nested block costs its own value and not the copy around
  // it.
  return copy ? copy->handle : 0;
}

// Initializes `destination` without freeing anything, so a view that still has storage must be
// freed by the caller first, as apply_snapshot does. Elements keep their index, id, order and
// modified flag; only the handles differ, each naming a clone.
void copy_objects(vx::Allocator& allocator, const FSView* source, FSView* destination, ClonePath& path) {
  FSView_init(destination, source->capacity, 4);
  const u32 n = (u32)FSView_count(source);
  for (u32 i = 0; i < n; ++i) {
    BlockStruct held = 0;
    // `held` stays 0 when the view gives no element, and clone_handle turns 0 into 0, so the
    // element is still added and the later indices stay in step.
    if (const u8* v = FSView_get(const_cast<FSView*>(source), (int)i, 4)) std::memcpy(&held, v, 4);
    const BlockStruct copy = clone_handle(allocator, held, path);
    // Stopping at the first failed add keeps index i the same element on both sides. Going on
    // would write the order and modified flag of an element that was not added.
    if (!FSView_add_with_id(destination, &copy, 4, (*source->element_id)[i])) break;
    (*destination->element_order)[i] = (*source->element_order)[i];
    (*destination->modified)[i] = (*source->modified)[i] ? 1 : 0;
  }
  // Set after the adds, so the source's flag is what remains whatever the adds did to it.
  destination->changed = source->changed ? 1 : 0;
}

// The value copy from one position to another (of a freshly sized column:
// the destination holds no storage of its own yet).
void copy_value(vx::Allocator& allocator, BlockFieldType type, bool is_array, const BlockField& from,
                u32 from_position, BlockField& to, u32 to_position, ClonePath& path) {
  // The byte count is the stride of `from`, so both columns must have the same stride. new_field
  // takes it over from the source column; apply_snapshot and append compare the strides before
  // they get here.
  if (!is_array && !is_block_type(type)) {
    std::memcpy(position_ptr(to, to_position), position_ptr(from, from_position), from.field->_element_size);
    return;
  }
  if (!is_array) {
    BlockStruct held = 0;
    std::memcpy(&held, position_ptr(from, from_position), 4);
    const BlockStruct copy = clone_handle(allocator, held, path);
    // Cloning adds blocks, never positions to this column: the address holds.
    std::memcpy(position_ptr(to, to_position), &copy, 4);
    return;
  }
  const FSView* source = position_view(from, from_position);
  FSView* destination = position_view(to, to_position);
  if (is_block_type(type))
    copy_objects(allocator, source, destination, path);
  else
    FSView_copy(source, destination, source->element_size);
}

// A new live block record with the source's type pair, added to `blocks`.
BlockStructData* new_record(vx::Allocator& allocator, const BlockStructData* source, const char* tag) {
  BlocksState* s = state();
  // Checked before anything is allocated, so a full pool leaves nothing to undo.
  if (!detail::pool_has_room(s->blocks)) {
    vexa::log::error("vexa / blocks / {} / no room for another live block\n", tag);
    return nullptr;
  }
  BlockStructData* data = make<BlockStructData>(allocator, tag, allocator);
  detail::add_live_block(s, data);
  data->type = source->type;
  return data;
}

// Takes over the per-field descriptions in the source's order, so index j means the same field in
// both blocks. `field_if` and `fields` are not copied here: the callers push one entry of each per
// field, and the block is consistent only once they have done so.
void copy_columns(BlockStructData* data, const BlockStructData* source) {
  vx::array::copy(data->field_id, source->field_id);
  vx::array::copy(data->field_type, source->field_type);
  vx::array::copy(data->field_group, source->field_group);
  vx::array::copy(data->field_tag, source->field_tag);
  vx::array::copy(data->field_display, source->field_display);
  vx::array::copy(data->field_type_key, source->field_type_key);
}

// Builds a column with the layout of `like` but none of its values. The tag names the calling
// operation for the allocations.
BlockField new_field(vx::Allocator& allocator, const BlockField& like, u32 positions, const char* tag) {
  BlockField f;
  f.is_array = like.is_array;
  f.scalar_type = like.scalar_type;
  f.field = make<vx::FSArray>(allocator, tag, allocator, like.field->_element_size);
  vx::fsarray::resize(*f.field, positions);
  // Zeroed so that no position holds stray bytes before copy_value fills it. The count is widened
  // before the multiplication, so the byte size of a large column is not cut to 32 bits; 3
  // positions of 12 bytes clear 36.
  std::memset(f.field->data, 0, (size_t)positions * like.field->_element_size);
  f.modified = make<vx::Array<u8>>(allocator, tag, allocator);
  vx::array::resize(*f.modified, positions);
  std::memset(f.modified->data, 0, positions);
  f.refresh();
  return f;
}

// The clones a copy made for the `object` values of positions [first, end)
// are made for those values, which hold them.
void adopt_copies(BlockStructData* data, u32 first, u32 end) {
  for (u32 j = 0; j < vx::array::size(data->fields); ++j) {
    // Clones made for `ref` values are passed over: they are live blocks as well, but the value
    // naming them does not count as what they were made for.
    if (data->field_type[j] != BlockFieldType::object) continue;
    for (u32 p = first; p < end; ++p) detail::adopt_position(data, j, p);
  }
}

// Whether every column of the block holds a position per instance.
bool columns_sized(const BlockStructData* data) {
  // The size counts position 0, which belongs to no instance: a block with 3 live instances needs
  // 4 positions in every column. The copy loops index columns by instance position without further
  // checks and rely on this.
  const u32 positions = data->instances.size();
  for (u32 j = 0; j < vx::array::size(data->fields); ++j)
    if (data->fields[j].field->size != positions || data->fields[j].modified->size != positions) return false;
  return true;
}

// Clones the whole block, position 0 included. Each exit leaves `path` as it was on entry, which
// the cycle test in clone_handle depends on when siblings are cloned next.
BlockStructData* clone_with(vx::Allocator& allocator, const BlockStructData* source, ClonePath& path) {
  if (!columns_sized(source)) {
    vexa::log::error("vexa / blocks / clone_block / block {:#x} has columns not sized for its instances\n",
                     source->handle);
    return nullptr;
  }
  // Pushed before any value is copied, so a value inside that names this block is recognized and
  // copies as 0.
  vx::array::push_back(path, source->handle);
  BlockStructData* data = new_record(allocator, source, "clone_block");
  if (!data) {
    path.size -= 1;
    return nullptr;
  }
  copy_columns(data, source);
  const u32 positions = source->instances.size();
  for (u32 j = 0; j < vx::array::size(source->fields); ++j) {
    vx::array::push_back(data->field_if, source->field_if[j]);
    const BlockField& from = source->fields[j];
    // The column is pushed at its full size first and then filled in place through
    // data->fields[j], so nothing moves it while nested clones are made.
    vx::array::push_back(data->fields, new_field(allocator, from, positions, "clone_block"));
    for (u32 p = 0; p < positions; ++p) {
      (*data->fields[j].modified)[p] = (*from.modified)[p];
      copy_value(allocator, source->field_type[j], from.is_array, from, p, data->fields[j], p, path);
    }
  }
  // Records are added in the source's dense order, starting at 1, so instance d lands on the
  // position its values were copied to. Only the record is added, which is why the columns had to
  // be sized beforehand. The clone's instances keep their `handle` numbers.
  for (u32 d = 1; d < positions; ++d) add_instance_no_resize(data, source->instances._items[d].handle);
  // Starts at position 0, since its `object` values were cloned like the others.
  adopt_copies(data, 0, positions);
  path.size -= 1;
  return data;
}

// Resolves a block and the position of a live instance in it (at least 1).
BlockStructData* resolve_instance(BlockStruct block, BlockInstance instance, const char* function, u32& position) {
  BlockStructData* data = get_data(block);
  if (!data) return nullptr;
  // 0 is never a live instance, so it is turned away before the pool is asked.
  if (instance == 0 || !data->instances.valid(instance)) {
    vexa::log::error("vexa / blocks / {} / instance {:#x} is not alive in block {:#x}\n", function, instance, block);
    return nullptr;
  }
  position = data->instances.dense_index(instance);
  return data;
}

}  // namespace

// Starts with an empty path, as the block holding the view is not known here. If a view in A names
// A, the element gets a clone of A, and only the reference inside that clone becomes 0. The clones
// are not adopted either; that needs a column and a position, which only the caller has.
void FSView_copy_objects(vx::Allocator& allocator, const FSView* source, FSView* destination) {
  vx::TempAllocator<256> temp;
  ClonePath path(temp);
  copy_objects(allocator, source, destination, path);
}

BlockStructData* clone_block(vx::Allocator& allocator, const BlockStructData* source) {
  VEXA_BLOCKS_CHECK(state() != nullptr && source != nullptr, nullptr);
  // Scratch memory for the path alone; the clones come from `allocator`. It is declared before
  // `path` so that it outlives it.
  vx::TempAllocator<256> temp;
  ClonePath path(temp);
  return clone_with(allocator, source, path);
}

// Makes a block with a single instance: position 0 is copied from the source's position 0 and
// position 1 from the instance, wherever it sits. An instance at position 5 of the source is at
// position 1 of the snapshot, which is where apply_snapshot reads.
BlockStructData* make_instance_snapshot(vx::Allocator& allocator, const BlockStructData* source,
                                        BlockInstance instance) {
  VEXA_BLOCKS_CHECK(state() != nullptr && source != nullptr, nullptr);
  if (instance == 0 || !source->instances.valid(instance)) {
    vexa::log::error("vexa / blocks / make_instance_snapshot / instance {:#x} is not alive in block {:#x}\n",
                     instance, source->handle);
    return nullptr;
  }
  const u32 p = source->instances.dense_index(instance);
  if (!columns_sized(source)) return nullptr;
  vx::TempAllocator<256> temp;
  ClonePath path(temp);
  // A value of this instance that names its own block therefore copies as 0 instead of pulling a
  // clone of the whole block into the snapshot. No pop is needed, as the path ends with this call.
  vx::array::push_back(path, source->handle);
  BlockStructData* data = new_record(allocator, source, "make_instance_snapshot");
  if (!data) return nullptr;
  copy_columns(data, source);
  for (u32 j = 0; j < vx::array::size(source->fields); ++j) {
    vx::array::push_back(data->field_if, source->field_if[j]);
    const BlockField& from = source->fields[j];
    vx::array::push_back(data->fields, new_field(allocator, from, 2, "make_instance_snapshot"));
    BlockField& to = data->fields[j];
    (*to.modified)[0] = (*from.modified)[0];
    (*to.modified)[1] = (*from.modified)[p];
    copy_value(allocator, source->field_type[j], from.is_array, from, 0, to, 0, path);
    copy_value(allocator, source->field_type[j], from.is_array, from, p, to, 1, path);
  }
  // The record takes position 1, matching the values copied above, and keeps the source's `handle`
  // number.
  add_instance_no_resize(data, source->instances._items[p].handle);
  adopt_copies(data, 0, 2);
  return data;
}

// Like an instance snapshot but with one column, so the field is at index 0 whatever its index in
// the source. apply_snapshot matches fields by id and so handles both kinds alike.
BlockStructData* make_field_snapshot(vx::Allocator& allocator, const BlockStructData* source, BlockInstance instance,
                                     int field) {
  VEXA_BLOCKS_CHECK(state() != nullptr && source != nullptr, nullptr);
  VEXA_BLOCKS_CHECK(field >= 0 && field < (int)vx::array::size(source->field_id), nullptr);
  const bool alive = instance != 0 && source->instances.valid(instance);
  const int from_instance_idx = alive ? (int)source->instances.dense_index(instance) : -1;
  VEXA_BLOCKS_CHECK(from_instance_idx >= 0, nullptr);
  const u32 p = (u32)from_instance_idx;
  const u32 j = (u32)field;
  const BlockField& from = source->fields[j];
  // Only this column is read, so only its size is checked; the other columns of the source do not
  // matter here.
  if (p >= from.field->size || p >= from.modified->size) return nullptr;
  vx::TempAllocator<256> temp;
  ClonePath path(temp);
  vx::array::push_back(path, source->handle);
  BlockStructData* data = new_record(allocator, source, "make_field_snapshot");
  if (!data) return nullptr;
  // Each per-field array gets exactly one entry. They are parallel, so a new per-field array in
  // BlockStructData has to be pushed here too, as well as in clone_with and
  // make_instance_snapshot.
  vx::array::push_back(data->field_id, source->field_id[j]);
  vx::array::push_back(data->field_type, source->field_type[j]);
  vx::array::push_back(data->field_group, source->field_group[j]);
  vx::array::push_back(data->field_tag, source->field_tag[j]);
  vx::array::push_back(data->field_display, source->field_display[j]);
  vx::array::push_back(data->field_type_key, source->field_type_key[j]);
  vx::array::push_back(data->field_if, source->field_if[j]);
  vx::array::push_back(data->fields, new_field(allocator, from, 2, "make_field_snapshot"));
  BlockField& to = data->fields[0];
  (*to.modified)[0] = (*from.modified)[0];
  (*to.modified)[1] = (*from.modified)[p];
  copy_value(allocator, source->field_type[j], from.is_array, from, 0, to, 0, path);
  copy_value(allocator, source->field_type[j], from.is_array, from, p, to, 1, path);
  add_instance_no_resize(data, source->instances._items[p].handle);
  adopt_copies(data, 0, 2);
  return data;
}

// Copies the snapshot's first instance over `instance`, field by field, and returns true when at
// least one field was written. Fields of the target that the snapshot lacks stay as they are, so a
// field snapshot changes one field.
bool apply_snapshot(BlockStruct into, BlockInstance instance, BlockStruct snapshot) {
  // Declared first and so destroyed last: the blocks let go in the loop are still there while
  // later fields are copied.
  detail::Operation operation;
  BlockStructData* from = get_data(snapshot);
  BlockStructData* to = get_data(into);
  if (!from || !to) return false;
  if (from->type.source != to->type.source || from->type.type != to->type.type) return false;
  // Without an instance there is no position 1 to copy from.
  if (from->instances.count() == 0) return false;
  if (instance == 0 || !to->instances.valid(instance)) return false;
  const u32 position = to->instances.dense_index(instance);
  // A snapshot applied onto its own instance is already in place.
  if (from == to && position == 1) return false;
  vx::Allocator& allocator = vx::memory::default_allocator();
  vx::TempAllocator<256> temp;
  ClonePath path(temp);
  bool applied = false;
  for (u32 i = 0; i < vx::array::size(from->fields); ++i) {
    // Matched by field id and not by index, since a field snapshot keeps its only field at index
    // 0. A field the target lacks, or has with another type, is passed over silently.
    int j = -1;
    for (u32 k = 0; k < vx::array::size(to->field_id); ++k)
      if (to->field_id[k] == from->field_id[i]) {
        j = (int)k;
        break;
      }
    if (j < 0 || to->field_type[(u32)j] != from->field_type[i]) continue;
    const BlockField& source = from->fields[i];
    BlockField& target = to->fields[(u32)j];
    // Both sides must lay the value out alike (an array declared with another
    // count has another stride) and hold the positions copied.
    if (source.is_array != target.is_array || source.field->_element_size != target.field->_element_size ||
        source.field->size < 2 || position >= target.field->size) {
      vexa::log::error("vexa / blocks / apply_snapshot / field `{}` is laid out differently; skipped\n",
                       vexa::names::get_or_unknown(from->field_id[i]));
      continue;
    }
    const BlockFieldType type = from->field_type[i];
    if (!target.is_array && !is_block_type(type))
      vexa::log::trace("applying onto primitive field `{}` `{}`\n", j, vexa::names::get_or_unknown(to->field_id[(u32)j]));
    // The value lets go of the blocks it held (which stay until the whole
    // snapshot is applied, so a snapshot that is one of them, or holds them,
    // is still copied whole) and holds the copies, made for it. The view held
    // before is replaced; its storage belongs to no one else.
    detail::let_go_position(to, (u32)j, position);
    // Comes after let_go_position, which needs the handles still stored in the view, and before
    // copy_value, which sets up the view anew and would lose the old storage.
    if (target.is_array) FSView_free(position_view(target, position));
    copy_value(allocator, type, target.is_array, source, 1, target, position, path);
    // Must follow the copy, so that the handles adopted are the new clones.
    detail::adopt_position(to, (u32)j, position);
    applied = true;
  }
  return applied;
}

// Without a handle table the appended instances keep the handle numbers they have in `from`.
bool append(BlockStruct into, BlockStruct from) { return append(into, from, nullptr, 0); }

// Appends deep copies of all instances of `from`. `handles` renumbers them: the entry at h - 1 is
// the new number for handle h. With {7, 9} and a count of 2, handle 2 becomes 9 and handle 3,
// being past the table, becomes 0.
bool append(BlockStruct into, BlockStruct from, const u32* handles, u32 handle_count) {
  BlockStructData* root = get_data(into);
  BlockStructData* from_root = get_data(from);
  if (!root || !from_root) return false;
  VEXA_BLOCKS_CHECK(root->type.source == from_root->type.source, false);
  VEXA_BLOCKS_CHECK(root->type.type == from_root->type.type, false);
  // Read before anything grows, like `e` below, so the loops cover just the instances present at
  // the start, even when both handles name one block.
  const u32 c = from_root->instances.count();
  if (c == 0) return true;
  const u32 fields = vx::array::size(root->fields);
  // Columns are paired by index, so both blocks need the same number of fields with matching
  // layouts. All checks come before the first resize: a refusal leaves `root` untouched.
  bool alike = fields == vx::array::size(from_root->fields) && columns_sized(root) && columns_sized(from_root);
  for (u32 j = 0; alike && j < fields; ++j)
    alike = root->field_type[j] == from_root->field_type[j] &&
            root->fields[j].is_array == from_root->fields[j].is_array &&
            root->fields[j].field->_element_size == from_root->fields[j].field->_element_size;
  if (!alike || root->instances.count() + c > kMaxInstances) {
    vexa::log::error("vexa / blocks / append / blocks {:#x} and {:#x} do not hold their fields alike\n", into, from);
    return false;
  }
  vx::Allocator& allocator = vx::memory::default_allocator();
  vx::TempAllocator<256> temp;
  ClonePath path(temp);
  // The first new position. With 3 instances in `root` (size 4) and 2 in `from`, e is 4, the
  // values go to positions 4 and 5, and the columns grow to 6.
  const u32 e = root->instances.size();
  for (u32 j = 0; j < fields; ++j) {
    BlockField& to = root->fields[j];
    const BlockField& source = from_root->fields[j];
    const BlockFieldType type = root->field_type[j];
    vx::fsarray::resize(*to.field, e + c);
    vx::array::resize(*to.modified, e + c);
    // Comes after both resizes and before the positions are addressed, as resizing may move the
    // storage.
    to.refresh();
    std::memcpy(to.modified->data + e, source.modified->data + 1, c);
    if (!to.is_array && !is_block_type(type)) {
      // Plain values of instances 1 to c lie next to each other and have the same stride on both
      // sides, so one copy moves them all. Position 0 of `from` is left out, as `root` has its
      // own.
      std::memcpy(position_ptr(to, e), position_ptr(source, 1), (size_t)c * to.field->_element_size);
      continue;
    }
    for (u32 i = 1; i <= c; ++i) copy_value(allocator, type, to.is_array, source, i, to, e + i - 1, path);
  }
  // Room for every new instance record and handle entry at once.
  parray<InstanceData>& pool = root->instances;
  vx::array::reserve(pool._items, pool._items.size + c);
  vx::array::reserve(pool._handles, pool._handles.size + c);
  vx::array::reserve(pool._sparse_to_dense, pool._sparse_to_dense.size + c);
  vx::array::reserve(pool._generations, pool._generations.size + c);
  vx::array::reserve(root->instance_slots, pool._sparse_to_dense.size + c);
  vx::hash::reserve(root->handle_map, vx::hash::size(root->handle_map) + c);
  // Records are added in the same order as the values above, so source instance d gets position e
  // + d - 1, where its values already are.
  for (u32 d = 1; d <= c; ++d) {
    const u32 h = from_root->instances._items[d].handle;
    if (!handles) {
      add_instance_no_resize(root, h);
      continue;
    }
    // Mapped under its new handle only, 0 included.
    const u32 mapped = h >= 1 && h <= handle_count ? handles[h - 1] : 0;
    const BlockInstance instance = detail::add_instance_record(root);
    InstanceData& rec = root->instances.get(instance);
    rec.instance = instance;
    rec.handle = mapped;
    rec.transient = 0;
    vx::hash::set(root->handle_map, (u64)mapped, instance);
  }
  // Only the new positions are adopted; the earlier ones hold blocks that this call did not make.
  adopt_copies(root, e, e + c);
  return true;
}

bool has_instance(BlockStruct block, BlockInstance instance) {
  BlockStructData* data = get_data(block);
  if (!data || instance == 0) return false;
  return data->instances.valid(instance);
}

// Returns the handle of a new live block, or 0. Resolving first means a dead instance is logged
// under this function's name; the range of `field` is checked by make_field_snapshot, whose null
// becomes 0.
BlockStruct snapshot_field(BlockStruct block, BlockInstance instance, int field) {
  u32 position = 0;
  BlockStructData* data = resolve_instance(block, instance, "snapshot_field", position);
  if (!data) return 0;
  BlockStructData* snap = make_field_snapshot(vx::memory::default_allocator(), data, instance, field);
  return snap ? snap->handle : 0;
}

BlockStruct snapshot_instance(BlockStruct block, BlockInstance instance) {
  u32 position = 0;
  BlockStructData* data = resolve_instance(block, instance, "snapshot_instance", position);
  if (!data) return 0;
  BlockStructData* snap = make_instance_snapshot(vx::memory::default_allocator(), data, instance);
  return snap ? snap->handle : 0;
}

}  // namespace vexa::blocks
