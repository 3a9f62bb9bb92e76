#pragma once
// State and helpers shared by the script host's source files.
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "script/vexa.script.h"
#include "script/vm/wren_vm.h"

namespace vexa {
struct VXNode;
}

namespace vexa::script {

struct HostState {
  WrenVM* vm = nullptr;
  // A VM forgotten by shutdown: its memory stays reachable until the next init
  // frees it (the engine makes one VM per process; tests make several).
  WrenVM* retired = nullptr;
  // 64-bit FNV-1a of a module name -> the module's development folder.
  std::unordered_map<uint64_t, std::string> dev_modules;
  // Objects found dead by the sweep and not yet freed.
  std::vector<Obj*> to_free;
  bool parse_logging = false;
  bool incremental = false;
  GcState gc = GcState::idle;
  Obj* cursor = nullptr;
  Obj* last_kept = nullptr;
  Obj* stop = nullptr;
  uint64_t sweep_steps = 0;
  uint64_t free_steps = 0;
  double sweep_budget_ms = 1.0;
  double free_budget_ms = 1.0;
  // How far above the threshold (percent of it) the heap may grow while a
  // cycle runs before the cycle is finished at once; read when a cycle is
  // armed.
  uint64_t ceiling_percent = 100;
  // Bytes the running cycle is to free (the count before its mark less the
  // live bytes it found): the mark recounts only the live bytes, but until
  // the cycle ends the garbage still holds its memory, so it counts toward
  // the ceiling.
  uint64_t awaiting = 0;
  // Pacing: a cycle must be done before the scripts have allocated half the
  // room left below the ceiling at its mark, whatever the clock says. Each
  // step first owes `work_per_byte` objects (examined or freed) for every
  // byte allocated since the step before (`paced_bytes`: the allocated-byte
  // count then); `debt` is what is owed and not yet done (below 0: done
  // ahead). `objects_per_byte` is measured by each cycle's sweep for the next.
  double work_per_byte = 0.0;
  double debt = 0.0;
  uint64_t paced_bytes = 0;
  double objects_per_byte = 1.0 / 64.0;
  uint64_t cycle_examined = 0;
  uint64_t cycle_bytes = 0;
  double last_arming = 0.0;
  // Set by the first collection of any kind.
  bool collected = false;
  // The entry class and its call handles.
  WrenHandle* runtime = nullptr;
  WrenHandle* call_tick = nullptr;
  WrenHandle* call_destroy = nullptr;
  WrenHandle* call_ready = nullptr;
  // Above 0 while the engine runs a script call whose runtime error it answers
  // for itself (an HTTP route): the error is logged with its stack, the run
  // goes on.
  int contained_errors = 0;
};
HostState& host();

// Contains the runtime errors of the script calls made while it lives.
struct ContainedErrors {
  ContainedErrors() { ++host().contained_errors; }
  ~ContainedErrors() { --host().contained_errors; }
  ContainedErrors(const ContainedErrors&) = delete;
  ContainedErrors& operator=(const ContainedErrors&) = delete;
};

// Settings read by the host.
inline constexpr uint32_t kSettingNoFileModules = 0x87df9b06u;

// Host tables of the small core modules.
WrenForeignMethodFn bind_id(const char* signature);
WrenForeignMethodFn bind_settings(const char* signature);

// Converts a vx node tree into script values. Every map, list, string and
// option made is also held by a new handle appended to `handles`, so that
// collections during the conversion keep them; the caller releases them.
Value vx_to_wren(WrenVM* vm, const VXNode& node, std::vector<WrenHandle*>& handles);

// Whether a script is running: the engine is then inside a foreign call (or
// an allocator or finalizer) of that script.
bool vm_running(WrenVM* vm);
// The guard of every engine call into the VM: true when the VM is free; while
// a script runs, logs that `what` was refused and returns false (a nested call
// would reset the running fiber's slots under the foreign call).
bool may_call(WrenVM* vm, const char* what);

// Drops the callback records of a VM that is being freed.
void callbacks_forget_vm(WrenVM* vm);

// The script callbacks a listen-style binding made, by number, with the state
// each was made for: its remove binding tells by it its own callback, made
// for the object it is given, from any other number (listeners are numbered
// per object, so two objects' listeners may share a number). Entries whose
// callback record is gone are swept as the map grows.
template <typename State>
struct MadeCallbacks {
  std::unordered_map<uint32_t, std::weak_ptr<State>> made;
  size_t swept = 0;  // the size after the last sweep

  void remember(uint32_t callback, const std::shared_ptr<State>& state) {
    if (made.size() >= 2 * swept + 64) {
      for (auto it = made.begin(); it != made.end();)
        it = callback_get_listener(it->first) == 0 ? made.erase(it) : std::next(it);
      swept = made.size();
    }
    made[callback] = state;
  }
};

// Formats into a 4096-byte buffer and aborts the current fiber with it.
void abort_fiberf(WrenVM* vm, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Aborts the current fiber with "invalid font! ..." naming the font that the
// value in `slot` asked for (a font asset name or a font handle).
void abort_invalid_font(WrenVM* vm, int slot);

// The reader of a number argument taken as an integer, which every binding
// uses: the Num of `slot` truncated toward zero, which must lie in [lo, hi].
// A slot that holds no Num gives `fallback`. NaN or a number outside the range
// aborts the fiber with "<what> expects an integer from <lo> to <hi>, got
// <value>" and returns false; the binding then returns at once.
bool integer_arg(WrenVM* vm, int slot, int64_t lo, int64_t hi, int64_t fallback, const char* what, int64_t& out);
// The reader of a number argument that must be a whole number in [lo, hi]
// (a size, a count): anything but a Num aborts with "<what> expects a
// number"; NaN, a number outside the range or with a fractional part aborts
// as integer_arg does.
bool whole_arg(WrenVM* vm, int slot, int64_t lo, int64_t hi, const char* what, int64_t& out);

// The check of a String argument that names a file, folder or program, or is
// handed to a program as an argument: the system reads such text up to its
// first zero byte, so a String holding one would name something else than
// the script gave. True (and the fiber aborted with "<what> holds a zero
// byte") for such a String; false for any other value.
bool zero_byte_refused(WrenVM* vm, int slot, const char* what);

}  // namespace vexa::script
