// vexa: blocks — typed data blocks. A block type is declared once in vx text
// (its fields with their types, defaults and descriptions); a block made from
// it holds any number of instances, each with one value per field. Blocks,
// instances and snapshots are numbers (handles); 0 means none. Blocks live
// until the engine stops, except the nested blocks made for object values
// (by `add`, by defaults, by copies, by reading data), which go once no
// object value holds them any more (the instance removed, the element
// removed or cleared, another block set there, a snapshot applied over it):
// a block whose handle the script got from `field_get` goes at the end of
// that frame, and a handle to it kept only by the script then reads as
// invalid; one whose handle no script got goes at once, as nothing can name
// it. A block that any object value holds at the end of the frame stays, so
// a swap or move made in steps with `field_set` keeps its blocks. A block the script made itself (`create`, snapshots) is never
// freed by the values that let go of it. Instance 0 reads the block's
// defaults; writing through it is an error.
//
//   import "vexa: blocks" for Block
//
//   Block.define("Enemy", "block = { fields = [
//     { name = \"speed\" type = \"number\" default = 1 }
//     { name = \"name\" type = \"string\" default = \"grunt\" }
//   ] }")
//   var enemies = Block.create("Enemy")
//   var one = Block.add(enemies, 7)               // 7: an id of your own for the instance
//   var speed = Block.field_index(enemies, "speed")
//   Block.field_set(enemies, one, speed, 2.5)
//   Sys.print(Block.field_get(enemies, one, speed))   // 2.5
//   var id = Block.listen(enemies) {|kind, block, instance, field, element, transient|
//     if (kind == Block.field_set_event) Sys.print("field %(field) changed")
//   }
//   Block.unlisten(enemies, id)
//
// Field values: numbers for the number and integer types (integers are
// truncated; the small types keep their low bits, so 300 into a uint8 is 44),
// Bool for boolean, String for string, id32, asset and option fields (read
// back as the recorded name), a UUID text or null for uuid, a List of UUID
// texts for link, and a List of numbers [x, y, z, w] for the vectors and
// colors (a three-element vector takes [x, y] with z = 0). An array field is
// read and written as a List of such values; single elements by index.
//
// Change events reach listeners later in the frame, never during the call that
// made the change. A listener receives the event kind (one of the ids below),
// the block, the instance, the field index, the element index (-1 when no
// element is concerned) and the instance's transient flag.
class Block {
  // Event kinds, as a listener receives them.
  static field_set_event { 257237401 }
  static array_add_event { 1214131851 }
  static array_remove_event { 2737122048 }
  static array_clear_event { 1751883365 }
  static array_resize_event { 880347440 }
  static array_swap_event { 1388354651 }

  // Types and blocks. `define` aborts, defining nothing, when a field's type
  // names no type (neither a value type nor a local type declared before it).
  foreign static define(type_name, vx_text)
  foreign static has(type_name)
  // A new empty block of a defined type; 0 when the type is not defined.
  foreign static create(type_name)
  // A new block from vx text holding block = { type = "...", instances = [...] };
  // `name` names the text in error messages.
  foreign static create(name, vx_text)
  foreign static valid(block)
  // Number of instances; aborts for a block that is not alive.
  foreign static count(block)
  // [local type id (0 for a block type), block type id].
  foreign static get_type_id(block)
  // The zero value of a value type id (as field_type gives it), converted as
  // field values are; null for an id that names no value type.
  foreign static default_for_type(type_id)
  // Adds the instances of vx text holding block = { instances = [...] }.
  foreign static append(block, name, vx_text)
  // Adds copies of the instances of another block of the same type.
  foreign static append(block, other)
  foreign static field_count(block)

  // Compiled and text forms. The compiled bytes are a String; null when the
  // block cannot be compiled.
  foreign static compile_to_bytes(block)
  foreign static compile_to_file(block, path)
  foreign static compile_to_vx(block)
  foreign static compile_to_vx_file(block, path)
  // A new block read from compiled bytes.
  foreign static parse(bytes)
  // Reads compiled bytes of the same type onto an existing block: each
  // compiled instance lands on the instance with its user handle, or, when
  // `first` is true, every one on the block's first instance.
  foreign static parse_onto(block, bytes, first)

  // Instances and user handles.
  foreign static add(block, user_handle)
  foreign static remove(block, instance)
  foreign static set_handle(block, instance, user_handle)
  foreign static get_handle(block, instance)
  // The user handle tagged with `tag` (0 to 127) as an engine handle number.
  foreign static get_handle(block, instance, tag)
  // The instance of a user handle; 0 when none (instance 0 reads the block's
  // defaults; a call that writes through it aborts).
  foreign static get(block, user_handle)
  // The instance of a tagged handle; aborts when the handle has another tag.
  foreign static get(block, tagged_handle, tag)
  // The instance at a position from 0; aborts past the last one.
  foreign static get_at(block, position)
  foreign static set_transient(block, instance, transient)
  foreign static get_transient(block, instance)
  // A new set (tagged `tag`) of the instances of the set's user handles that
  // the block knows, in instance order (descending when the flag is not 0).
  // The caller owns the set.
  foreign static filter_handles(block, set, descending, tag)

  // Snapshots: new blocks holding one field, or all fields, of an instance.
  foreign static make_field_snapshot(block, instance, field)
  foreign static make_instance_snapshot(block, instance)
  foreign static apply_snapshot(block, instance, snapshot)

  // Field descriptions (fields by index from 0; ids are name ids).
  foreign static field_name(block, field)
  // -1 when the block has no field of that name.
  foreign static field_index(block, field_name)
  foreign static field_type(block, field)
  foreign static field_is_array(block, field)
  // A new set of the option ids of an option field; the caller owns it.
  foreign static field_get_options(block, field)
  foreign static field_get_group(block, field)
  foreign static field_get_tag(block, field)
  foreign static field_get_display(block, field)
  // Whether the field's show condition is not met by the instance.
  foreign static field_get_hidden(block, instance, field)
  // 0 not modified, 1 the field, 2 an element or nested field.
  foreign static field_get_modified(block, instance, field)
  foreign static field_get_modified(block, instance, field, element)
  foreign static field_set_modified(block, instance, field, modified)
  foreign static field_set_modified(block, instance, field, element, modified)

  // Array fields; -1 for count and capacity of a field that is not an array.
  foreign static field_array_capacity(block, instance, field)
  foreign static field_array_count(block, instance, field)
  foreign static field_array_resize(block, instance, field, count)
  foreign static field_array_add(block, instance, field)
  foreign static field_array_remove(block, instance, field, element)
  foreign static field_array_swap(block, instance, field, i, j)
  foreign static field_array_clear(block, instance, field)
  // Element ids are Strings of exactly 6 characters.
  foreign static field_array_index_of_element_id(block, instance, field, id)
  foreign static field_array_get_element_id(block, instance, field, element)
  foreign static field_array_set_element_id(block, instance, field, element, id)
  foreign static field_array_get_element_order(block, instance, field, element)
  foreign static field_array_set_element_order(block, instance, field, element, order)
  // [lowest, highest] order value of the elements.
  foreign static field_array_get_element_order_range(block, instance, field)

  // Field values: an array field as a List of its elements' values.
  foreign static field_get(block, instance, field)
  foreign static field_get(block, instance, field, element)
  foreign static field_set(block, instance, field, value)
  foreign static field_set(block, instance, field, element, value)

  // Change listeners: `fn` takes six parameters (see above). Answers the id
  // that unlisten takes with the same block; unlisten answers whether the
  // listener was found and removed.
  foreign static listen(block, fn)
  foreign static unlisten(block, id)
}
