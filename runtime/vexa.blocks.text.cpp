// Block instances read from `vx` text:
//
//   block = {
//     type = "enemy"
//     instances = [
//       { health = 10, tags = ![ { id = "a1B2c3", order = 0, value = "boss" } ] }
//     ]
//   }
//
// Every value read is written with field_set, so it is marked modified and
// sends its change event. Text of a kind the reader cannot use is logged at
// error level and skipped; the rest of the text is still read.

#include <cstring>
#include <string_view>

#include "vexa.blocks.internal.h"
#include "vexa.blocks.vx.h"
#include "vexa.names.h"

namespace vexa::blocks {

using detail::position_view;

namespace {

// For these types the text gives a node to build a block from, and the value stored is that
// block's 4-byte handle.
bool is_block_type(BlockFieldType t) { return t == BlockFieldType::object || t == BlockFieldType::ref; }

// These three recurse through read_value: a block creates instances, an instance reads its fields,
// and a field may hold another block. `depth` is passed on unchanged except in read_value, which
// adds 1 for each nested block.
BlockStruct create_at(const VXNode& node, int depth);
bool append_at(BlockStruct block, const VXNode& node, int depth);
void parse_fields_at(BlockStructData* data, BlockInstance instance, const VXNode& node, int depth);

[[gnu::cold]] void log_too_deep() {
  vexa::log::error("vexa / blocks / nested blocks in text go deeper than {}; the value is 0\n", kMaxNestedDepth);
}

// Reads the value of field `field` (or of one of its elements) from `node`.
// False (logged) when the node is not of a kind the field can take.
bool read_value(BlockStructData* data, u32 field, const VXNode& node, BlockFieldValue& value, int depth) {
  const BlockFieldType type = data->field_type[field];
  const u64 key = data->field_type_key[field];
  // Set in full first, since the block branch below overwrites only the first 4 bytes.
  value = default_for_type(type);
  const char* name = vexa::names::get_or_unknown(data->field_id[field]);
  if (!is_block_type(type)) {
    if (get_value(node, value)) return true;
    vexa::log::error("vexa / blocks / field `{}` of type `{}` cannot take the value given in the text; skipped\n",
                     name, type_name(type));
    return false;
  }
  BlockStruct handle = 0;
  if (node.is_null()) {
    // Written for a value that holds no block.
  } else if (depth >= kMaxNestedDepth) {
    // Like null, this returns true with handle 0, so the field is written as holding no block.
    // False would leave the field unwritten.
    log_too_deep();
  } else if (type == BlockFieldType::ref || key < (1ull << 32)) {
    // Here the text names the block's type itself, through `type` and `instances`. This covers
    // every `ref`, and an `object` whose type key is below 2^32.
    if (!node.is_node()) {
      vexa::log::error("vexa / blocks / field `{}` needs a block node with `type` and `instances`; skipped\n", name);
      return false;
    }
    // If the nested block cannot be created, the handle is 0 and the read still succeeds, so the
    // field is written with 0.
    handle = create_at(node, depth + 1);
  } else {
    if (!node.is_node()) {
      vexa::log::error("vexa / blocks / field `{}` needs an instance node of its local type; skipped\n", name);
      return false;
    }
    // A key of 2^32 or more stands for a local type, which the field already determines. The node
    // is then the fields of one instance directly, without `type` or `instances`, so a block with
    // a single instance is made for it.
    BlockStructData* nested = instantiate_type_key(key);
    if (nested) {
      const BlockInstance instance = add_instance(nested, 0);
      parse_fields_at(nested, instance, node, depth + 1);
      handle = nested->handle;
    }
  }
  std::memcpy(value.value, &handle, 4);
  return true;
}

// A block read for an `object` value (which field_set made hold it) is made
// for that value: it goes once no value holds it.
void adopt_read(BlockStructData* data, u32 field, const BlockFieldValue& v) {
  // Called only after field_set has succeeded, when the value really holds the block. Blocks read
  // for a `ref` are not owned by the value.
  if (data->field_type[field] != BlockFieldType::object) return;
  BlockStruct handle = 0;
  std::memcpy(&handle, v.value, 4);
  detail::own(handle);
}

// The first 6 characters of an element id text; false for a shorter text.
bool element_id_from(const VXNode& node, ElementId& id) {
  // Longer text is accepted and cut: "a1B2c3d4" gives the id "a1B2c3". The seventh byte ends the
  // string.
  if (!node.is_string() || node.length < 6) return false;
  std::memcpy(id.id, node.string, 6);
  id.id[6] = 0;
  return true;
}

// Applies the entries in order, each as one of three things: a null `id` empties the array, a
// boolean `remove` takes out the element with that id, and anything else adds an element. A bad
// entry is skipped without stopping the list.
void read_array(BlockStructData* data, BlockInstance instance, u32 field, const VXNode& list, int depth) {
  const BlockStruct block = data->handle;
  const int f = (int)field;
  const char* name = vexa::names::get_or_unknown(data->field_id[field]);
  if (list.some) field_array_set_cleared(block, instance, f, true);
  for (u32 i = 0; i < list.size(); ++i) {
    const VXNode& entry = list.child(i);
    if (!entry.is_node()) {
      vexa::log::error("vexa / blocks / an element entry of array field `{}` is not a node; skipped\n", name);
      continue;
    }
    const VXNode& id = entry.get("id");
    if (id.is_null()) {
      // Order matters: elements from entries before this one are dropped as well, while those
      // after it go into the emptied array.
      field_array_clear(block, instance, f);
      field_array_set_cleared(block, instance, f, true);
      continue;
    }
    if (entry.get("remove").is_boolean()) {
      ElementId removed{};
      if (!element_id_from(id, removed)) {
        vexa::log::error("vexa / blocks / a remove entry of array field `{}` needs an `id` of 6 characters; "
                         "skipped\n",
                         name);
        continue;
      }
      // The element may not be in the array, in which case the index is negative and nothing is
      // taken out. The id is recorded as removed either way.
      const int at = field_array_index_of_element_id(block, instance, f, removed);
      if (at >= 0) field_array_remove(block, instance, f, at);
      field_array_add_removed_id(block, instance, f, removed);
      continue;
    }
    // The count before the add is the index of the new element: with 2 elements, p is 2 and the
    // count must then be 3. Any other count means the add did not happen, and the entry is dropped
    // before index p is used.
    const int p = field_array_count(block, instance, f);
    field_array_add(block, instance, f);
    if (field_array_count(block, instance, f) != p + 1) continue;
    const VXNode& value = entry.get("value");
    if (!value.is_empty()) {
      BlockFieldValue v;
      // When the value cannot be read the element stays, as added, and its id and order are still
      // applied.
      if (read_value(data, field, value, v, depth)) {
        const int size = (int)(is_block_type(data->field_type[field]) ? 4u : type_size(data->field_type[field]));
        if (field_set(block, instance, f, p, v.value, size)) adopt_read(data, field, v);
      }
    }
    ElementId element{};
    if (element_id_from(id, element)) {
      field_array_set_element_id(block, instance, f, p, element);
    } else {
      vexa::log::error("vexa / blocks / expected string for id value of an array element! id was skipped\n");
    }
    const VXNode& order = entry.get("order");
    // Without an `order`, the one the element got when added stays.
    if (order.is_empty()) continue;
    if (order.is_number())
      field_array_set_element_order(block, instance, f, p, convert_number<i32>(order.number));
    else
      vexa::log::error("vexa / blocks / expected number for order value of an array element! order was skipped\n");
  }
  // Marks the view changed even if the list had no entries or all were skipped. The position is
  // looked up only now, after all nested reading, and checked against the column before use.
  const int position = instance_position(data, instance);
  BlockField& column = data->fields[field];
  if (position >= 0 && (u32)position < column.field->size) position_view(column, (u32)position)->changed = 1;
}

// Reads one instance node into an existing instance. Each key is matched to a field by its hash;
// fields the text does not mention are not written, and a key or value that does not fit is
// skipped by itself.
void parse_fields_at(BlockStructData* data, BlockInstance instance, const VXNode& node, int depth) {
  if (!node.is_node()) {
    vexa::log::error("vexa / blocks / an instance in the text is not a node; its fields are not read\n");
    return;
  }
  node.each([&](int, const char* key, int key_length, ID32 key_hash, const VXNode& value) {
    int field = -1;
    for (u32 j = 0; j < vx::array::size(data->field_id); ++j)
      if (data->field_id[j] == key_hash) {
        field = (int)j;
        break;
      }
    // Built from the given length, as the key is not assumed to end in a zero byte.
    const std::string_view key_text(key, (size_t)key_length);
    if (field < 0) {
      vexa::log::debug(" - skipping extra field {} when adding from vx\n", key_text);
      return;
    }
    if (data->fields[(u32)field].is_array) {
      if (!value.is_list()) {
        vexa::log::error(" - skip storing field {} when adding from vx because it's an array and was not set to an "
                         "array in the vx\n",
                         key_text);
        return;
      }
      read_array(data, instance, (u32)field, value, depth);
      return;
    }
    // A field that is not an array is written as element 0. read_value has already logged the
    // reason when it fails, so the field is just passed over.
    BlockFieldValue v;
    if (!read_value(data, (u32)field, value, v, depth)) return;
    const BlockFieldType type = data->field_type[(u32)field];
    if (field_set(data->handle, instance, field, 0, v.value, (int)(is_block_type(type) ? 4u : type_size(type))))
      adopt_read(data, (u32)field, v);
  });
}

// Returns false when there is no usable `instances` list, the block is not alive, or it fills up.
// Elements skipped for not being nodes do not change the result.
bool append_at(BlockStruct block, const VXNode& node, int depth) {
  const VXNode& instances = node.get("instances");
  if (instances.is_empty()) {
    vexa::log::error("inside a block, `instances` must be a list of instances. This block doesn't have any? Skipping "
                     "append from vx!\n");
    return false;
  }
  if (!instances.is_list()) {
    vexa::log::error("inside a block, `instances` must be a list of instances. This block has an instances that "
                     "isn't a list? Skipping append from vx!\n");
    return false;
  }
  BlockStructData* data = get_data(block);
  if (!data) return false;
  for (u32 i = 0; i < instances.size(); ++i) {
    const VXNode& element = instances.child(i);
    if (!element.is_node()) {
      vexa::log::error("vexa / blocks / an element of `instances` is not a node; skipped\n");
      continue;
    }
    // Checked for each element, so when the block fills up partway the instances already added
    // stay, though the result is false.
    if (data->instances.count() >= kMaxInstances) {
      vexa::log::error("vexa / blocks / block {:#x} holds as many instances as it can\n", block);
      return false;
    }
    // Added with handle 0, as the text gives instances no handle number of their own.
    const BlockInstance instance = add_instance(data, 0);
    parse_fields_at(data, instance, element, depth);
  }
  return true;
}

// Returns 0 when the type is missing, not a string or not defined. Nothing is created in those
// cases, since the type is settled before the instances are looked at.
BlockStruct create_at(const VXNode& node, int depth) {
  if (!node.is_node()) {
    vexa::log::error("invalid block, `block` must be a node with `type` and `instances`\n");
    return 0;
  }
  const VXNode& type = node.get("type");
  if (type.is_empty()) {
    vexa::log::error("inside a block, `type` must be a string to specify the type of the block. This block doesn't "
                     "have a type!\n");
    return 0;
  }
  if (!type.is_string()) {
    vexa::log::error("inside a block, `type` must be a string to specify the type of the block. The type field is "
                     "not a string.\n");
    return 0;
  }
  // Types are found by the hash of their name, so the text is not stored or compared here.
  BlockStructData* data = instantiate_type(vexa::id32(type.string, (u32)type.length));
  if (!data) {
    vexa::log::debug("vexa / blocks / block type `{}` is not defined; its instances are skipped\n",
                     std::string_view(type.string, type.length));
    return 0;
  }
  // The result is deliberately not used: a block whose `instances` are missing or unusable is
  // still returned, without those instances.
  append_at(data->handle, node, depth);
  return data->handle;
}

// Parses the text; logs its syntax errors. The block node, or the empty node.
const VXNode& block_node(const VXDocument& doc, ID32 name) {
  // Syntax errors are only logged. If the document still has a root node with a `block` in it,
  // that node is used.
  if (!doc.ok()) {
    const char* source = vexa::names::get_or_unknown(name);
    for (u32 i = 0; i < vx::array::size(doc.errors); ++i) {
      char line[512];
      vx_format_error(source, doc.errors[i], line, sizeof line);
      vexa::log::error("vexa / blocks / {}\n", line);
    }
  }
  // The result is a reference into `doc` or to the shared empty node, so `doc` must stay alive for
  // as long as the node is read.
  const VXNode& block = doc.root.is_node() ? doc.root.get("block") : vx_empty_node();
  if (block.is_empty()) vexa::log::error("invalid block, requires a block={{}} node!\n");
  return block;
}

}  // namespace

BlockStruct create_from_vx(const VXNode& block) {
  detail::Operation operation;
  return create_at(block, 0);
}

bool append_from_vx(BlockStruct block, const VXNode& node) {
  detail::Operation operation;
  // Only the node's `instances` are used here; a `type` in it is neither needed nor compared with
  // the type of `block`.
  if (!node.is_node()) {
    vexa::log::error("invalid block, `block` must be a node with `type` and `instances`\n");
    return false;
  }
  return append_at(block, node, 0);
}

void parse_fields_vx(BlockStructData* data, BlockInstance instance, const VXNode& node) {
  detail::Operation operation;
  VEXA_BLOCKS_CHECK(data != nullptr);
  parse_fields_at(data, instance, node, 0);
}

// Returns the new block, or 0. The document is a local that lives until create_from_vx has
// returned, so the node passed on stays valid for the whole read.
BlockStruct create_from_vx_text(ID32 name, const char* text, int length) {
  VEXA_BLOCKS_CHECK(state() != nullptr && text != nullptr && length >= 0, 0u);
  VXDocument doc(name, text, (u64)length);
  const VXNode& block = block_node(doc, name);
  if (block.is_empty()) return 0;
  return create_from_vx(block);
}

bool append_from_vx_text(BlockStruct block, ID32 name, const char* text, int length) {
  VEXA_BLOCKS_CHECK(state() != nullptr && text != nullptr && length >= 0, false);
  // Looked up before parsing, so no text is parsed for a block that is not alive.
  if (!get_data(block)) return false;
  VXDocument doc(name, text, (u64)length);
  const VXNode& node = block_node(doc, name);
  if (node.is_empty()) return false;
  return append_from_vx(block, node);
}

}  // namespace vexa::blocks
