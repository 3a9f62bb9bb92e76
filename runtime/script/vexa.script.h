#pragma once
// The script host: the process's one Wren VM, configured from the settings,
// its module loader, foreign binding dispatch, output and error reporting, the
// `Runtime` entry class that runs the game's scripts, and the incremental
// collection that the per-frame script tick drives.
//
// Main thread only; nothing here locks.
#include <cstdint>
#include <string>

#include "script/vm/wren.h"

namespace vexa::script {

// ---------------------------------------------------------------------------
// Lifecycle (runtime start-up, frame tick and destruction).

// Creates the VM from the settings (after applying
// `vexa.project/engine.script.settings.vx` when it exists) with the host's
// callbacks installed.
void init();
// Reads the collector's heap sizes again once the game's own settings (the
// entry parcel's and settings.vx) are applied, which happens after the VM is
// made: a game's `engine.script.initial_heap_size` then sets the threshold of
// the first collection, unless a collection already ran.
void apply_game_heap_settings();
// The process's VM; null before init and after shutdown.
WrenVM* get_vm();
// Whether a script of the process's VM is running, so that the engine is
// inside one of its foreign calls (where no call into the VM may be made).
bool in_foreign_call();
// Constructs `Runtime` of module `vexa/` with the entry script name, the
// renderer script name and the joined command line.
void create_runtime(const char* entry_script, const char* renderer_script, const char* args);
// The io module's ready step, then `Runtime.ready()`; from then on the
// collection is incremental. Skipped when the runtime was not constructed.
void ready();
// One mark, sweep and free step of the collection within the frame budget,
// then `Runtime.tick(_)` with the delta.
void tick(double delta);
// The io module's shutdown step, `Runtime.destroy()`, then the host's own
// teardown. The VM's memory is kept until the next init (or process end).
void shutdown();
// Bytes the VM counts as allocated.
uint64_t bytes_allocated();

// ---------------------------------------------------------------------------
// Collection.

enum class GcState : int { idle = 0, armed = 1, sweeping = 2, freeing = 3 };
// The collect hook: a full collection before `ready` (or once a shutdown was
// requested), otherwise arms an incremental cycle.
void gc_collect_hook(WrenVM* vm);
// The three steps of an incremental cycle; each does nothing unless the
// collection is in its state.
void gc_mark(WrenVM* vm);
void gc_sweep_step(WrenVM* vm);
void gc_free_step(WrenVM* vm);
GcState gc_state();
// Whether collections are incremental (true once `ready()` has returned).
bool gc_incremental();
// Tests switch incremental mode on a VM of their own.
void gc_set_incremental(bool on);

// ---------------------------------------------------------------------------
// Module loading.

// The source of an import; a module that no place has is logged with where
// it was imported and the engine module of the nearest name.
WrenLoadModuleResult load_module(WrenVM* vm, const char* name);
// The engine module (`vexa: draw`, `vexa/io`, ...) whose name is nearest to
// `name`, letters compared without case; empty when every one is more than
// three edits away and the name does not begin with "vexa".
std::string nearest_engine_module(const char* name);
// The embedded engine module with exactly that file name ("io.wren"), its
// length through `out_length`; null for any other name.
const char* get_embedded_module(const char* file_name, uint32_t* out_length = nullptr);
// Development module folders by module name (`mod: file` imports).
void dev_modules_set(const char* module, const char* folder);
void dev_modules_reset();

// ---------------------------------------------------------------------------
// Foreign binding dispatch, output and errors.

WrenForeignMethodFn bind_foreign_method(WrenVM* vm, const char* module, const char* class_name, bool is_static,
                                        const char* signature);
WrenForeignClassMethods bind_foreign_class(WrenVM* vm, const char* module, const char* class_name);
void write_fn(WrenVM* vm, const char* text, size_t length, bool line_end);
void error_fn(WrenVM* vm, WrenErrorType type, const char* module, int line, const char* message);
// Fails the current script call with `message`; the binding returns at once.
void abort_fiber(WrenVM* vm, const char* message);
// The current fiber's frames through the error callback, without an error line.
void print_stack_trace();
// "[module line N]" of the innermost script frame in a named module, or
// "[unknown line ?]"; the text stays valid for the life of the process.
const char* current_location();

// ---------------------------------------------------------------------------
// The io module (vexa/io): its resolver and foreign classes (the host's
// dispatch calls them for that module only), its ready and shutdown steps, and
// the reader of set handles that other binding modules share.

namespace io {
WrenForeignMethodFn bind_method(WrenVM* vm, const char* class_name, bool is_static, const char* signature);
WrenForeignClassMethods bind_class(const char* class_name);
void ready();
void shutdown();
// Delivers the engine events that reached the io module while a script was
// running (they wait so that no engine call enters the VM from inside a
// foreign call). The host calls it after each of its own calls into the VM.
void deliver_pending();
// Reads a set handle from a slot: 0 for a slot that is not a number or the
// number 0; a number whose bits 32 to 39 are not 26 aborts with "invalid set".
uint32_t set_from_slot(WrenVM* vm, int slot);
}  // namespace io

// ---------------------------------------------------------------------------
// Script values and vx text.

// The parse binding: slot 1 source name, slot 2 bytes -> Result in slot 0.
void vx_parse_binding(WrenVM* vm);
// The stringify binding: root, spaces, whitespace char, with_root, is_json.
void vx_stringify_binding(WrenVM* vm);
// The name of a vx token code in parse messages.
const char* vx_token_name(int token);

// ---------------------------------------------------------------------------
// Script callbacks: records behind the numbers listen-style bindings return.

struct ScriptCallback {
  uint32_t handle;
  uint32_t listener;
  WrenVM* vm;
  WrenHandle* fn;
  WrenHandle* call;
};
uint32_t create_callback(WrenVM* vm, WrenHandle* fn, WrenHandle* call, uint32_t listener);
uint32_t callback_get_listener(uint32_t handle);
void destroy_callback(uint32_t handle);

}  // namespace vexa::script
