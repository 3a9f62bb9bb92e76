// Entities and the modifier registry from scripts: class `Entity` (creating,
// destroying and finding entities; their UUIDs, names, folders and notes),
// class `Modifier` of "vexa: world/modifier" (the modifier types an entity
// has) and class `Modifiers` (the registry's (type, entity, UUID) records).
#include "script/vexa.script.h"
#include "script/vexa.script.internal.h"
#include "script/vexa.script.render.h"
#include "script/vexa.script.world.h"
#include "vexa.blocks.h"
#include "vexa.names.h"
#include "vexa.set.h"
#include "vexa.unique.h"
#include "world/vexa.world.context.h"
#include "world/vexa.world.modifiers.blocks.h"
#include "vx/memory.h"

namespace vexa::script::world {

namespace w = vexa::world;

namespace {

// Zero stands for no entity and becomes a Wren null, so a script can test the result directly.
// set_entity_or_zero further down hands the zero on as a handle instead; which of the two a method
// uses is part of what scripts see.
void set_entity_or_null(WrenVM* vm, u32 entity) {
  if (entity) {
    set_handle_slot(vm, 0, HandleTag::entity, entity);
  } else {
    wrenSetSlotNull(vm, 0);
  }
}

// The slot must already exist. Slot 0 is there in a foreign call, and set_uuid_list ensures slot 1
// before it calls this.
void set_uuid_text(WrenVM* vm, int slot, const vexa::unique::UUID& uuid) {
  const vexa::unique::UUIDText text = vexa::unique::uuid_to_string(uuid);
  // 36 is the length of a UUID in text form: 32 hex digits in groups of 8, 4, 4, 4 and 12 plus 4
  // hyphens. Wren copies the bytes into its own String, so the local text may go out of scope
  // afterwards.
  wrenSetSlotBytes(vm, slot, text.text, 36);
}

// A new List in slot 0 of UUID texts.
void set_uuid_list(WrenVM* vm, const vx::Array<vexa::unique::UUID>& uuids) {
  // Slot 1 serves as scratch for each text and overwrites the caller's first argument, so callers
  // must have read their arguments before they come here. An empty array gives an empty List, not
  // null.
  wrenEnsureSlots(vm, 2);
  wrenSetSlotNewList(vm, 0);
  for (u32 i = 0; i < uuids.size; ++i) {
    set_uuid_text(vm, 1, uuids.data[i]);
    // Index -1 appends, which keeps the order of the array; for an address that order is the path
    // itself.
    wrenInsertInList(vm, 0, -1, 1);
  }
}

// The recorded text of a name id as a String result, null when there is none.
void set_name_or_null(WrenVM* vm, vexa::ID32 id) {
  u32 length = 0;
  // Id 0 skips the lookup and counts as no name. An id whose text was not recorded also ends as
  // null, which is why the setters below pass record = true to name_arg.
  const char* text = id ? vexa::names::get(id, &length) : nullptr;
  if (text) {
    // The recorded length is passed on, so the String does not depend on a terminator.
    wrenSetSlotBytes(vm, 0, text, length);
  } else {
    wrenSetSlotNull(vm, 0);
  }
}

// --- Entity -------------------------------------------------------------------------

void entity_create(WrenVM* vm) {
  w::World world;
  // world_arg has already aborted the fiber when it returns false, so the method just ends and no
  // entity is made. The other bindings rely on their argument readers in the same way.
  if (world_arg(vm, 1, world)) set_made_handle_slot(vm, HandleTag::entity, w::create_entity(world), "an entity");
}

void entity_create_named(WrenVM* vm) {
  w::World world;
  if (!world_arg(vm, 1, world)) return;
  // Tested ahead of name_arg so that a wrong type gets this message and not the general one of the
  // string reader. A String that is too long is still refused by name_arg.
  if (wrenGetSlotType(vm, 2) != WREN_TYPE_STRING) {
    abort_fiber(vm, "expected a String for the Entity name");
    return;
  }
  vexa::ID32 name = 0;
  if (name_arg(vm, 2, "entity name", true, name))
    set_made_handle_slot(vm, HandleTag::entity, w::create_entity_named(world, name), "an entity");
}

void entity_destroy(WrenVM* vm) {
  w::Entity e;
  // entity_arg has checked both the entity and its world, so destroying the same handle a second
  // time aborts the fiber and does not reach destroy_entity.
  if (entity_arg(vm, 1, "entity", e)) w::destroy_entity(e);
}

// The entity of a UUID, null when none; the world keeps a destroyed entity's
// UUID entry, which finds nothing here.
void entity_get(WrenVM* vm) {
  vexa::unique::UUID uuid;
  // Text whose UUID has a zero first half aborts here. Null is therefore the answer for a readable
  // UUID that finds no live entity, not for bad text.
  if (!uuid_arg(vm, 1, uuid)) return;
  const u32 entity = w::entity_get_by_uuid(uuid);
  set_entity_or_null(vm, w::entity_handle_alive(entity) ? entity : 0);
}

void entity_get_uuid(WrenVM* vm) {
  w::Entity e;
  if (entity_arg(vm, 1, "entity", e)) set_uuid_text(vm, 0, w::entity_get_uuid(e));
}

void entity_set_uuid(WrenVM* vm) {
  w::Entity e;
  const char* text = nullptr;
  uint32_t length = 0;
  // Both arguments are read before the entity is touched. The || stops at the first failure, so a
  // dead entity is reported and the text is then not looked at.
  if (!entity_arg(vm, 1, "entity", e) || !args::string(vm, 2, "uuid", text, length)) return;
  w::entity_set_uuid(e, text);
}

void entity_get_folder(WrenVM* vm) {
  w::Entity e;
  // The world stores the folder as a name id; the script gets its text back, or null if the id is
  // 0 or has no recorded text.
  if (entity_arg(vm, 1, "entity", e)) set_name_or_null(vm, w::entity_get_folder(e));
}

void entity_set_folder(WrenVM* vm) {
  w::Entity e;
  vexa::ID32 folder = 0;
  // The folder text is recorded as well as hashed, since entity_get_folder can turn the id back
  // into text only through the name registry.
  if (entity_arg(vm, 1, "entity", e) && name_arg(vm, 2, "folder", true, folder)) w::entity_set_folder(e, folder);
}

void entity_get_name(WrenVM* vm) {
  w::Entity e;
  // Unlike the folder, the name goes out as its numeric id and not as text. A double holds each
  // 32-bit integer exactly, so the id survives the conversion.
  if (entity_arg(vm, 1, "entity", e)) wrenSetSlotDouble(vm, 0, (double)w::entity_get_name(e));
}

void entity_set_name(WrenVM* vm) {
  w::Entity e;
  vexa::ID32 name = 0;
  if (entity_arg(vm, 1, "entity", e) && name_arg(vm, 2, "name", true, name)) w::entity_set_name(e, name);
}

void entity_get_named(WrenVM* vm) {
  w::World world;
  vexa::ID32 name = 0;
  // No match gives null. A world that is not valid aborts before the name is read.
  if (world_arg(vm, 1, world) && name_arg(vm, 2, "name", true, name))
    set_entity_or_null(vm, w::entity_get_named(world, name));
}

void entity_get_named_all(WrenVM* vm) {
  w::World world;
  vexa::ID32 name = 0;
  if (!world_arg(vm, 1, world) || !name_arg(vm, 2, "name", true, name)) return;
  // The ids live in a temporary allocator that ends with this call. set_entity_list copies them
  // into the Wren List as tagged handles, so nothing points back into it.
  vx::TempAllocator<1024> ta;
  vx::Array<u32> ids(ta);
  w::entity_get_named_all(world, name, ids);
  set_entity_list(vm, ids.data, ids.size);
}

void entity_get_world(WrenVM* vm) {
  w::Entity e;
  // entity_arg looked up the owning world while checking the handle, so e.world is ready to use
  // here.
  if (entity_arg(vm, 1, "entity", e)) set_handle_slot(vm, 0, HandleTag::world, e.world);
}

void entity_valid(WrenVM* vm) {
  u32 id = 0;
  // entity_tag_arg checks the kind of the handle but not whether the entity lives: entity_arg
  // would abort on a dead entity, the very case this method has to answer with false. Keeping ok
  // apart from id matters too, because a handle of another kind may carry the number of a live
  // entity and must still give false.
  const bool ok = entity_tag_arg(vm, 1, id);
  wrenSetSlotBool(vm, 0, ok && w::entity_valid(id));
}

void entity_valid_handle(WrenVM* vm) {
  u32 id = 0;
  // Reads its argument as entity_valid does, for the same reason; the two differ in the world
  // function they ask.
  const bool ok = entity_tag_arg(vm, 1, id);
  wrenSetSlotBool(vm, 0, ok && w::entity_valid_handle(id));
}

void entity_note_add(WrenVM* vm) {
  w::Entity e;
  vexa::ID32 note = 0;
  // The note functions take the bare entity id without its world, so the liveness check in
  // entity_arg has to come first.
  if (entity_arg(vm, 1, "entity", e) && name_arg(vm, 2, "note", true, note)) w::entity_add_note(e.id, note);
}

void entity_note_remove(WrenVM* vm) {
  w::Entity e;
  vexa::ID32 note = 0;
  if (entity_arg(vm, 1, "entity", e) && name_arg(vm, 2, "note", true, note)) w::entity_remove_note(e.id, note);
}

void entity_note_has(WrenVM* vm) {
  w::Entity e;
  vexa::ID32 note = 0;
  // The note text is hashed to the same id that note_add stored, so the comparison is by id and a
  // note matches only on the exact same bytes.
  if (entity_arg(vm, 1, "entity", e) && name_arg(vm, 2, "note", true, note))
    wrenSetSlotBool(vm, 0, w::entity_has_note(e.id, note));
}

// --- contexts and addresses ---------------------------------------------------------

void set_entity_or_zero(WrenVM* vm, u32 entity) { set_handle_slot(vm, 0, HandleTag::entity, entity); }

void entity_get_context_id(WrenVM* vm) {
  w::Entity e;
  // The context id is a name id, so it comes back as text, or as null when it is 0 or unrecorded.
  if (entity_arg(vm, 1, "entity", e)) set_name_or_null(vm, w::entity_get_context_id(e));
}

void entity_get_context_origin(WrenVM* vm) {
  w::Entity e;
  // A zero origin is written as an entity handle and not as null, so scripts have to test the
  // handle and not compare with null.
  if (entity_arg(vm, 1, "entity", e)) set_entity_or_zero(vm, w::entity_get_context_origin(e));
}

void entity_get_context_instance_uuid(WrenVM* vm) {
  w::Entity e;
  if (!entity_arg(vm, 1, "entity", e)) return;
  const vexa::unique::UUID uuid = w::entity_get_context_instance_uuid(e);
  // A UUID with either half zero counts as no instance and gives null. The registry queries below
  // test the first half alone.
  if (uuid.first == 0 || uuid.second == 0) {
    wrenSetSlotNull(vm, 0);
  } else {
    set_uuid_text(vm, 0, uuid);
  }
}

void entity_get_context_type(WrenVM* vm) {
  w::Entity e;
  // The enum is cast to u32 and then to double because Wren has one number type; scripts see the
  // raw enum value, so renumbering the enum changes what they get.
  if (entity_arg(vm, 1, "entity", e)) wrenSetSlotDouble(vm, 0, (double)(u32)w::entity_get_context_type(e));
}

void entity_get_context(WrenVM* vm) {
  w::Entity e;
  if (entity_arg(vm, 1, "entity", e)) set_entity_or_zero(vm, w::entity_get_context(e));
}

void entity_get_context_address(WrenVM* vm) {
  w::Entity e, root;
  if (!entity_arg(vm, 1, "entity", e) || !entity_arg(vm, 2, "entity", root)) return;
  // entity_get_context_address receives only root.id, so the two worlds have to be compared here,
  // while both are at hand from entity_arg.
  if (e.world != root.world) {
    abort_fiber(vm, "vexa / entity / context / expected context and entity to be in the same world?");
    return;
  }
  vx::TempAllocator<1024> ta;
  vx::Array<vexa::unique::UUID> address(ta);
  w::entity_get_context_address(e, root.id, address);
  set_uuid_list(vm, address);
}

void entity_get_origin_address(WrenVM* vm) {
  w::Entity e;
  if (!entity_arg(vm, 1, "entity", e)) return;
  vx::TempAllocator<1024> ta;
  vx::Array<vexa::unique::UUID> address(ta);
  // Takes no root, unlike entity_get_context_address, so there is no second world to compare.
  w::entity_get_origin_address(e, address);
  set_uuid_list(vm, address);
}

// The root must be a live entity of a live world too: registering into the
// context of a destroyed root would keep an entry nothing frees.
void entity_init_into_context(WrenVM* vm) {
  w::Entity e, root;
  if (entity_arg(vm, 1, "entity", e) && entity_arg(vm, 2, "entity", root)) w::entity_init_into_context(e, root.id);
}

void entity_get_addressed(WrenVM* vm) {
  w::Entity root;
  if (!entity_arg(vm, 1, "entity", root)) return;
  // The upper bound given here must stay equal to the size of path below, since the loop writes
  // path[i] with no check of its own.
  ObjList* list = args::list(vm, 2, "address", 0, w::kMaxAddressDepth);
  if (!list) return;
  vexa::unique::UUID path[w::kMaxAddressDepth];
  const u32 count = (u32)list->elements.count;
  for (u32 i = 0; i < count; ++i) {
    const Value v = list->elements.data[i];
    // A List can hold values of mixed types, so each element is tested before AS_STRING, which is
    // a plain cast. One wrong element aborts the whole call before anything is looked up.
    if (!IS_STRING(v)) {
      abort_fiber(vm, "address elements must be UUID Strings");
      return;
    }
    const ObjString* text = AS_STRING(v);
    // Parsed directly and not through uuid_arg, which reads a slot and not a list element. The
    // value goes into the path as parsed, without the zero test uuid_arg makes.
    path[i] = vexa::unique::uuid_from_string(std::string_view(text->value, text->length));
  }
  // A result of 0 goes out as an entity handle, not as null.
  set_entity_or_zero(vm, w::entity_get_addressed(root.id, path, count));
}

// --- Modifier -----------------------------------------------------------------------

// The script modifiers live in the world's data blocks: these two read the
// blocks, not the registry of module records.
void modifier_get_attached(WrenVM* vm) {
  w::Entity e;
  if (!entity_arg(vm, 1, "entity", e)) return;
  const uint32_t set = w::modifier_get_attached(e.id);
  // modifier_get_attached builds the Set itself and returns its handle; 0 is taken to mean that no
  // Set could be made, with the same message as set_new_set.
  if (!set) {
    abort_fiber(vm, "a Set could not be made (the set store is not running)");
    return;
  }
  set_handle_slot(vm, 0, HandleTag::set, set);
}

void modifier_has(WrenVM* vm) {
  vexa::ID32 type = 0;
  w::Entity e;
  // The type is argument 1 and the entity argument 2, the reverse of the Entity methods. The type
  // is read first, so its message wins when both arguments are wrong.
  if (name_arg(vm, 1, "modifier type", true, type) && entity_arg(vm, 2, "entity", e))
    wrenSetSlotBool(vm, 0, w::modifier_has(type, e.id));
}

// The instance report in slot 0: {"modifiers": [[type text, first index, count], ...]}.
void set_instance_report(WrenVM* vm, const vx::Array<w::ModifierLoadResult>& results) {
  // Slot 0 holds the map, 1 the key, 2 the outer list, 3 the current row and 4 the current cell.
  // Slots 1 and 2 still hold the script's arguments at this point, so the callers must have
  // finished reading them.
  wrenEnsureSlots(vm, 5);
  wrenSetSlotNewMap(vm, 0);
  wrenSetSlotString(vm, 1, "modifiers");
  wrenSetSlotNewList(vm, 2);
  for (u32 i = 0; i < results.size; ++i) {
    const w::ModifierLoadResult& r = results.data[i];
    // Each result needs a new List: the outer list keeps a reference, so reusing one row would
    // make the entries all show the last result.
    wrenSetSlotNewList(vm, 3);
    wrenSetSlotString(vm, 4, name_text(r.type));
    wrenInsertInList(vm, 3, -1, 4);
    // A result with first 3 and count 2 becomes [type, 3, 2], which covers the instances at index
    // 3 and 4.
    wrenSetSlotDouble(vm, 4, (double)r.first);
    wrenInsertInList(vm, 3, -1, 4);
    wrenSetSlotDouble(vm, 4, (double)r.count);
    wrenInsertInList(vm, 3, -1, 4);
    wrenInsertInList(vm, 2, -1, 3);
  }
  wrenSetMapValue(vm, 0, 1, 2);
}

void modifier_get_modifier_id(WrenVM* vm) {
  w::World world;
  int64_t block = 0;
  if (!world_arg(vm, 1, world) || !args::integer(vm, 2, 0, INT64_MAX, "block", block)) return;
  // A block with no modifier id gives null through set_name_or_null, not an abort.
  set_name_or_null(vm, w::modifier_get_modifier_id(world, (u32)block));
}

void modifier_create(WrenVM* vm) {
  vexa::ID32 type = 0;
  w::Entity e;
  // Both arguments are read into locals before set_instance_report reuses their slots.
  if (!name_arg(vm, 1, "modifier type", true, type) || !entity_arg(vm, 2, "entity", e)) return;
  vx::TempAllocator<1024> ta;
  vx::Array<w::ModifierLoadResult> results(ta);
  w::modifier_create(type, e.id, results);
  set_instance_report(vm, results);
}

// Makes sure the type's blocks exist in the entity's world and removes
// nothing: the instance goes when the scripts run the detach notification,
// so the report is always empty.
void modifier_destroy(WrenVM* vm) {
  vexa::ID32 type = 0;
  w::Entity e;
  if (!name_arg(vm, 1, "modifier type", true, type) || !entity_arg(vm, 2, "entity", e)) return;
  vx::TempAllocator<1024> ta;
  vx::Array<w::ModifierLoadResult> results(ta);
  w::modifier_destroy(type, e.id, results);
  // The script receives {"modifiers": []}, the same shape modifier_create reports, so it can
  // handle both results with the same code.
  set_instance_report(vm, results);
}

// --- Modifiers ----------------------------------------------------------------------

// The (type, entity, UUID) of a new or replaced record: a live entity, so
// that no record is made for an entity that is gone.
bool record_args(WrenVM* vm, vexa::ID32& type, w::Entity& e, vexa::unique::UUID& uuid) {
  // The readers run from left to right and stop at the first failure, so one message is given. On
  // false some of the outputs may already be filled, and callers must not use them.
  return name_arg(vm, 1, "modifier type", true, type) && entity_arg(vm, 2, "entity", e) && uuid_arg(vm, 3, uuid);
}

void modifiers_attach_uuid(WrenVM* vm) {
  vexa::ID32 type = 0;
  w::Entity e;
  vexa::unique::UUID uuid;
  if (record_args(vm, type, e, uuid)) w::modifiers_attach_uuid(type, e.id, uuid);
}

// A record may be removed after its entity is gone (any entity handle but
// none): the records a script made under its own types outlive their entity.
void modifiers_detach_uuid(WrenVM* vm) {
  vexa::ID32 type = 0;
  u32 entity = 0;
  vexa::unique::UUID uuid;
  // entity_tag_arg and not entity_arg, since the latter aborts on an entity that has been
  // destroyed.
  if (!name_arg(vm, 1, "modifier type", true, type) || !entity_tag_arg(vm, 2, entity)) return;
  // The tag reader does not rule out a zero handle, so it is refused here with the message
  // entity_arg uses, before the UUID is read.
  if (entity == 0) {
    abort_fiberf(vm, kDeadEntity, 0u, "entity");
    return;
  }
  if (uuid_arg(vm, 3, uuid)) w::modifiers_detach_uuid(type, entity, uuid, true);
}

void modifiers_set_uuid(WrenVM* vm) {
  vexa::ID32 type = 0;
  w::Entity e;
  vexa::unique::UUID uuid;
  // Needs the same live entity and readable UUID as modifiers_attach_uuid; the two differ in the
  // registry call.
  if (record_args(vm, type, e, uuid)) w::modifiers_set_uuid(type, e.id, uuid);
}

// The type and entity of the registry queries (the entity's tag only).
bool query_args(WrenVM* vm, vexa::ID32& type, u32& entity) {
  // A destroyed entity does not abort here: the registry is asked and its answer returned, which
  // fits records that can outlive their entity.
  return name_arg(vm, 1, "modifier type", true, type) && entity_tag_arg(vm, 2, entity);
}

void modifiers_get_uuid(WrenVM* vm) {
  vexa::ID32 type = 0;
  u32 entity = 0;
  if (!query_args(vm, type, entity)) return;
  const vexa::unique::UUID uuid = w::modifiers_get_uuid(type, entity);
  // A zero first half means that the registry has no record for this pair, and the script gets
  // null.
  if (uuid.first == 0) {
    wrenSetSlotNull(vm, 0);
  } else {
    set_uuid_text(vm, 0, uuid);
  }
}

void modifiers_has(WrenVM* vm) {
  vexa::ID32 type = 0;
  u32 entity = 0;
  // Asks the same lookup as modifiers_get_uuid with the same test, so this is true exactly where
  // that method returns text. Change both together.
  if (query_args(vm, type, entity)) wrenSetSlotBool(vm, 0, w::modifiers_get_uuid(type, entity).first != 0);
}

void modifiers_get_attached(WrenVM* vm) {
  u32 entity = 0;
  if (!entity_tag_arg(vm, 1, entity)) return;
  vx::TempAllocator<1024> ta;
  vx::Array<vexa::unique::UUID> uuids(ta);
  w::modifiers_get_attached(entity, uuids);
  set_uuid_list(vm, uuids);
}

void modifiers_get_attached_types(WrenVM* vm) {
  u32 entity = 0;
  if (!entity_tag_arg(vm, 1, entity)) return;
  vx::TempAllocator<1024> ta;
  vx::Array<vexa::ID32> types(ta);
  w::modifiers_get_attached_types(entity, types);
  // The types go out as numeric ids, not texts. set_list_result takes doubles, so the ids are
  // copied into a second array from the same temporary allocator, and both last until the List has
  // been made.
  vx::Array<double> numbers(ta);
  for (u32 i = 0; i < types.size; ++i) vx::array::push_back(numbers, (double)types.data[i]);
  render::set_list_result(vm, numbers.data, (int)numbers.size);
}

void modifiers_get_entities(WrenVM* vm) {
  vexa::ID32 type = 0;
  if (!name_arg(vm, 1, "modifier type", true, type)) return;
  vx::TempAllocator<1024> ta;
  vx::Array<u32> ids(ta);
  w::modifiers_get_entities(type, ids);
  // The ids become entity handles here; a type without records gives an empty List.
  set_entity_list(vm, ids.data, ids.size);
}

void modifiers_get_instances(WrenVM* vm) {
  vexa::ID32 type = 0;
  if (!name_arg(vm, 1, "modifier type", true, type)) return;
  vx::TempAllocator<1024> ta;
  vx::Array<vexa::unique::UUID> uuids(ta);
  w::modifiers_get_instances(type, uuids);
  set_uuid_list(vm, uuids);
}

void modifiers_get_module(WrenVM* vm) {
  vexa::unique::UUID uuid;
  // The module goes out as a plain number with no handle tag.
  if (uuid_arg(vm, 1, uuid)) wrenSetSlotDouble(vm, 0, (double)w::modifiers_get_module(uuid));
}

void modifiers_get_entity(WrenVM* vm) {
  vexa::unique::UUID uuid;
  // Has no null branch: a zero entity is written as an entity handle, in contrast to entity_get.
  if (uuid_arg(vm, 1, uuid)) set_handle_slot(vm, 0, HandleTag::entity, w::modifiers_get_entity(uuid));
}

// The world, data or runtime block of a modifier type in a world (made on
// first use); null for another selector.
void modifiers_get_or_create_block(WrenVM* vm) {
  w::World world;
  vexa::ID32 type = 0, selector = 0;
  if (!world_arg(vm, 1, world)) return;
  // The type is checked before name_arg so that a wrong one gets this message.
  if (wrenGetSlotType(vm, 2) != WREN_TYPE_STRING) {
    abort_fiber(vm, "invalid string for module id");
    return;
  }
  if (!name_arg(vm, 2, "modifier type", true, type) || !name_arg(vm, 3, "selector", true, selector)) return;
  // The selector is a String compared by its hashed id. An unknown one returns null before
  // modifier_get_block is reached, so a misspelt selector makes no block.
  if (selector != w::kSelectorWorld && selector != w::kSelectorData && selector != w::kSelectorRuntime) {
    wrenSetSlotNull(vm, 0);
    return;
  }
  const u32 block = w::modifier_get_block(world, type, selector);
  // A known selector with no block is an error, unlike an unknown selector. name_text can show the
  // type in the message because name_arg recorded its text above.
  if (!block) {
    abort_fiberf(vm, "modifier type `%s` has no modifier data loaded", name_text(type));
    return;
  }
  set_handle_slot(vm, 0, HandleTag::block, block);
}

}  // namespace

// Each row pairs a Wren signature, with one underscore per argument, with its function.
// bind_method finds a function by this text, so a signature must match the script's foreign
// declaration exactly; "create(_)" and "create(_,_)" are separate methods.
const MethodEntry kEntityMethods[] = {
    {"create(_)", entity_create},
    {"create(_,_)", entity_create_named},
    {"destroy(_)", entity_destroy},
    {"get(_)", entity_get},
    {"get_uuid(_)", entity_get_uuid},
    {"set_uuid(_,_)", entity_set_uuid},
    {"get_folder(_)", entity_get_folder},
    {"get_context_id(_)", entity_get_context_id},
    {"get_context_origin(_)", entity_get_context_origin},
    {"get_context_instance_uuid(_)", entity_get_context_instance_uuid},
    {"get_context_type(_)", entity_get_context_type},
    {"get_context(_)", entity_get_context},
    {"get_context_address(_,_)", entity_get_context_address},
    {"get_origin_address(_)", entity_get_origin_address},
    {"init_into_context(_,_)", entity_init_into_context},
    {"set_folder(_,_)", entity_set_folder},
    {"get_name(_)", entity_get_name},
    {"set_name(_,_)", entity_set_name},
    {"get_named(_,_)", entity_get_named},
    {"get_named_all(_,_)", entity_get_named_all},
    {"get_world(_)", entity_get_world},
    {"valid(_)", entity_valid},
    {"valid_handle(_)", entity_valid_handle},
    {"get_addressed(_,_)", entity_get_addressed},
    {"note_add(_,_)", entity_note_add},
    {"note_remove(_,_)", entity_note_remove},
    {"note_has(_,_)", entity_note_has},
};
// Taken from the array itself, so a new row is counted without further change. It has to stand
// where the table is defined, because sizeof needs the full array.
const int kEntityMethodCount = (int)(sizeof(kEntityMethods) / sizeof(kEntityMethods[0]));

// The row for this class in the lookup table names its module, so these methods bind only under
// "vexa: world/modifier".
const MethodEntry kModifierMethods[] = {
    {"get_attached(_)", modifier_get_attached},
    {"get_modifier_id(_,_)", modifier_get_modifier_id},
    {"create_(_,_)", modifier_create},
    {"destroy_(_,_)", modifier_destroy},
    {"has(_,_)", modifier_has},
};
const int kModifierMethodCount = (int)(sizeof(kModifierMethods) / sizeof(kModifierMethods[0]));

// Found by class name under each module, unlike Modifier. Both classes have get_attached(_): here
// it returns a List of the registry's UUIDs, there a Set read from the data blocks.
const MethodEntry kModifiersMethods[] = {
    {"attach_uuid(_,_,_)", modifiers_attach_uuid},
    {"detach_uuid(_,_,_)", modifiers_detach_uuid},
    {"set_uuid(_,_,_)", modifiers_set_uuid},
    {"get_uuid(_,_)", modifiers_get_uuid},
    {"has(_,_)", modifiers_has},
    {"get_attached(_)", modifiers_get_attached},
    {"get_attached_types(_)", modifiers_get_attached_types},
    {"get_entities(_)", modifiers_get_entities},
    {"get_instances(_)", modifiers_get_instances},
    {"get_module(_)", modifiers_get_module},
    {"get_entity(_)", modifiers_get_entity},
    {"get_or_create_block(_,_,_)", modifiers_get_or_create_block},
};
const int kModifiersMethodCount = (int)(sizeof(kModifiersMethods) / sizeof(kModifiersMethods[0]));

}  // namespace vexa::script::world
