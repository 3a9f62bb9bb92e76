// Block schemas in `vx` text: define_block reads a `block` node with its local
// `types` and its `fields` and registers the definition under the block type.
// Schema problems are logged at error level; a refused field leaves no row and
// never stops the definition. find_unknown_field_type lets a caller that must
// not define a type with a field left out (a script) refuse the text first.

#include <cstring>

#include "vexa.blocks.internal.h"
#include "vexa.blocks.vx.h"
#include "vexa.names.h"

namespace vexa::blocks {

using detail::make;
using detail::unmake;

namespace {

// Largest inline room of an array field, in elements.
constexpr i32 kMaxArrayCount = 65536;

// Hashes by the node's length, as read_type_text does for type names, so a name gives the same id
// wherever in the schema it is written.
ID32 node_id(const VXNode& node) { return vexa::id32(node.string, (u32)node.length); }

// A string label (`group`, `tag`, `display`): its id, `fallback` when absent,
// and `fallback` with a logged message when of another kind.
template <typename Log>
ID32 read_label(const VXNode& node, ID32 fallback, Log&& log_wrong_kind) {
  if (node.is_empty()) return fallback;
  if (node.is_string()) return node_id(node);
  // A label of the wrong kind costs only the label: the message is logged and the field goes on
  // with the fallback, which is 0 for `group` and `tag` and the field's own id for `display`.
  log_wrong_kind();
  return fallback;
}

// A field's type text: `t`, `[t]`, `.name` or `[.name]`; `ok` false for an
// array type without its closing bracket or element type.
struct TypeText {
  // Stays false until the text has been read to the end, so the early return for a bad array type
  // reports failure by itself.
  bool ok = false;
  bool is_array = false;
  bool is_local = false;
  ID32 element = 0;
};
// Strips the brackets first and the dot second, so both flags can be set at once. `[.mode]` has
// length 7: the brackets leave `.mode` with length 5, the dot leaves `mode` with length 4, and
// only `mode` is hashed.
TypeText read_type_text(const char* text, u32 length) {
  TypeText t;
  t.is_array = length > 0 && text[0] == '[';
  if (t.is_array) {
    // Three characters is the shortest array type, one for the element between two brackets; `[]`
    // and `[f32` both end here.
    if (length < 3 || text[length - 1] != ']') return t;
    text += 1;
    length -= 2;
  }
  t.is_local = length > 0 && text[0] == '.';
  if (t.is_local) {
    text += 1;
    length -= 1;
  }
  t.element = vexa::id32(text, length);
  t.ok = true;
  return t;
}

// Releases a field that never reached a definition's arrays. The view at position 0 lives inside
// the store's bytes, so it has to be freed before the store is. A store of size 0 has no view to
// free yet. `a` must be the allocator that new_field used.
void free_field(vx::Allocator& a, BlockField& f) {
  if (f.is_array && f.field && f.field->size > 0) FSView_free(reinterpret_cast<FSView*>(f.field->data));
  unmake(a, f.field);
  unmake(a, f.modified);
  f.field = nullptr;
  f.modified = nullptr;
  f.refresh();
}

}  // namespace

// Works in two stages: everything that can refuse the field comes first, and only then is one
// entry appended to each of the definition's field arrays. A return of false therefore leaves
// `def` as it was. A bad label or a bad `if` is logged but does not refuse the field. It serves
// both the fields of a block and those of a local object type, whose definition is passed as
// `def`.
bool get_field_from_vx(const VXNode& field, BlockStructData* def) {
  VEXA_BLOCKS_CHECK(def != nullptr, false);
  if (!field.is_node()) {
    vexa::log::error("field is missing a valid `name` (must be a string)\n");
    return false;
  }
  const VXNode& name = field.get("name");
  const VXNode& type = field.get("type");
  const VXNode& def_node = field.get("default");
  const VXNode& if_node = field.get("if");
  if (!name.is_string()) {
    vexa::log::error("field is missing a valid `name` (must be a string)\n");
    return false;
  }
  const char* field_name = name.string;
  if (!type.is_string()) {
    vexa::log::error("field is missing a valid `type` name `{}`\n", field_name);
    return false;
  }
  const ID32 id = node_id(name);

  const TypeText type_text = read_type_text(type.string, (u32)type.length);
  if (!type_text.ok) {
    vexa::log::error("field `{}` has an invalid array type `{}`, expected `[type]`\n", field_name, type.string);
    return false;
  }
  const bool is_array = type_text.is_array;
  const bool is_local = type_text.is_local;
  const ID32 element_id = type_text.element;

  const ID32 group = read_label(field.get("group"), 0u, [&] {
    vexa::log::error(
        "field `{}` has group, but of the wrong type. Expected a string group name like group=\"example\".\n",
        field_name);
  });
  const ID32 tag = read_label(field.get("tag"), 0u, [&] {
    vexa::log::error("field `{}` has tag, but of the wrong type. Expected a string tag like tag=\"example\".\n",
                     field_name);
  });
  const ID32 display = read_label(field.get("display"), id, [&] {
    vexa::log::error("field `{}` has display, but of the wrong type. Expected a string like display=\"example\".\n",
                     field_name);
  });

  // A pair of zeros means no condition. Each failure below logs and leaves it so, and the field is
  // still added, without a condition.
  FieldIf condition{0, 0};
  if (!if_node.is_empty()) {
    if (if_node.is_node() && if_node.size() == 1) {
      int key_length = 0;
      const char* key = if_node.key_text(0, &key_length);
      const ID32 key_id = vexa::id32(key, (u32)key_length);
      const VXNode& wanted = if_node.child(0);
      // Only fields already appended to `def` can be found, which is what makes the order of
      // fields in the schema matter: a field can't depend on itself, on a later one, or on an
      // earlier one that was refused.
      int target = -1;
      for (u32 i = 0; i < vx::array::size(def->field_id); ++i)
        if (def->field_id[i] == key_id) {
          target = (int)i;
          break;
        }
      // The key must name an option field and the wanted value must be a string, since the
      // condition is stored as two ids, the field's and the value's.
      if (target >= 0 && def->field_type[(u32)target] == BlockFieldType::option && wanted.is_string()) {
        condition = {key_id, node_id(wanted)};
      } else {
        vexa::log::error(
            "field `{}` has condition 'if', but the if part isn't right. The key inside points to an invalid field, "
            "it needs to name a field that's defined before this field, and it has to be an option field\n",
            field_name);
      }
    } else {
      vexa::log::error(
          "field `{}` has condition 'if', but the if part isn't right. Expected a map like `if={{ field=\"value\" }}` "
          "with a single key for the conditional field, and the field must be an option that is defined before "
          "this field\n",
          field_name);
    }
  }

  // A scalar keeps 1 and its `count`, if any, is not read. For an array `count` is required.
  i32 count = 1;
  if (is_array) {
    const VXNode& count_node = field.get("count");
    if (!count_node.is_number()) {
      vexa::log::error("field `{}` is missing a valid `count` specified for the array (must be a number)\n",
                       field_name);
      return false;
    }
    count = convert_number<i32>(count_node.number);
    // Zero is taken as 1 while negative counts are refused: 0 gives room for 1 element, -1 fails,
    // 65536 passes and 65537 fails.
    if (count == 0) count = 1;
    if (count < 0) {
      vexa::log::error("field `{}` has invalid `count` specified for the array (must be a number > 0)\n",
                       field_name);
      return false;
    }
    if (count > kMaxArrayCount) {
      vexa::log::error("field `{}` has a `count` of {} for the array, more than the largest of {}\n", field_name,
                       count, kMaxArrayCount);
      return false;
    }
    // Checked before anything is allocated, so this return, like the ones above it, has nothing to
    // free.
    if (!def_node.is_empty() && !def_node.is_list()) {
      vexa::log::error("field `{}` has invalid default, expected a list (must be a number > 0)\n", field_name);
      return false;
    }
  }

  vx::Allocator& a = *def->allocator;
  // Makes an empty store and its modified flags; position 0 is filled later by get_default or
  // new_object_field. The record holds plain pointers, so until it is appended to `def` each
  // failing path has to call free_field.
  auto new_field = [&](u32 element_size) {
    BlockField f;
    f.is_array = is_array;
    f.field = make<vx::FSArray>(a, "get_field_from_vx", a, element_size);
    f.modified = make<vx::Array<u8>>(a, "get_field_from_vx", a);
    f.refresh();
    return f;
  };
  // An object field: position 0 holds no block (scalar) or an empty view.
  auto new_object_field = [&](BlockField& f) -> bool {
    // An array may spell out an empty list as its default, as that says the same as giving none. A
    // list with elements is refused, as is a default of another kind on a scalar. The test
    // precedes new_field, so refusing leaves nothing to free.
    const bool default_ok = def_node.is_empty() || (is_array && def_node.is_list() && def_node.size() == 0);
    if (!default_ok) {
      vexa::log::error("field `{}` is a struct type and can't specify a default!\n", field_name);
      return false;
    }
    // Nested blocks are stored as 4-byte handles: a scalar position is one handle, an array
    // position a view with inline room for `count` of them.
    f = new_field(is_array ? view_stride((u32)count, 4) : 4u);
    vx::array::push_back(*f.modified, (u8)0);
    vx::fsarray::resize(*f.field, 1);
    // Clears the whole position, which for a scalar writes handle 0, no block. It must come before
    // FSView_init, or it would wipe the view that sets up.
    std::memset(f.field->data, 0, f.field->_element_size);
    if (is_array) FSView_init(reinterpret_cast<FSView*>(f.field->data), (u64)count, 4);
    f.refresh();
    return true;
  };

  BlockField f{};
  BlockFieldType field_type{};
  u64 field_type_key = 0;
  // The enum's values are the ids of the type names, so the cast is the whole lookup;
  // type_is_valid then tells whether the id is one of them. `object` is tested apart because its
  // position 0 is built without get_default.
  const BlockFieldType as_type = (BlockFieldType)element_id;
  if (type_is_valid(as_type) && as_type != BlockFieldType::object) {
    field_type = as_type;
    const u32 size = type_size(as_type);
    f = new_field(is_array ? view_stride((u32)count, size) : size);
    // The last argument tells get_default which form to expect: 0 for a scalar, the inline room
    // for an array. The field isn't in `def` yet when this fails, so free_field is what releases
    // its store.
    if (!get_default(def_node, as_type, f, is_array ? count : 0)) {
      vexa::log::error("field `{}` has a default that does not suit its type `{}`\n", field_name, type.string);
      free_field(a, f);
      return false;
    }
  } else if (as_type == BlockFieldType::object) {
    field_type = BlockFieldType::object;
    if (!new_object_field(f)) return false;
  } else if (is_local) {
    // Local types are looked up under the block type that declares them. The definition inside a
    // local type carries that same source, so a field of one local type can name another local
    // type of the block.
    const u64 key = type_key(BlockTypePair{def->type.source, element_id});
    const BlockTypeData* lt = find_local_type(key);
    // Kind 0 is a local type declared with neither `options` nor `fields`. It gives a field
    // nothing to build on, so it counts as missing.
    if (!lt || lt->kind == 0) {
      vexa::log::error("field `{}` is a referencing a missing local type `{}`!\n", field_name, type.string);
      return false;
    }
    // Kept as a key, not as a pointer to the record, because a later declaration of the same local
    // type replaces and frees that record. Fields of built-in types keep 0.
    field_type_key = key;
    if (lt->kind == kKindObject) {
      field_type = BlockFieldType::object;
      if (!new_object_field(f)) return false;
    } else {
      field_type = BlockFieldType::option;
      // A scalar option must state its default: `.mode` without one is refused, whereas `[.mode]`
      // may leave it out.
      if (!is_array && !def_node.is_string()) {
        vexa::log::error("field `{}` is an options type and the default needs to be a string\n", field_name);
        return false;
      }
      f = new_field(is_array ? view_stride((u32)count, 4) : 4u);
      if (!get_default(def_node, BlockFieldType::option, f, is_array ? count : 0)) {
        vexa::log::error("field `{}` has a default that does not suit its type `{}`\n", field_name, type.string);
        free_field(a, f);
        return false;
      }
    }
  } else {
    vexa::log::error("field `{}` has an unknown type `{}`\n", field_name, type.string);
    return false;
  }

  // Nothing below can fail. These arrays run in parallel, one index per field, so a new per-field
  // array needs its push here too, or its rows would no longer line up.
  vx::array::push_back(def->field_id, id);
  vx::array::push_back(def->field_type, field_type);
  // Arrays get the empty type here, so scalar_type names a type only for scalar fields. It is set
  // before the push because the push copies the record; from then on the definition owns the store
  // and flags, and they must not be freed here.
  f.scalar_type = f.is_array ? BlockFieldType{} : field_type;
  f.refresh();
  vx::array::push_back(def->fields, f);
  vx::array::push_back(def->field_type_key, field_type_key);
  vx::array::push_back(def->field_group, group);
  vx::array::push_back(def->field_tag, tag);
  vx::array::push_back(def->field_display, display);
  vx::array::push_back(def->field_if, condition);
  return true;
}

namespace {

// Builds the record in full before registering it, so a field inside it that names the type itself
// finds only an earlier declaration, or none. A refused field or option is skipped and the type is
// still registered with the rest.
void read_local_type(const VXNode& node, ID32 block_type) {
  BlocksState* s = state();
  if (!node.is_node() || !node.get("name").is_string()) {
    vexa::log::error("inside a type, `name` is required and should be a string\n");
    return;
  }
  vx::Allocator& a = vx::memory::default_allocator();
  const VXNode& name = node.get("name");
  BlockTypeData* lt = make<BlockTypeData>(a, "operator()", a);
  lt->type = BlockTypePair{block_type, node_id(name)};
  // Gives the inner definition the block type as its source, which get_field_from_vx needs to
  // resolve `.name` types among these fields.
  lt->def.type = lt->type;
  const VXNode& options = node.get("options");
  const VXNode& fields = node.get("fields");
  // `options` wins when both are present; `fields` is then not read. find_unknown_field_type
  // follows the same rule and must change along with this one.
  if (!options.is_empty()) {
    lt->kind = kKindOptions;
    if (options.is_list()) {
      for (u32 i = 0; i < options.size(); ++i) {
        const VXNode& option = options.child(i);
        if (option.is_string())
          vx::array::push_back(lt->options, node_id(option));
        else
          vexa::log::error("inside a type, `{}` has an option that is not a string, it was skipped\n", name.string);
      }
    } else {
      vexa::log::error("inside a type, `{}` has `options` that is not a list of strings\n", name.string);
    }
  } else if (!fields.is_empty()) {
    lt->kind = kKindObject;
    if (fields.is_list()) {
      for (u32 i = 0; i < fields.size(); ++i) get_field_from_vx(fields.child(i), &lt->def);
    } else {
      vexa::log::error("inside a type, `{}` has `fields` that is not a list of fields\n", name.string);
    }
  }
  const u64 key = local_type_hash(type_key(lt->type));
  // Fetched before the set below overwrites the entry. It is null for a first declaration, which
  // unmake accepts.
  BlockTypeData* earlier = vx::hash::get(s->local_types, key, (BlockTypeData*)nullptr);
  vx::hash::set(s->local_types, key, lt);
  // Nothing keeps a pointer to a local type record beyond a call, so the one
  // replaced is released.
  unmake(a, earlier);
}

}  // namespace

namespace {

// Local type kinds as a schema text declares them, in order, over the ones
// already declared for the block type: what a `.name` field type finds.
struct DeclaredLocals {
  ID32 source = 0;
  vx::Hash<ID32> kinds{vx::memory::default_scratch_allocator()};
  bool known(ID32 name) {
    // A name declared in the text is decided by the text alone, even with kind 0, because defining
    // it would replace the registered type. If `mode` is registered with options and the text
    // declares a bare `mode`, `.mode` is unknown. Names the text doesn't declare fall back to the
    // registered ones.
    if (vx::hash::has(kinds, (u64)name)) return vx::hash::get(kinds, (u64)name, 0u) != 0;
    const BlockTypeData* lt = find_local_type(type_key(BlockTypePair{source, name}));
    return lt && lt->kind != 0;
  }
};

// Whether the field node's type names a type, as get_field_from_vx resolves
// it; a field refused for anything else (no name, no type text, a bad array
// type) counts as known here and is refused there.
bool field_type_known(const VXNode& field, DeclaredLocals& locals, UnknownFieldType& out) {
  if (!field.is_node()) return true;
  const VXNode& name = field.get("name");
  const VXNode& type = field.get("type");
  if (!name.is_string() || !type.is_string()) return true;
  const TypeText t = read_type_text(type.string, (u32)type.length);
  if (!t.ok) return true;
  const BlockFieldType as_type = (BlockFieldType)t.element;
  const bool known = t.is_local ? locals.known(t.element) : type_is_valid(as_type) || as_type == BlockFieldType::object;
  if (known) return true;
  // Written only for an unknown type, so `out` is untouched when the field passes.
  out.field.assign(name.string, (size_t)name.length);
  out.type.assign(type.string, (size_t)type.length);
  return false;
}

// Stops at the first unknown type, which is the one reported. A `fields` that isn't a list passes,
// as the wrong kind is logged when the block is defined.
bool fields_known(const VXNode& fields, DeclaredLocals& locals, UnknownFieldType& out) {
  if (!fields.is_list()) return true;
  for (u32 i = 0; i < fields.size(); ++i)
    if (!field_type_known(fields.child(i), locals, out)) return false;
  return true;
}

}  // namespace

// Replays the order in which define_block reads the text, but registers nothing: the kinds go into
// a scratch map that ends with the call. True means an unknown type was found and `out` names it.
// False also covers text that can't be checked, such as one without a `block` node, which is left
// for define_block to report.
bool find_unknown_field_type(ID32 type, const char* text, int length, UnknownFieldType& out) {
  if (!state() || !text || length < 0) return false;
  VXDocument doc(type, text, (u64)length);
  const VXNode& block = doc.root.is_node() ? doc.root.get("block") : vx_empty_node();
  if (!block.is_node()) return false;
  DeclaredLocals locals;
  locals.source = type;
  // Each local type's fields see the types declared before it; the block's
  // fields see them all.
  const VXNode& types = block.get("types");
  if (types.is_list())
    for (u32 i = 0; i < types.size(); ++i) {
      const VXNode& node = types.child(i);
      // read_local_type refuses such a node too, so it declares no name here.
      if (!node.is_node() || !node.get("name").is_string()) continue;
      const bool options = !node.get("options").is_empty();
      const VXNode& fields = node.get("fields");
      if (!options && !fields_known(fields, locals, out)) return true;
      const ID32 kind = options ? kKindOptions : !fields.is_empty() ? kKindObject : 0;
      // Recorded after the type's own fields are checked, matching the registration order. With
      // `a` declared before `b`, a field of `a` typed `.b` is unknown unless `b` was registered
      // earlier, while a field of `b` may use `.a`.
      vx::hash::set(locals.kinds, (u64)node_id(node.get("name")), kind);
    }
  return !fields_known(block.get("fields"), locals, out);
}

// Returns the new definition's handle, or 0 when the text gives no usable block. Parse errors are
// logged but don't end the call; what was parsed is used as long as it holds a `block` node.
// Defining a type again adds a new definition and points the type at it, leaving the earlier one
// in the pool under its old handle.
BlockStruct define_block(ID32 type, const char* text, int length) {
  BlocksState* s = state();
  VEXA_BLOCKS_CHECK(s != nullptr, 0u);
  VEXA_BLOCKS_CHECK(text != nullptr && length >= 0, 0u);
  VXDocument doc(type, text, (u64)length);
  if (!doc.ok()) {
    const char* source = vexa::names::get_or_unknown(type);
    for (u32 i = 0; i < vx::array::size(doc.errors); ++i) {
      char line[512];
      vx_format_error(source, doc.errors[i], line, sizeof line);
      vexa::log::error("vexa / blocks / {}\n", line);
    }
  }
  const VXNode& block = doc.root.is_node() ? doc.root.get("block") : vx_empty_node();
  if (block.is_empty()) {
    vexa::log::error("invalid block, requires a block={{}} node!\n");
    return 0;
  }
  if (!block.is_node()) {
    vexa::log::error("invalid block, `block` must be a node holding `types` and `fields`\n");
    return 0;
  }
  const VXNode& types = block.get("types");
  if (!types.is_empty()) {
    if (!types.is_list()) {
      vexa::log::error("inside a block, `types` must be a list of types, got the wrong type\n");
      return 0;
    }
    // Local types go first, in list order, because the block's fields look them up in the module's
    // state while being read.
    for (u32 i = 0; i < types.size(); ++i) read_local_type(types.child(i), type);
  }
  const VXNode& fields = block.get("fields");
  if (!fields.is_empty() && !fields.is_list()) {
    vexa::log::error("inside a block, `fields` must be a list of fields, got the wrong type\n");
    return 0;
  }
  vx::Allocator& a = vx::memory::default_allocator();
  BlockStructData* def = make<BlockStructData>(a, "define_block", a);
  // The second id is 0 for the block itself; local types put their name's id there.
  def->type = BlockTypePair{type, 0};
  if (fields.is_list())
    for (u32 i = 0; i < fields.size(); ++i) get_field_from_vx(fields.child(i), def);
  def->handle = s->definitions.add(def);
  // Comes after every check, so a call that returns 0 leaves the type mapped to the definition it
  // had.
  vx::hash::set(s->type_map, (u64)type, def->handle);
  return def->handle;
}

// Looks only at the map, where 0 stands for no entry; unlike get_definition it doesn't ask the
// pool whether the handle is still valid.
bool has(ID32 type) {
  BlocksState* s = state();
  return s && vx::hash::get(s->type_map, (u64)type, 0u) != 0;
}

BlockStructData* get_definition(ID32 type) {
  BlocksState* s = state();
  if (!s) return nullptr;
  const u32 handle = vx::hash::get(s->type_map, (u64)type, 0u);
  // One check covers both a type never defined, whose handle is 0, and a mapped handle that the
  // pool no longer accepts; either gives null.
  return s->definitions.valid(handle) ? s->definitions.get(handle) : nullptr;
}

}  // namespace vexa::blocks
