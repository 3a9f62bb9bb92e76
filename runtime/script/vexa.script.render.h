#pragma once
// The engine half of the "vexa: render" script modules: the method lookup
// shared by every module whose name begins with "vexa: render", and the
// argument readers the render bindings (and the UI, text and drawing bindings
// of other modules) use. The methods themselves live by class family:
//   vexa.script.render.cpp            lookup, readers, render sets, resources, paths, submissions, window
//   vexa.script.render.buffers.cpp    dispatch, vertex formats, samplers, computes, buffers, texts, strokes
//   vexa.script.render.geometry.cpp   Geometry and InputBuffer
//   vexa.script.render.materials.cpp Material and MaterialInputBlock
//   vexa.script.render.images.cpp    Atlas, Image and Font
//
// Every method reads its slots, checks the handles it is given and aborts the
// fiber with a message for a bad argument; after an abort it changes nothing
// in the engine. Handles cross as tagged numbers (vexa.script.handles.h);
// a handle of the right tag whose object is gone is refused too, except by the
// validity queries and the few removals that tolerate it.
#include <cstdint>

#include "render/vexa.render.h"
#include "script/vexa.script.core_modules.h"
#include "script/vexa.script.handles.h"
#include "script/vm/wren_vm.h"

namespace vexa::script::render {

using vexa::render::Render;

WrenForeignMethodFn bind_method(WrenVM* vm, const char* module, const char* class_name, bool is_static,
                                const char* signature);

// The font named by a slot: a plain font handle number, or (deprecated) a
// font asset name. Aborts with "invalid font! ..." (naming the font asked
// for) when it names no live font.
uint32_t font_from_slot(WrenVM* vm, int slot);

// Sets a material or block input's values from the List in slot 3 (one value
// per element, vectors as Lists, mat4 as Floats, images as handles). A wrong
// element aborts the fiber and leaves the input unchanged (false). With
// `write_buffer` the input's own input buffer gets the new data too.
bool set_material_input(WrenVM* vm, Render* render, vexa::render::MaterialInput& input, bool write_buffer);

// --- shared by the render binding files ------------------------------------------------

// The running renderer; aborts "the renderer is not running" and answers null without one.
Render* renderer(WrenVM* vm);

// Per-class method tables (each file keeps its own).
WrenForeignMethodFn bind_render_core(const char* signature);
WrenForeignMethodFn bind_render_buffers(const char* signature);
WrenForeignMethodFn bind_geometry(const char* signature);
WrenForeignMethodFn bind_input_buffer(const char* signature);
WrenForeignMethodFn bind_material(const char* signature);
WrenForeignMethodFn bind_material_input_block(const char* signature);
WrenForeignMethodFn bind_atlas(const char* signature);
WrenForeignMethodFn bind_image(const char* signature);
WrenForeignMethodFn bind_font(const char* signature);
void resource_get_image_binding(WrenVM* vm);

// The List of a slot, or null.
ObjList* list_of(WrenVM* vm, int slot);
// A List of at least `needed` elements in `slot`; otherwise aborts with
// "<what> needs a list of at least <needed> elements, got <n>" and answers null.
ObjList* list_at_least(WrenVM* vm, int slot, uint32_t needed, const char* what);

// Elements of description lists (the caller has checked the length).
double num(Value v);                       // a Num, anything else 0
bool is_true(Value v);                     // only the value true
int64_t int_of(Value v, int64_t lo, int64_t hi);  // truncated and clamped (NaN: 0)
uint8_t byte_of(Value v);                  // truncated into 0..255
uint32_t u32_of(Value v);                  // the low 32 bits of the truncated number
float f32_of(Value v);
// The ID32 of a String element: registered in the name registry or only hashed; 0 for another kind.
vexa::ID32 name_id(Value v);
vexa::ID32 hashed_id(Value v);
// The same for a slot.
vexa::ID32 slot_name_id(WrenVM* vm, int slot);
vexa::ID32 slot_hashed_id(WrenVM* vm, int slot);

// Integer arguments through the host's checked conversion (abort + false outside the range).
bool slot_int(WrenVM* vm, int slot, int64_t lo, int64_t hi, const char* what, int64_t& out);
// A number argument (a non-number reads as 0).
double slot_num(WrenVM* vm, int slot);

// A vector argument (float2 / float3 / float4 of a List). False after the abort
// with the shared messages; `out` then holds `fallback`.
bool float2_slot(WrenVM* vm, int slot, float out[2]);
bool float3_slot(WrenVM* vm, int slot, float out[3]);
bool float4_slot(WrenVM* vm, int slot, float out[4], const float fallback[4]);

// A `Floats` argument holding at least `needed` floats; aborts "<what> needs a
// Floats of at least <needed> floats" otherwise.
bool floats_at_least(WrenVM* vm, int slot, uint64_t needed, const char* what, FloatsView& out);
// A `Bytes` or `Uint16` argument holding at least `needed` bytes.
bool bytes_at_least(WrenVM* vm, int slot, uint64_t needed, const char* what, BytesView& out);

// A new List of the numbers as the result in slot 0.
void set_list_result(WrenVM* vm, const double* values, int count);
void set_list_result(WrenVM* vm, const float* values, int count);

}  // namespace vexa::script::render
