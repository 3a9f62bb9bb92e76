#pragma once
// The engine half of the script module "vexa: blocks": the resolver of the
// `Block` class's foreign methods over the data blocks, the empty foreign-class
// binder shared by the modules that keep no engine storage in script objects,
// and the conversion of one typed block value to a script value and back.
// Main thread only.
//
//   bind_method     signature -> binding of `Block` (vexa.script.blocks.cpp)
//   bind_class      {allocate, finalize}, both none, for every class
//   value_to_slot   typed value -> script value (vexa.script.blocks.values.cpp)
//   value_from_slot script value -> typed field or element, through the setters
//   value_copy      the type and exactly the type's value bytes
#include "script/vm/wren.h"
#include "vexa.blocks.h"

namespace vexa::script::blocks {

// The binding for a signature of the class `Block`; null for any other class
// or signature. The static flag does not matter.
WrenForeignMethodFn bind_method(WrenVM* vm, const char* class_name, bool is_static, const char* signature);
// Both none: "vexa: blocks", "vexa: render", "vexa: assets" and "vexa: world"
// declare no foreign classes with engine storage.
WrenForeignClassMethods bind_class(const char* class_name);

// Writes the script value of `value` into `target`. Vectors and links become
// a new List; a link's UUID texts pass through `scratch`. The caller has made
// both slots exist. A type id of no value type gives null.
void value_to_slot(WrenVM* vm, const vexa::blocks::BlockFieldValue& value, int target, int scratch);

// Reads the script value in `slot` and writes it to the field (element
// `index` of an array field, 0 otherwise) with the setter of the field's
// type, which marks it modified and queues a "field.set" event. A value that
// does not convert aborts the fiber and writes nothing (false).
bool value_from_slot(WrenVM* vm, int slot, vexa::blocks::BlockStruct block, vexa::blocks::BlockInstance instance,
                     int field, int index);

// The stored bytes of the script value in `slot` for a field of `type`, into
// `out`; false (the fiber aborted, or a type that takes no script value) when
// the value does not convert. value_from_slot is this and the setter.
bool value_convert(WrenVM* vm, int slot, vexa::blocks::BlockFieldType type, vexa::blocks::BlockFieldValue& out);

// Copies the type and exactly the type's number of value bytes.
void value_copy(vexa::blocks::BlockFieldValue& destination, const vexa::blocks::BlockFieldValue& source);

}  // namespace vexa::script::blocks
