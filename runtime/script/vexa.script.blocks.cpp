// The engine half of "vexa: blocks": the bindings of the `Block` class over
// the data blocks (types, live blocks, instances and user handles, field
// descriptions, array fields, typed values, snapshots, compiled and text
// forms, change listeners), one table from signature to binding, and the
// empty foreign-class binder.
//
// Blocks and instances cross as bare 32-bit handles; user handles may carry a
// tag in bits 32 to 39 ("get_handle(_,_,_)", "get(_,_,_)"); sets cross tagged
// 26. Every argument goes through one reader per kind below, which aborts the
// fiber with its message; a binding returns at once after an abort and
// changes nothing.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "script/vexa.script.args.h"
#include "script/vexa.script.blocks.h"
#include "script/vexa.script.handles.h"
#include "script/vexa.script.internal.h"
#include "vexa.bytereader.h"
#include "vexa.names.h"
#include "vexa.set.h"
#include "vx/array.h"
#include "vx/memory.h"

namespace vexa::script::blocks {

namespace {

namespace vb = vexa::blocks;
using vb::BlockInstance;
using vb::BlockStruct;

// ---------------------------------------------------------------------------
// Argument readers

// Whether the running fiber was aborted by a reader that reports no result.
bool aborted(WrenVM* vm) { return vm->fiber && !IS_NULL(vm->fiber->error); }

// A number truncated toward zero into [lo, hi]; anything else aborts.
bool integer(WrenVM* vm, int slot, int64_t lo, int64_t hi, const char* what, int64_t& out) {
  // integer_arg accepts a slot that holds no number and answers its fallback. Testing the type
  // here turns that case into an abort, so the fallback 0 passed below is never used.
  if (wrenGetSlotType(vm, slot) != WREN_TYPE_NUM) {
    abort_fiberf(vm, "%s expects a number", what);
    return false;
  }
  return integer_arg(vm, slot, lo, hi, 0, what, out);
}

// A block, instance or user handle (or any 32-bit id): the number truncated
// to 64 bits and cut to its low 32 bits.
bool handle(WrenVM* vm, int slot, const char* what, u32& out) {
  int64_t v = 0;
  // The full 64-bit range is allowed because the cut below is meant to drop the upper bits. A user
  // handle 7 with tag 3 crosses as 12884901895 (3 * 2^32 + 7) and is read here as 7.
  if (!integer(vm, slot, INT64_MIN, INT64_MAX, what, v)) return false;
  out = (u32)(u64)v;
  return true;
}

// A field index, element index, count or order value: a signed 32-bit number.
bool index(WrenVM* vm, int slot, const char* what, int& out) {
  int64_t v = 0;
  // Negative numbers pass, since order values may need them. A binding that needs a position
  // within bounds has to test it itself, as get_at does.
  if (!integer(vm, slot, INT32_MIN, INT32_MAX, what, v)) return false;
  out = (int)v;
  return true;
}

// A script handle tag (0 to 127).
bool tag(WrenVM* vm, int slot, const char* what, u32& out) {
  int64_t v = 0;
  // A tag outside the range is refused, not cut: 128 aborts with "expects an integer from 0 to
  // 127, got 128".
  if (!integer(vm, slot, 0, 127, what, v)) return false;
  out = (u32)v;
  return true;
}

// A String's bytes as the script holds them (not copied).
bool text(WrenVM* vm, int slot, const char* what, const char*& bytes, int& length) {
  if (wrenGetSlotType(vm, slot) != WREN_TYPE_STRING) {
    abort_fiberf(vm, "%s expects a String", what);
    return false;
  }
  // The pointer leads into the script's own string, so it may be used only while that string stays
  // reachable, here through its argument slot. Callers finish with it before they overwrite the
  // slot or return. The length counts bytes, and zero bytes inside the string are part of it.
  const ObjString* s = AS_STRING(vm->apiStack[slot]);
  bytes = s->value;
  length = (int)s->length;
  return true;
}

// A name as its ID32, recorded in the name registry.
bool name(WrenVM* vm, int slot, const char* what, ID32& out) {
  const char* bytes = nullptr;
  int length = 0;
  if (!text(vm, slot, what, bytes, length)) return false;
  // Hashing goes by length, so a zero byte inside the name does not end it.
  out = vexa::id32(bytes, (u32)length);
  return true;
}

// A flag: the slot's truth (false and null are false).
bool flag(WrenVM* vm, int slot) { return !IS_FALSY(vm->apiStack[slot]); }

// An element id: a String of exactly 6 characters.
bool element_id(WrenVM* vm, int slot, vb::ElementId& out) {
  if (wrenGetSlotType(vm, slot) != WREN_TYPE_STRING) {
    abort_fiber(vm, "expected a string for the ID!");
    return false;
  }
  const ObjString* s = AS_STRING(vm->apiStack[slot]);
  // The length is in bytes, not in characters as a reader sees them: an id with one accented
  // letter and five plain ones takes 7 bytes in UTF-8 and is refused.
  if (s->length != 6) {
    abort_fiber(vm, "expected a string with 6 characters for the ID!");
    return false;
  }
  // The six bytes are copied without a terminator, so the seventh is set by hand. This makes `id`
  // usable as a C string.
  std::memcpy(out.id, s->value, 6);
  out.id[6] = 0;
  return true;
}

// The first arguments of most bindings: block, then instance, then field.
struct Target {
  // Members that a binding does not read stay 0. For `instance` that value means the block's
  // defaults, so a binding that works on an instance has to go through instance_arg.
  BlockStruct block = 0;
  BlockInstance instance = 0;
  int field = 0;
};
// These readers build on each other and fix the argument layout: the block is in slot 1, the
// instance in slot 2, and the field in slot 3, or in slot 2 when the binding takes no instance.
// Each && stops at the first argument that aborts, so later slots are not looked at.
bool block_arg(WrenVM* vm, Target& t) { return handle(vm, 1, "Block: the block", t.block); }
bool block_field(WrenVM* vm, Target& t) { return block_arg(vm, t) && index(vm, 2, "Block: the field index", t.field); }
bool instance_arg(WrenVM* vm, Target& t) { return block_arg(vm, t) && handle(vm, 2, "Block: the instance", t.instance); }
bool instance_field(WrenVM* vm, Target& t) {
  return instance_arg(vm, t) && index(vm, 3, "Block: the field index", t.field);
}

// Instance 0 reads a block's defaults, which the instances added later start
// from; it is what `Block.get` answers for a user handle with no instance. A
// script reads through it but never writes: the write aborts.
bool writable(WrenVM* vm, const Target& t, const char* what) {
  // Tests the number alone. Whether the instance exists in the block is not decided here.
  if (t.instance != 0) return true;
  abort_fiberf(vm, "%s: instance 0 holds the block's defaults, which a script cannot change", what);
  return false;
}
// Block, instance and field of a binding that writes the instance.
bool instance_field_written(WrenVM* vm, Target& t, const char* what) {
  // All three arguments are read before the test for instance 0, so a malformed field index is
  // reported ahead of the refusal to write defaults.
  return instance_field(vm, t) && writable(vm, t, what);
}

// ---------------------------------------------------------------------------
// Results

void set_num(WrenVM* vm, double v) { wrenSetSlotDouble(vm, 0, v); }

// A new List of two numbers in slot 0.
void set_pair(WrenVM* vm, double a, double b) {
  // wrenNewList sets the count to 2 but leaves the elements unset. Both are filled before anything
  // else can allocate, because a garbage collection would otherwise walk over undefined values.
  // Only then does the list go into slot 0.
  ObjList* list = wrenNewList(vm, 2);
  list->elements.data[0] = OUTSIDE_NUM_VAL(a);
  list->elements.data[1] = OUTSIDE_NUM_VAL(b);
  vm->apiStack[0] = OBJ_VAL(list);
}

// A new set of `tag` holding the items in order, tagged in slot 0; 0 when the
// store made no set. The script owns the set.
void set_of(WrenVM* vm, u32 tag_value, const u32* items, u32 count) {
  // Two tags are in play: `tag_value` belongs to the items and is stored with the set, while
  // HandleTag::set marks the handle of the set itself. Set 5 therefore crosses as 26 * 2^32 + 5 =
  // 111669149701, whatever its items are.
  const u32 set = vexa::set::create(tag_value);
  if (set == 0) {
    set_num(vm, 0);
    return;
  }
  vexa::set::reserve(set, count);
  for (u32 i = 0; i < count; ++i) vexa::set::add(set, items[i]);
  set_handle_slot(vm, 0, HandleTag::set, set);
}

// ---------------------------------------------------------------------------
// Types and blocks

void vexa_blocks_Block_define(WrenVM* vm) {
  ID32 type = 0;
  const char* bytes = nullptr;
  int length = 0;
  // `bytes` stays valid through both calls below, because slot 2 is not written in between.
  if (!name(vm, 1, "Block.define: the type name", type) || !text(vm, 2, "Block.define: the vx text", bytes, length))
    return;
  // A field whose type names no type would be left out, and every field
  // after it would answer to the wrong index: the definition is refused.
  vb::UnknownFieldType unknown;
  // This check runs on the text alone, ahead of define_block, so a refusal happens before the type
  // is touched.
  if (vb::find_unknown_field_type(type, bytes, length, unknown)) {
    // The type can be shown as text because name() recorded it when it hashed the argument.
    // abort_fiberf formats into its own buffer, so the strings inside `unknown` need to live no
    // longer than this call.
    abort_fiberf(vm, "Block.define: field `%s` of `%s` has the unknown type `%s`; nothing is defined",
                 unknown.field.c_str(), vexa::names::get_or_unknown(type), unknown.type.c_str());
    return;
  }
  vb::define_block(type, bytes, length);
}

void vexa_blocks_Block_has(WrenVM* vm) {
  ID32 type = 0;
  if (name(vm, 1, "Block.has: the type name", type)) wrenSetSlotBool(vm, 0, vb::has(type));
}

// The number at the end of a binding's name is its argument count. Wren tells overloads apart by
// arity, so create(_) and create(_,_) are separate methods: this one takes the name of a type, the
// next one takes vx text.
void vexa_blocks_Block_create_1(WrenVM* vm) {
  ID32 type = 0;
  if (name(vm, 1, "Block.create: the type name", type)) set_num(vm, vb::create(type));
}

void vexa_blocks_Block_create_2(WrenVM* vm) {
  ID32 source = 0;
  const char* bytes = nullptr;
  int length = 0;
  // Slot 1 is a name for the text, not for a type, and is passed along with it as the source id.
  if (!name(vm, 1, "Block.create: the text name", source) || !text(vm, 2, "Block.create: the vx text", bytes, length))
    return;
  set_num(vm, vb::create_from_vx_text(source, bytes, length));
}

// Aborts only when the argument cannot be read as a handle. A dead or made-up handle is a normal
// question here and gets its answer as a Bool, which is why count() refers scripts to this method.
void vexa_blocks_Block_valid(WrenVM* vm) {
  Target t;
  if (block_arg(vm, t)) wrenSetSlotBool(vm, 0, vb::valid(t.block));
}

void vexa_blocks_Block_count(WrenVM* vm) {
  Target t;
  if (!block_arg(vm, t)) return;
  // An invalid block aborts instead of counting as 0, so a script can tell a dead block from an
  // empty one.
  if (!vb::valid(t.block)) {
    abort_fiber(vm, "invalid block passed in, use Block.valid");
    return;
  }
  set_num(vm, vb::instance_count(t.block));
}

void vexa_blocks_Block_get_type_id(WrenVM* vm) {
  Target t;
  if (!block_arg(vm, t)) return;
  // The script gets both ids as the List [type, source], each a plain number.
  const vb::BlockTypePair pair = vb::get_type_id(t.block);
  set_pair(vm, pair.type, pair.source);
}

void vexa_blocks_Block_default_for_type(WrenVM* vm) {
  u32 type = 0;
  // The handle reader serves here because it takes 32-bit ids of whatever kind. The numbers that
  // field_type() answers are the ones meant.
  if (!handle(vm, 1, "Block.default_for_type: the type id", type)) return;
  value_to_slot(vm, vb::default_for_type((vb::BlockFieldType)type), 0, 1);
}

void vexa_blocks_Block_append_3(WrenVM* vm) {
  Target t;
  ID32 source = 0;
  const char* bytes = nullptr;
  int length = 0;
  // The three-argument form adds from vx text, the two-argument form below from another block. All
  // arguments are read before the block is changed.
  if (!block_arg(vm, t) || !name(vm, 2, "Block.append: the text name", source) ||
      !text(vm, 3, "Block.append: the vx text", bytes, length))
    return;
  vb::append_from_vx_text(t.block, source, bytes, length);
}

void vexa_blocks_Block_append_2(WrenVM* vm) {
  Target t;
  BlockStruct from = 0;
  if (!block_arg(vm, t) || !handle(vm, 2, "Block.append: the other block", from)) return;
  vb::append(t.block, from);
}

void vexa_blocks_Block_field_count(WrenVM* vm) {
  Target t;
  if (!block_arg(vm, t)) return;
  // Handle 0 is the one value refused here; the test does not ask vb::valid as count() does.
  if (t.block == 0) {
    abort_fiber(vm, "invalid block! The block passed in isn't valid");
    return;
  }
  set_num(vm, vb::field_count(t.block));
}

// ---------------------------------------------------------------------------
// Compiled and text forms

void vexa_blocks_Block_compile_to_bytes(WrenVM* vm) {
  Target t;
  if (!block_arg(vm, t)) return;
  u64 size = 0;
  u8* bytes = vb::compile_to_bytes(t.block, &size);
  if (!bytes) {
    wrenSetSlotNull(vm, 0);
    return;
  }
  // wrenSetSlotBytes copies the bytes into a script string, so the buffer can be given back right
  // after. It has to go to the default allocator, unlike the text of compile_to_vx, which is
  // released with std::free. The explicit size keeps zero bytes in the compiled data.
  wrenSetSlotBytes(vm, 0, (const char*)bytes, (size_t)size);
  vx::memory::default_allocator().deallocate(bytes);
}

void vexa_blocks_Block_compile_to_file(WrenVM* vm) {
  Target t;
  const char* path = nullptr;
  int length = 0;
  // The path is passed as a C string; `length` is filled because text() demands it and is not used
  // further.
  if (!block_arg(vm, t) || !text(vm, 2, "Block.compile_to_file: the path", path, length)) return;
  wrenSetSlotBool(vm, 0, vb::compile_to_file(t.block, path));
}

void vexa_blocks_Block_compile_to_vx(WrenVM* vm) {
  Target t;
  if (!block_arg(vm, t)) return;
  char* vx_text = vb::compile_to_vx(t.block);
  if (!vx_text) {
    wrenSetSlotNull(vm, 0);
    return;
  }
  // The text is copied into the slot first and freed after. This buffer belongs to the C heap, so
  // it must not go to the vx allocator.
  wrenSetSlotString(vm, 0, vx_text);
  std::free(vx_text);
}

void vexa_blocks_Block_compile_to_vx_file(WrenVM* vm) {
  Target t;
  const char* path = nullptr;
  int length = 0;
  if (!block_arg(vm, t) || !text(vm, 2, "Block.compile_to_vx_file: the path", path, length)) return;
  wrenSetSlotBool(vm, 0, vb::compile_to_vx_file(t.block, path));
}

void vexa_blocks_Block_parse(WrenVM* vm) {
  const char* bytes = nullptr;
  int length = 0;
  // A Wren String can carry arbitrary bytes, so compiled data arrives as one. Its length goes
  // along, so a zero byte does not end the data early.
  if (text(vm, 1, "Block.parse: the compiled bytes", bytes, length)) set_num(vm, vb::parse(bytes, (u64)length));
}

void vexa_blocks_Block_parse_onto(WrenVM* vm) {
  Target t;
  const char* bytes = nullptr;
  int length = 0;
  if (!block_arg(vm, t) || !text(vm, 2, "Block.parse_onto: the compiled bytes", bytes, length)) return;
  const bool first = flag(vm, 3);
  // Every compiled instance lands on the block's first instance, or on the
  // instance its stored user handle maps to (skipped when there is none).
  auto map = [first](BlockStruct block, u32 user_handle) -> BlockInstance {
    // The count test keeps an empty block from being asked for its position 0, which does not
    // exist; the answer is then 0, meaning no instance.
    if (first) return vb::instance_count(block) > 0 ? vb::get_instance_at(block, 0) : 0;
    return vb::get_instance(block, user_handle);
  };
  // The reader works on the script's string in place. That string sits in slot 2, which is not
  // overwritten before parse_onto is done.
  vexa::ByteReader reader(bytes, (u64)length);
  vb::parse_onto(t.block, &reader, map);
}

// ---------------------------------------------------------------------------
// Instances and handles

void vexa_blocks_Block_add(WrenVM* vm) {
  Target t;
  u32 user = 0;
  // The user handle loses its tag on the way in: 12884901895 (tag 3, handle 7) is added as 7.
  // get(_,_) cuts its argument the same way, so it finds the instance by the tagged or the bare
  // number.
  if (block_arg(vm, t) && handle(vm, 2, "Block.add: the user handle", user)) set_num(vm, vb::add(t.block, user));
}

void vexa_blocks_Block_remove(WrenVM* vm) {
  Target t;
  if (instance_arg(vm, t)) vb::remove(t.block, t.instance);
}

void vexa_blocks_Block_set_handle(WrenVM* vm) {
  Target t;
  u32 user = 0;
  // The new user handle is cut to 32 bits as in add, so a tag given with it is not kept.
  if (instance_arg(vm, t) && handle(vm, 3, "Block.set_handle: the user handle", user))
    vb::set_handle(t.block, t.instance, user);
}

void vexa_blocks_Block_get_handle_2(WrenVM* vm) {
  Target t;
  // Answers the bare user handle. A script that needs the tagged form calls the overload below.
  if (instance_arg(vm, t)) set_num(vm, vb::get_handle(t.block, t.instance));
}

void vexa_blocks_Block_get_handle_3(WrenVM* vm) {
  Target t;
  u32 tag_value = 0;
  if (!instance_arg(vm, t) || !tag(vm, 3, "Block.get_handle: the tag", tag_value)) return;
  // Blocks keep user handles without a tag, so the script has to name the tag to get it back:
  // handle 7 with tag 3 crosses as 12884901895.
  set_handle_slot(vm, 0, (HandleTag)tag_value, vb::get_handle(t.block, t.instance));
}

void vexa_blocks_Block_get_2(WrenVM* vm) {
  Target t;
  u32 user = 0;
  if (block_arg(vm, t) && handle(vm, 2, "Block.get: the user handle", user))
    set_num(vm, vb::get_instance(t.block, user));
}

void vexa_blocks_Block_get_3(WrenVM* vm) {
  Target t;
  u32 tag_value = 0;
  // The tag in slot 3 is read before the handle in slot 2, because the strict read needs it to
  // compare against.
  if (!block_arg(vm, t) || !tag(vm, 3, "Block.get: the tag", tag_value)) return;
  // Unlike get(_,_), which drops whatever tag the number carries, this form checks it. A handle of
  // another kind fails here instead of matching an instance with the same low 32 bits.
  const HandleRead user = read_handle_strict(vm, 2, (HandleTag)tag_value, "invalid handle for given tag!");
  if (!user.ok) return;
  set_num(vm, vb::get_instance(t.block, user.handle));
}

void vexa_blocks_Block_get_at(WrenVM* vm) {
  Target t;
  int position = 0;
  if (!block_arg(vm, t) || !index(vm, 2, "Block.get_at: the position", position)) return;
  // index() lets negative numbers through, so both ends are tested. With 3 instances the positions
  // 0, 1 and 2 pass, and -1 and 3 abort. In an empty block no position passes.
  if (position < 0 || position >= vb::instance_count(t.block)) {
    abort_fiber(vm, "instance outside range");
    return;
  }
  set_num(vm, vb::get_instance_at(t.block, position));
}

void vexa_blocks_Block_set_transient(WrenVM* vm) {
  Target t;
  // The last argument goes by Wren's truth, in which 0 and the empty string count as true. A
  // script has to pass false or null to clear the mark.
  if (instance_arg(vm, t)) vb::set_transient(t.block, t.instance, flag(vm, 3));
}

void vexa_blocks_Block_get_transient(WrenVM* vm) {
  Target t;
  if (instance_arg(vm, t)) wrenSetSlotBool(vm, 0, vb::get_transient(t.block, t.instance));
}

void vexa_blocks_Block_filter_handles(WrenVM* vm) {
  Target t;
  u32 tag_value = 0;
  if (!block_arg(vm, t)) return;
  const u32 set = vexa::script::io::set_from_slot(vm, 2);
  // set_from_slot answers a set and no success flag, so a failure shows only in the fiber's error.
  // That is asked before the next reader runs, because a second abort would replace the first
  // message.
  if (aborted(vm) || !tag(vm, 4, "Block.filter_handles: the tag", tag_value)) return;
  // A number is compared with 0 because flag() alone would take 0 as true. So 0 and false both
  // give ascending order, 1 and true descending.
  const bool descending = wrenGetSlotType(vm, 3) == WREN_TYPE_NUM ? wrenGetSlotDouble(vm, 3) != 0.0 : flag(vm, 3);
  vx::Allocator& scratch = vx::memory::default_scratch_allocator();
  vx::Array<u32> users(scratch);
  vx::Array<BlockInstance> instances(scratch);
  // Set 0 is treated as an empty set and never reaches the set store.
  const u32 count = set ? vexa::set::count(set) : 0;
  vx::array::reserve(users, count);
  // The handles are copied into an array because filter_handles works on arrays. The script's set
  // is only read, and the result goes into a new one.
  for (u32 i = 0; i < count; ++i) vx::array::push_back(users, vexa::set::get(set, i));
  vb::filter_handles(t.block, users, instances, descending);
  set_of(vm, tag_value, instances.data, instances.size);
}

// ---------------------------------------------------------------------------
// Snapshots

void vexa_blocks_Block_make_field_snapshot(WrenVM* vm) {
  Target t;
  // Only reads the instance, so instance 0 is accepted and gives a snapshot of a default value.
  // The number answered is a block handle of its own, which apply_snapshot takes back in slot 3.
  if (instance_field(vm, t)) set_num(vm, vb::snapshot_field(t.block, t.instance, t.field));
}

void vexa_blocks_Block_make_instance_snapshot(WrenVM* vm) {
  Target t;
  if (instance_arg(vm, t)) set_num(vm, vb::snapshot_instance(t.block, t.instance));
}

void vexa_blocks_Block_apply_snapshot(WrenVM* vm) {
  Target t;
  BlockStruct snapshot = 0;
  // The order of the tests means that a write to the defaults is refused before the snapshot
  // argument is looked at.
  if (instance_arg(vm, t) && writable(vm, t, "Block.apply_snapshot") &&
      handle(vm, 3, "Block.apply_snapshot: the snapshot", snapshot))
    vb::apply_snapshot(t.block, t.instance, snapshot);
}

// ---------------------------------------------------------------------------
// Field descriptions and flags

void vexa_blocks_Block_field_name(WrenVM* vm) {
  Target t;
  // Answers the ID32 of the name as a number, not its text. field_index goes the other way, but
  // takes the name as a String.
  if (block_field(vm, t)) set_num(vm, vb::field_name(t.block, t.field));
}

void vexa_blocks_Block_field_index(WrenVM* vm) {
  Target t;
  if (!block_arg(vm, t)) return;
  // name() would refuse a wrong type as well. Testing here first gives the script this more
  // specific message.
  if (wrenGetSlotType(vm, 2) != WREN_TYPE_STRING) {
    abort_fiber(vm, "invalid field name! The field name passed in isn't a string");
    return;
  }
  ID32 id = 0;
  if (name(vm, 2, "Block.field_index: the field name", id)) set_num(vm, vb::field_index(t.block, id));
}

void vexa_blocks_Block_field_type(WrenVM* vm) {
  Target t;
  // The cast turns the enum into a plain number, the same one that default_for_type accepts.
  if (block_field(vm, t)) set_num(vm, (u32)vb::field_type(t.block, t.field));
}

void vexa_blocks_Block_field_is_array(WrenVM* vm) {
  Target t;
  if (block_field(vm, t)) wrenSetSlotBool(vm, 0, vb::field_is_array(t.block, t.field));
}

void vexa_blocks_Block_field_get_options(WrenVM* vm) {
  Target t;
  if (!block_field(vm, t)) return;
  vx::Array<ID32> options(vx::memory::default_scratch_allocator());
  vb::field_get_options(t.block, t.field, options);
  // The options are ID32 values, not handles of some kind, so their set gets tag 0. Each call
  // makes a new set.
  set_of(vm, 0, options.data, options.size);
}

void vexa_blocks_Block_field_get_group(WrenVM* vm) {
  Target t;
  if (block_field(vm, t)) set_num(vm, vb::field_get_group(t.block, t.field));
}

void vexa_blocks_Block_field_get_tag(WrenVM* vm) {
  Target t;
  if (block_field(vm, t)) set_num(vm, vb::field_get_tag(t.block, t.field));
}

void vexa_blocks_Block_field_get_display(WrenVM* vm) {
  Target t;
  if (block_field(vm, t)) set_num(vm, vb::field_get_display(t.block, t.field));
}

void vexa_blocks_Block_field_get_hidden(WrenVM* vm) {
  Target t;
  // The question is asked per instance, unlike the field descriptions above, so the field index
  // sits in slot 3 and not in slot 2.
  if (instance_field(vm, t)) wrenSetSlotBool(vm, 0, vb::field_get_hidden(t.block, t.instance, t.field));
}

void vexa_blocks_Block_field_get_modified_3(WrenVM* vm) {
  Target t;
  // Answers the stored mark as a number, while the setters below take a truth value and store 1 or
  // 0.
  if (instance_field(vm, t)) set_num(vm, vb::field_get_modified(t.block, t.instance, t.field));
}

void vexa_blocks_Block_field_get_modified_4(WrenVM* vm) {
  Target t;
  int element = 0;
  // The element form adds the element index in slot 4, behind the same three leading arguments.
  if (instance_field(vm, t) && index(vm, 4, "Block.field_get_modified: the element index", element))
    set_num(vm, vb::field_get_element_modified(t.block, t.instance, t.field, element));
}

void vexa_blocks_Block_field_set_modified_4(WrenVM* vm) {
  Target t;
  // The mark is stored with the instance, so setting it counts as a write and instance 0 is
  // refused.
  if (instance_field_written(vm, t, "Block.field_set_modified")) vb::field_set_modified(t.block, t.instance, t.field, flag(vm, 4) ? 1 : 0);
}

void vexa_blocks_Block_field_set_modified_5(WrenVM* vm) {
  Target t;
  int element = 0;
  // The element index takes slot 4 here, which moves the flag to slot 5.
  if (instance_field_written(vm, t, "Block.field_set_modified") && index(vm, 4, "Block.field_set_modified: the element index", element))
    vb::field_set_element_modified(t.block, t.instance, t.field, element, flag(vm, 5) ? 1 : 0);
}

// ---------------------------------------------------------------------------
// Array fields

void vexa_blocks_Block_field_array_capacity(WrenVM* vm) {
  Target t;
  if (instance_field(vm, t)) set_num(vm, vb::field_array_capacity(t.block, t.instance, t.field));
}

void vexa_blocks_Block_field_array_count(WrenVM* vm) {
  Target t;
  // Goes through instance_field without the write test, so a script can also ask for the length of
  // a default array through instance 0.
  if (instance_field(vm, t)) set_num(vm, vb::field_array_count(t.block, t.instance, t.field));
}

void vexa_blocks_Block_field_array_resize(WrenVM* vm) {
  Target t;
  int count = 0;
  if (instance_field_written(vm, t, "Block.field_array_resize") && index(vm, 4, "Block.field_array_resize: the count", count))
    vb::field_array_resize(t.block, t.instance, t.field, count);
}

void vexa_blocks_Block_field_array_add(WrenVM* vm) {
  Target t;
  if (instance_field_written(vm, t, "Block.field_array_add")) vb::field_array_add(t.block, t.instance, t.field);
}

void vexa_blocks_Block_field_array_remove(WrenVM* vm) {
  Target t;
  int element = 0;
  if (instance_field_written(vm, t, "Block.field_array_remove") && index(vm, 4, "Block.field_array_remove: the element index", element))
    vb::field_array_remove(t.block, t.instance, t.field, element);
}

void vexa_blocks_Block_field_array_swap(WrenVM* vm) {
  Target t;
  int i = 0, j = 0;
  // Both indices are read before the swap, so a bad second index leaves the array in its old
  // order.
  if (instance_field_written(vm, t, "Block.field_array_swap") && index(vm, 4, "Block.field_array_swap: the first element index", i) &&
      index(vm, 5, "Block.field_array_swap: the second element index", j))
    vb::field_array_swap(t.block, t.instance, t.field, i, j);
}

void vexa_blocks_Block_field_array_clear(WrenVM* vm) {
  Target t;
  if (instance_field_written(vm, t, "Block.field_array_clear")) vb::field_array_clear(t.block, t.instance, t.field);
}

void vexa_blocks_Block_field_array_index_of_element_id(WrenVM* vm) {
  Target t;
  // Zero-filled first; element_id then writes all seven bytes or aborts, in which case the search
  // does not run.
  vb::ElementId id{};
  if (instance_field(vm, t) && element_id(vm, 4, id))
    set_num(vm, vb::field_array_index_of_element_id(t.block, t.instance, t.field, id));
}

void vexa_blocks_Block_field_array_get_element_id(WrenVM* vm) {
  Target t;
  int element = 0;
  if (!instance_field(vm, t) || !index(vm, 4, "Block.field_array_get_element_id: the element index", element))
    return;
  const vb::ElementId id = vb::field_array_get_element_id(t.block, t.instance, t.field, element);
  // strnlen stops at the first zero byte or after 6, so a full id gives all its characters and an
  // id that starts with a zero byte gives an empty String. The slot gets its own copy, so the
  // local `id` may go out of scope.
  wrenSetSlotBytes(vm, 0, id.id, strnlen(id.id, 6));
}

void vexa_blocks_Block_field_array_set_element_id(WrenVM* vm) {
  Target t;
  int element = 0;
  vb::ElementId id{};
  // Four readers and the write test run in slot order before the one call that changes anything.
  if (instance_field_written(vm, t, "Block.field_array_set_element_id") && index(vm, 4, "Block.field_array_set_element_id: the element index", element) &&
      element_id(vm, 5, id))
    vb::field_array_set_element_id(t.block, t.instance, t.field, element, id);
}

void vexa_blocks_Block_field_array_get_element_order(WrenVM* vm) {
  Target t;
  int element = 0;
  if (instance_field(vm, t) && index(vm, 4, "Block.field_array_get_element_order: the element index", element))
    set_num(vm, vb::field_array_get_element_order(t.block, t.instance, t.field, element));
}

void vexa_blocks_Block_field_array_set_element_order(WrenVM* vm) {
  Target t;
  int element = 0, order = 0;
  // The order is a free signed number, not a position: it is read like an index but is not
  // compared with the element count.
  if (instance_field_written(vm, t, "Block.field_array_set_element_order") && index(vm, 4, "Block.field_array_set_element_order: the element index", element) &&
      index(vm, 5, "Block.field_array_set_element_order: the order", order))
    vb::field_array_set_element_order(t.block, t.instance, t.field, element, order);
}

void vexa_blocks_Block_field_array_get_element_order_range(WrenVM* vm) {
  Target t;
  if (!instance_field(vm, t)) return;
  const vb::OrderRange range = vb::field_array_get_element_order_range(t.block, t.instance, t.field);
  // The script gets the List [min, max].
  set_pair(vm, range.min, range.max);
}

// ---------------------------------------------------------------------------
// Field values

// The readers mark each nested block whose handle they give the script, so
// that it stays until the frame ends once no value holds it.
void vexa_blocks_Block_field_get_3(WrenVM* vm) {
  Target t;
  if (!instance_field(vm, t)) return;
  // Slots 0 to 2 are used below: the result, one element, and the slot handed to value_to_slot
  // beside it. Overwriting the arguments is fine from here on, because `t` already holds them.
  wrenEnsureSlots(vm, 3);
  if (!vb::field_is_array(t.block, t.field)) {
    value_to_slot(vm, vb::field_get(t.block, t.instance, t.field), 0, 1);
    return;
  }
  // Every element in element order; each value passes through slot 1.
  const int count = vb::field_array_count(t.block, t.instance, t.field);
  // The list is placed in slot 0 before it is filled, so the garbage collector can reach it while
  // the element values are being made.
  wrenSetSlotNewList(vm, 0);
  for (int i = 0; i < count; ++i) {
    value_to_slot(vm, vb::field_get_element(t.block, t.instance, t.field, i), 1, 2);
    // Index -1 appends. An array with no elements skips the loop and gives an empty List, not
    // null.
    wrenInsertInList(vm, 0, -1, 1);
  }
}

void vexa_blocks_Block_field_get_4(WrenVM* vm) {
  Target t;
  int element = 0;
  if (!instance_field(vm, t) || !index(vm, 4, "Block.field_get: the element index", element)) return;
  // A plain field counts as having the single element 0, so field_get(b, i, f, 0) works on it like
  // field_get(b, i, f). The matching setter has no such allowance.
  if (!vb::field_is_array(t.block, t.field) && element != 0) {
    abort_fiber(vm, "field is not an array! array indices must be 0 if not an array!");
    return;
  }
  value_to_slot(vm, vb::field_get_element(t.block, t.instance, t.field, element), 0, 1);
}

void vexa_blocks_Block_field_set_4(WrenVM* vm) {
  Target t;
  if (!instance_field_written(vm, t, "Block.field_set")) return;
  if (!vb::field_is_array(t.block, t.field)) {
    // Element 0 stands for the whole value of a plain field.
    value_from_slot(vm, 4, t.block, t.instance, t.field, 0);
    return;
  }
  if (wrenGetSlotType(vm, 4) != WREN_TYPE_LIST) {
    abort_fiber(vm, "field is an array, expected a list for set call!");
    return;
  }
  // Every element is converted before the array changes, so a List with an
  // element that does not convert leaves the array as it was.
  const int count = wrenGetListCount(vm, 4);
  // The limit is tested before the scratch array is sized, so an oversized List costs no memory.
  // The cast keeps the comparison between signed numbers.
  if (count > (int)vb::kMaxArrayElements) {
    abort_fiberf(vm, "an array field holds at most %u elements, got %d", vb::kMaxArrayElements, count);
    return;
  }
  const vb::BlockFieldType type = vb::field_type(t.block, t.field);
  vx::Array<vb::BlockFieldValue> values(vx::memory::default_scratch_allocator());
  // Sized once up front, because the loop converts straight into values[i].
  vx::array::resize(values, (u32)count);
  // The List has to stay in slot 4 through the loop, so each element is fetched into slot 5, one
  // past this method's last argument.
  wrenEnsureSlots(vm, 6);
  for (int i = 0; i < count; ++i) {
    wrenGetListElement(vm, 4, i, 5);
    // value_convert has reported the error by the time it answers false. Returning at this point
    // comes ahead of the resize, which is what keeps the array whole.
    if (!value_convert(vm, 5, type, values[(u32)i])) return;
  }
  // The resize comes before the writes so that each index exists when it is written. Setting a
  // List of 3 on an array of 5 leaves 3 elements, and an empty List leaves none.
  vb::field_array_resize(t.block, t.instance, t.field, count);
  // All elements of a field share one type, so the byte size is looked up once. The values are
  // then written as raw bytes of that size.
  const int size = (int)vb::type_size(type);
  for (int i = 0; i < count; ++i) vb::field_set(t.block, t.instance, t.field, i, values[(u32)i].value, size);
}

void vexa_blocks_Block_field_set_5(WrenVM* vm) {
  Target t;
  int element = 0;
  if (!instance_field_written(vm, t, "Block.field_set") || !index(vm, 4, "Block.field_set: the element index", element)) return;
  // Even element 0 is refused on a plain field: the four-argument form is the way to set one.
  if (!vb::field_is_array(t.block, t.field)) {
    abort_fiber(vm, "field is not an array!");
    return;
  }
  value_from_slot(vm, 5, t.block, t.instance, t.field, element);
}

// ---------------------------------------------------------------------------
// Change listeners

// What a listener of the block system holds: the VM and the two handles that
// its callback record owns, the block it listens to, and the record's id once
// it exists. The handles are used only while that record lives and its VM is
// the running one.
struct Listener {
  // The VM that the function belongs to. deliver() compares it with the running one, because a
  // handle means nothing in another VM.
  WrenVM* vm = nullptr;
  // `fn` is the script function and `call` the prepared call signature. The callback record
  // releases both, so no code may release them through this struct once the record exists.
  WrenHandle* fn = nullptr;
  WrenHandle* call = nullptr;
  BlockStruct block = 0;
  u32 listener = 0;
  // Stays 0 until listen(_,_) has succeeded, which deliver() takes as a reason to do nothing.
  u32 callback = 0;
};

// The callbacks that listen(_,_) made: unlisten(_,_) tells by them whether a
// callback belongs to the block it is given.
MadeCallbacks<Listener>& listen_callbacks() {
  // Created on first use and shared by all blocks. The entries are weak: lock() in unlisten shows
  // whether the Listener still exists, and its owner is the function given to vb::listen.
  static MadeCallbacks<Listener> callbacks;
  return callbacks;
}

// Runs from the tick queue, never inside the change that caused it.
void deliver(const Listener& l, ID32 kind, BlockStruct block, BlockInstance instance, int field, int element,
             bool transient) {
  // A queued change can outlive its listener. Comparing the ids covers a record that is gone and
  // one whose id now serves another listener: if callback 4 now belongs to listener 9 while this
  // state holds 6, nothing is called. These tests come first because the handles below may be
  // released otherwise.
  if (l.callback == 0 || callback_get_listener(l.callback) != l.listener || l.vm != get_vm()) return;
  if (!may_call(l.vm, "a block change listener")) return;
  WrenVM* vm = l.vm;
  // One slot for the function as receiver plus six for its arguments, matching
  // "call(_,_,_,_,_,_)".
  wrenEnsureSlots(vm, 7);
  wrenSetSlotHandle(vm, 0, l.fn);
  // Kind, block and instance go out as bare numbers, so the script can pass them straight back to
  // other `Block` methods.
  wrenSetSlotDouble(vm, 1, kind);
  wrenSetSlotDouble(vm, 2, block);
  wrenSetSlotDouble(vm, 3, instance);
  wrenSetSlotDouble(vm, 4, field);
  wrenSetSlotDouble(vm, 5, element);
  wrenSetSlotBool(vm, 6, transient);
  wrenCall(vm, l.call);
  io::deliver_pending();
}

void vexa_blocks_Block_listen(WrenVM* vm) {
  Target t;
  if (!block_arg(vm, t)) return;
  // Functions and other objects are WREN_TYPE_UNKNOWN to the embedding
  // interface; numbers, strings, lists, maps, bools and null are refused.
  if (wrenGetSlotType(vm, 2) != WREN_TYPE_UNKNOWN) {
    abort_fiber(vm, "Block.listen expects a function");
    return;
  }
  // The arity must match the six arguments that deliver() passes. It is checked before any handle
  // is made, so returning here leaves nothing to release.
  if (!args::listener_arity(vm, 2, 6, "Block.listen")) return;
  // Shared and not copied, because the function below is registered before both ids are known. It
  // sees them later through the same object.
  auto state = std::make_shared<Listener>();
  state->vm = vm;
  state->block = t.block;
  state->fn = wrenGetSlotHandle(vm, 2);
  state->call = wrenMakeCallHandle(vm, "call(_,_,_,_,_,_)");
  // Capturing `state` by value makes the block system's listener the owner of the Listener. It
  // goes away when that function is destroyed.
  const u32 listener = vb::listen(t.block, [state](ID32 kind, BlockStruct b, BlockInstance i, int f, int x, bool tr) {
    deliver(*state, kind, b, i, f, x, tr);
  });
  // On success the record takes over both handles. If vb::listen answered 0, no record is made and
  // the handles still belong to this method.
  const u32 callback = listener ? create_callback(vm, state->fn, state->call, listener) : 0;
  if (callback == 0) {
    // Undoes the steps taken so far: the listener is removed first, so nothing can refer to the
    // handles, and then both are released. The script gets 0, which is no callback id.
    if (listener) vb::unlisten(t.block, listener);
    wrenReleaseHandle(vm, state->fn);
    wrenReleaseHandle(vm, state->call);
    set_num(vm, 0);
    return;
  }
  state->listener = listener;
  state->callback = callback;
  // Without this entry unlisten(_,_) would not recognise the callback and would answer false.
  listen_callbacks().remember(callback, state);
  // The script receives the id of the callback record, not the listener id of the block system,
  // and has to hand this one to unlisten(_,_).
  set_num(vm, callback);
}

// Removes the listener only when the callback was made by listen(_,_) for
// this very block, and then releases the callback record with its function
// and call handles. Any other id (another block's listener, a stale id,
// another module's callback) removes and releases nothing: false.
void vexa_blocks_Block_unlisten(WrenVM* vm) {
  Target t;
  u32 callback = 0;
  if (!block_arg(vm, t) || !handle(vm, 2, "Block.unlisten: the callback id", callback)) return;
  bool removed = false;
  MadeCallbacks<Listener>& known = listen_callbacks();
  const auto it = known.made.find(callback);
  if (it != known.made.end()) {
    const std::shared_ptr<Listener> state = it->second.lock();
    // The entry must still be alive, come from this VM and name this block. The last test asks the
    // record itself, since an entry can remain after its record was destroyed elsewhere and the id
    // given out again.
    const bool mine = state && state->vm == vm && state->callback == callback && state->block == t.block &&
                      state->listener != 0 && callback_get_listener(callback) == state->listener;
    // The block system is asked only after all ownership tests have passed, and the record is
    // destroyed only if it really removed the listener. Destroying it earlier would release
    // handles that a live listener still uses.
    if (mine && vb::unlisten(t.block, state->listener)) {
      removed = true;
      // `state` was locked above, so the Listener survives the removal of its owner until this
      // block ends.
      known.made.erase(it);
      destroy_callback(callback);
    }
  }
  // A repeated call for the same callback finds no entry and answers false without aborting.
  wrenSetSlotBool(vm, 0, removed);
}

// ---------------------------------------------------------------------------
// The table

struct Binding {
  // The method name with one underscore per argument, as Wren spells it. This is what separates
  // overloads such as get(_,_) and get(_,_,_).
  const char* signature;
  WrenForeignMethodFn fn;
};

constexpr Binding kBindings[] = {
    {"define(_,_)", vexa_blocks_Block_define},
    {"has(_)", vexa_blocks_Block_has},
    {"create(_)", vexa_blocks_Block_create_1},
    {"create(_,_)", vexa_blocks_Block_create_2},
    {"valid(_)", vexa_blocks_Block_valid},
    {"count(_)", vexa_blocks_Block_count},
    {"get_type_id(_)", vexa_blocks_Block_get_type_id},
    {"default_for_type(_)", vexa_blocks_Block_default_for_type},
    {"append(_,_,_)", vexa_blocks_Block_append_3},
    {"append(_,_)", vexa_blocks_Block_append_2},
    {"field_count(_)", vexa_blocks_Block_field_count},
    {"compile_to_bytes(_)", vexa_blocks_Block_compile_to_bytes},
    {"compile_to_file(_,_)", vexa_blocks_Block_compile_to_file},
    {"compile_to_vx(_)", vexa_blocks_Block_compile_to_vx},
    {"compile_to_vx_file(_,_)", vexa_blocks_Block_compile_to_vx_file},
    {"parse(_)", vexa_blocks_Block_parse},
    {"parse_onto(_,_,_)", vexa_blocks_Block_parse_onto},
    {"add(_,_)", vexa_blocks_Block_add},
    {"remove(_,_)", vexa_blocks_Block_remove},
    {"set_handle(_,_,_)", vexa_blocks_Block_set_handle},
    {"get_handle(_,_)", vexa_blocks_Block_get_handle_2},
    {"get_handle(_,_,_)", vexa_blocks_Block_get_handle_3},
    {"get(_,_)", vexa_blocks_Block_get_2},
    {"get(_,_,_)", vexa_blocks_Block_get_3},
    {"get_at(_,_)", vexa_blocks_Block_get_at},
    {"set_transient(_,_,_)", vexa_blocks_Block_set_transient},
    {"get_transient(_,_)", vexa_blocks_Block_get_transient},
    {"filter_handles(_,_,_,_)", vexa_blocks_Block_filter_handles},
    {"make_field_snapshot(_,_,_)", vexa_blocks_Block_make_field_snapshot},
    {"make_instance_snapshot(_,_)", vexa_blocks_Block_make_instance_snapshot},
    {"apply_snapshot(_,_,_)", vexa_blocks_Block_apply_snapshot},
    {"field_name(_,_)", vexa_blocks_Block_field_name},
    {"field_index(_,_)", vexa_blocks_Block_field_index},
    {"field_type(_,_)", vexa_blocks_Block_field_type},
    {"field_is_array(_,_)", vexa_blocks_Block_field_is_array},
    {"field_get_options(_,_)", vexa_blocks_Block_field_get_options},
    {"field_get_group(_,_)", vexa_blocks_Block_field_get_group},
    {"field_get_tag(_,_)", vexa_blocks_Block_field_get_tag},
    {"field_get_display(_,_)", vexa_blocks_Block_field_get_display},
    {"field_get_hidden(_,_,_)", vexa_blocks_Block_field_get_hidden},
    {"field_get_modified(_,_,_)", vexa_blocks_Block_field_get_modified_3},
    {"field_get_modified(_,_,_,_)", vexa_blocks_Block_field_get_modified_4},
    {"field_set_modified(_,_,_,_)", vexa_blocks_Block_field_set_modified_4},
    {"field_set_modified(_,_,_,_,_)", vexa_blocks_Block_field_set_modified_5},
    {"field_array_capacity(_,_,_)", vexa_blocks_Block_field_array_capacity},
    {"field_array_count(_,_,_)", vexa_blocks_Block_field_array_count},
    {"field_array_resize(_,_,_,_)", vexa_blocks_Block_field_array_resize},
    {"field_array_add(_,_,_)", vexa_blocks_Block_field_array_add},
    {"field_array_remove(_,_,_,_)", vexa_blocks_Block_field_array_remove},
    {"field_array_swap(_,_,_,_,_)", vexa_blocks_Block_field_array_swap},
    {"field_array_clear(_,_,_)", vexa_blocks_Block_field_array_clear},
    {"field_array_index_of_element_id(_,_,_,_)", vexa_blocks_Block_field_array_index_of_element_id},
    {"field_array_get_element_id(_,_,_,_)", vexa_blocks_Block_field_array_get_element_id},
    {"field_array_set_element_id(_,_,_,_,_)", vexa_blocks_Block_field_array_set_element_id},
    {"field_array_get_element_order(_,_,_,_)", vexa_blocks_Block_field_array_get_element_order},
    {"field_array_set_element_order(_,_,_,_,_)", vexa_blocks_Block_field_array_set_element_order},
    {"field_array_get_element_order_range(_,_,_)", vexa_blocks_Block_field_array_get_element_order_range},
    {"field_get(_,_,_)", vexa_blocks_Block_field_get_3},
    {"field_get(_,_,_,_)", vexa_blocks_Block_field_get_4},
    {"field_set(_,_,_,_)", vexa_blocks_Block_field_set_4},
    {"field_set(_,_,_,_,_)", vexa_blocks_Block_field_set_5},
    {"listen(_,_)", vexa_blocks_Block_listen},
    {"unlisten(_,_)", vexa_blocks_Block_unlisten},
};
// Has to be changed together with the table: a row added or dropped without adjusting the number
// stops the build.
static_assert(sizeof(kBindings) / sizeof(kBindings[0]) == 63);

}  // namespace

WrenForeignMethodFn bind_method(WrenVM*, const char* class_name, bool, const char* signature) {
  // The VM and the static flag are ignored, but the class name has to be `Block`. A null answer
  // goes back to the VM without a log line, because the dispatcher returns this result directly
  // for "vexa: blocks".
  if (!class_name || !signature || std::strcmp(class_name, "Block") != 0) return nullptr;
  for (const Binding& b : kBindings)
    if (std::strcmp(b.signature, signature) == 0) return b.fn;
  return nullptr;
}

// Both callbacks in the result are null. The dispatcher sends foreign classes of the blocks,
// render, assets and world modules here, so none of them gets an allocator or a finalizer.
WrenForeignClassMethods bind_class(const char*) { return WrenForeignClassMethods{}; }

}  // namespace vexa::script::blocks
