// Child processes for vexa/io: `Proc` children on the engine's I/O loop with
// their output logged, detached children, and the `Process` foreign class
// whose pipes the script reads and writes itself without waiting.
#include "script/vexa.script.process.h"

#include <uv.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "io/vexa.process.h"
#include "script/vexa.script.internal.h"
#include "script/vm/wren_value.h"
#include "script/vm/wren_vm.h"
#include "vexa.log.h"
#include "vexa.number.h"
#include "vexa.runtime.signals.h"
#include "vexa.runtime.tasks.h"
#include "vexa.settings.h"

namespace vexa::script::io {

namespace {

// --- handle tables ----------------------------------------------------------------------

// A handle: index + 1 in the low 21 bits, the slot's generation in the 11 bits
// above, so a handle of an ended child never names a later one. Generations
// come from one counter that outlives the tables (a table is dropped when it
// empties and made again for the next child): a later child in the same slot
// gets another generation until the counter has gone round.
constexpr uint32_t kIndexBits = 21;
constexpr uint32_t kIndexMask = (1u << kIndexBits) - 1;
constexpr uint32_t kGenerationMask = (1u << 11) - 1;

struct Child;

struct Slot {
  uint32_t generation = 0;
  Child* child = nullptr;
};

uint32_t g_next_generation = 1;

// The generation for a child entering a slot: never 0, so no handle is 0.
uint32_t take_generation() {
  const uint32_t g = g_next_generation;
  g_next_generation = (g_next_generation + 1) & kGenerationMask;
  if (g_next_generation == 0) g_next_generation = 1;
  return g;
}

struct Table {
  std::vector<Slot> slots;
  std::vector<uint32_t> free;
};

// One child on the loop. Its memory goes when the process handle and both
// pipes have closed (the pipes close at the end of their streams).
struct Child {
  uv_process_t process{};
  uv_pipe_t out{};
  uv_pipe_t err{};
  Table* table = nullptr;
  uint32_t handle = 0;
  int open = 0;  // handles of this child not yet closed
  bool piped = false;  // output and error come through the two pipes
};

Table* g_procs = nullptr;
Table* g_detached = nullptr;

uint32_t table_add(Table& t, Child* child) {
  uint32_t index = 0;
  if (!t.free.empty()) {
    index = t.free.back();
    t.free.pop_back();
  } else {
    if (t.slots.size() >= kIndexMask) return 0;
    index = (uint32_t)t.slots.size();
    t.slots.emplace_back();
  }
  t.slots[index].child = child;
  t.slots[index].generation = take_generation();
  return (index + 1) | (t.slots[index].generation << kIndexBits);
}

Child* table_get(const Table* t, uint32_t handle) {
  if (!t || handle == 0) return nullptr;
  const uint32_t index = (handle & kIndexMask) - 1;
  if ((handle & kIndexMask) == 0 || index >= t->slots.size()) return nullptr;
  const Slot& s = t->slots[index];
  if (!s.child || s.generation != (handle >> kIndexBits)) return nullptr;
  return s.child;
}

void table_remove(Table* t, uint32_t handle) {
  if (!table_get(t, handle)) return;
  const uint32_t index = (handle & kIndexMask) - 1;
  t->slots[index].child = nullptr;
  t->slots[index].generation = 0;
  t->free.push_back(index);
}

// The table, dropped once its last child has gone (the next child makes a
// new one).
void drop_if_empty(Table*& t) {
  if (t && t->free.size() == t->slots.size()) {
    delete t;
    t = nullptr;
  }
}

void handle_closed(uv_handle_t* h) {
  Child* child = static_cast<Child*>(h->data);
  if (--child->open == 0) delete child;
}

void close_handle(uv_handle_t* h) {
  if (!uv_is_closing(h)) uv_close(h, handle_closed);
}

// --- Proc: output to the log ---------------------------------------------------------------

void alloc_buffer(uv_handle_t*, size_t suggested, uv_buf_t* buf) {
  char* data = static_cast<char*>(std::malloc(suggested + 1));
  *buf = uv_buf_init(data, data ? (unsigned)suggested : 0);
}

void read_output(uv_stream_t* stream, ssize_t n, const uv_buf_t* buf) {
  if (n > 0) {
    buf->base[n] = 0;
    vexa::log::write(vexa::log::Level::info, std::string_view(buf->base, (size_t)n));
  }
  std::free(buf->base);
  if (n < 0) close_handle(reinterpret_cast<uv_handle_t*>(stream));
}

void child_exited(uv_process_t* process, int64_t, int) {
  Child* child = static_cast<Child*>(process->data);
  if (child->table == g_procs || child->table == g_detached) {
    table_remove(child->table, child->handle);
    if (child->table == g_procs) drop_if_empty(g_procs);
    else drop_if_empty(g_detached);
  }
  child->table = nullptr;
  close_handle(reinterpret_cast<uv_handle_t*>(process));
}

// An argument vector from a command and a List of Strings in `list_slot`;
// false (and the fiber aborted) when an element is not a String.
bool argument_vector(WrenVM* vm, const char* cmd, int list_slot, int scratch_slot, std::vector<std::string>& out) {
  out.clear();
  out.emplace_back(cmd);
  if (wrenGetSlotType(vm, list_slot) != WREN_TYPE_LIST) return true;
  const int count = wrenGetListCount(vm, list_slot);
  for (int i = 0; i < count; ++i) {
    wrenGetListElement(vm, list_slot, i, scratch_slot);
    if (wrenGetSlotType(vm, scratch_slot) != WREN_TYPE_STRING) {
      abort_fiber(vm, "process arguments must be strings");
      return false;
    }
    if (zero_byte_refused(vm, scratch_slot, "a process argument")) return false;
    out.emplace_back(wrenGetSlotString(vm, scratch_slot));
  }
  return true;
}

// Spawns on the loop; the handle, or the loop's error text in slot 0.
void spawn(WrenVM* vm, bool detached, int64_t flags) {
  wrenEnsureSlots(vm, 6);
  if (wrenGetSlotType(vm, 1) != WREN_TYPE_STRING) {
    abort_fiber(vm, "expected the program to run as a string");
    return;
  }
  if (zero_byte_refused(vm, 1, "the program to run") || zero_byte_refused(vm, 3, "the process's folder")) return;
  std::vector<std::string> args;
  if (!argument_vector(vm, wrenGetSlotString(vm, 1), 2, 5, args)) return;
  const char* cwd = wrenGetSlotType(vm, 3) == WREN_TYPE_STRING ? wrenGetSlotString(vm, 3) : nullptr;
  uv_loop_t* loop = vexa::runtime::uv_loop();
  if (!loop) {
    wrenSetSlotString(vm, 0, "the engine's I/O loop is not running");
    return;
  }
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  Table*& table = detached ? g_detached : g_procs;
  if (!table) table = new Table();
  auto* child = new Child();
  child->handle = table_add(*table, child);
  if (child->handle == 0) {
    delete child;
    wrenSetSlotString(vm, 0, "too many child processes");
    return;
  }
  child->table = table;
  child->process.data = child;
  child->out.data = child;
  child->err.data = child;

  uv_stdio_container_t stdio[3];
  uv_process_options_t options{};
  options.file = argv[0];
  options.args = argv.data();
  options.cwd = cwd && cwd[0] ? cwd : nullptr;
  options.exit_cb = child_exited;
  if (detached) {
    options.flags = UV_PROCESS_DETACHED;
  } else {
    uv_pipe_init(loop, &child->out, 0);
    uv_pipe_init(loop, &child->err, 0);
    child->open += 2;
    child->piped = true;
    stdio[0].flags = UV_IGNORE;
    stdio[1].flags = (uv_stdio_flags)(UV_CREATE_PIPE | UV_WRITABLE_PIPE);
    stdio[1].data.stream = reinterpret_cast<uv_stream_t*>(&child->out);
    stdio[2].flags = (uv_stdio_flags)(UV_CREATE_PIPE | UV_WRITABLE_PIPE);
    stdio[2].data.stream = reinterpret_cast<uv_stream_t*>(&child->err);
    options.stdio = stdio;
    options.stdio_count = 3;
    options.flags = (unsigned)flags;
  }
  const int r = uv_spawn(loop, &child->process, &options);
  // The process handle is initialised by uv_spawn even when it fails, and
  // must be closed like the pipes.
  child->open += 1;
  if (r != 0) {
    table_remove(table, child->handle);
    drop_if_empty(table);
    child->table = nullptr;
    close_handle(reinterpret_cast<uv_handle_t*>(&child->process));
    if (!detached) {
      close_handle(reinterpret_cast<uv_handle_t*>(&child->out));
      close_handle(reinterpret_cast<uv_handle_t*>(&child->err));
    }
    wrenSetSlotString(vm, 0, uv_strerror(r));
    return;
  }
  // A detached child's handle stays referenced: a loop with nothing
  // referenced would not poll at all, and its exit would go unseen.
  if (!detached) {
    uv_read_start(reinterpret_cast<uv_stream_t*>(&child->out), alloc_buffer, read_output);
    uv_read_start(reinterpret_cast<uv_stream_t*>(&child->err), alloc_buffer, read_output);
  }
  wrenSetSlotDouble(vm, 0, (double)child->handle);
}

bool handle_arg(WrenVM* vm, int slot, const char* what, uint32_t& out) {
  int64_t h = 0;
  if (!integer_arg(vm, slot, 0, UINT32_MAX, 0, what, h)) return false;
  out = (uint32_t)h;
  return true;
}

void proc_create(WrenVM* vm) {
  int64_t flags = 0;
  if (!integer_arg(vm, 4, 0, 127, 0, "Proc.create flags", flags)) return;
  spawn(vm, false, flags);
}

void proc_running(WrenVM* vm) {
  uint32_t h = 0;
  if (handle_arg(vm, 1, "Proc.running proc", h)) wrenSetSlotBool(vm, 0, table_get(g_procs, h) != nullptr);
}

void proc_terminate(WrenVM* vm) {
  uint32_t h = 0;
  if (!handle_arg(vm, 1, "Proc.terminate proc", h)) return;
  wrenSetSlotNull(vm, 0);
  if (Child* child = table_get(g_procs, h)) {
    const int r = uv_process_kill(&child->process, 15);
    if (r != 0) wrenSetSlotString(vm, 0, uv_strerror(r));
  }
}

void io_exec_detached(WrenVM* vm) { spawn(vm, true, 0); }

void io_exec_running(WrenVM* vm) {
  uint32_t h = 0;
  if (handle_arg(vm, 1, "IO.process_exec_running handle", h))
    wrenSetSlotBool(vm, 0, table_get(g_detached, h) != nullptr);
}

// --- Process: pipes read and written by the script ---------------------------------------

using vexa::io::ChildProcess;

// Whether the engine ends on the platform's quit request (false: the game
// receives it as an event and decides).
constexpr vexa::ID32 kQuitKey = vexa::hash32("engine.runtime.quit");

// The payload of each Process object that was given a child and has not
// been finalized (a list of addresses: it keeps no object from being
// collected). The children still running when the scripts shut down are
// ended then, since the engine's end frees no script object.
std::vector<ChildProcess**> g_live;

// Reads of more than this many bytes at once are refused.
constexpr int64_t kMaxPipeRead = 1 << 26;

// What a started child weighs on the collector: its three pipes' buffers and
// its process. A Process object is a few bytes, so a game that drops them
// would otherwise allocate too little for a collection to come, and their
// children (descriptors, unreaped processes) would pile up until the system
// refuses more; counted with this weight, the dropped objects are collected
// and finalized after a bounded number of starts.
constexpr uint64_t kChildWeight = 256 * 1024;

void process_allocate(WrenVM* vm) {
  // The allocator reads the argument list in place: it has only the slots of
  // its arguments to work with.
  const Value cmd = wrenGetSlotValue(vm, 1);
  const Value list = wrenGetSlotValue(vm, 2);
  auto** payload = static_cast<ChildProcess**>(wrenSetSlotNewForeign(vm, 0, 0, sizeof(ChildProcess*)));
  *payload = nullptr;
  if (!IS_STRING(cmd)) {
    vexa::log::error("vexa / failed to create process `{}`: `{}`\n", "", "the command is not a string");
    return;
  }
  // A text with a zero byte inside would be cut there by the system.
  const auto holds_zero = [](Value v) {
    return std::memchr(AS_STRING(v)->value, 0, AS_STRING(v)->length) != nullptr;
  };
  if (holds_zero(cmd)) {
    vexa::log::error("vexa / failed to create process `{}`: `{}`\n", AS_STRING(cmd)->value,
                     "the command holds a zero byte");
    return;
  }
  std::vector<const char*> args;
  // A non-String argument leaves the object without a child (and logged).
  if (IS_LIST(list)) {
    const ObjList* l = AS_LIST(list);
    for (int i = 0; i < l->elements.count; ++i) {
      if (!IS_STRING(l->elements.data[i]) || holds_zero(l->elements.data[i])) {
        const char* why =
            IS_STRING(l->elements.data[i]) ? "an argument holds a zero byte" : "an argument is not a string";
        vexa::log::error("vexa / failed to create process `{}`: `{}`\n", AS_STRING(cmd)->value, why);
        return;
      }
      args.push_back(AS_STRING(l->elements.data[i])->value);
    }
  }
  // The command text runs through the interpreter and the arguments follow
  // it quoted, whether or not the script asked for quoting: an argument must
  // never change what runs.
  vexa::io::process_create_shell(payload, AS_STRING(cmd)->value, args.data(), (uint32_t)args.size());
  if (*payload) {
    g_live.push_back(payload);
    vm->bytesAllocated += kChildWeight;
  }
}

void process_finalize(void* data) {
  auto** payload = static_cast<ChildProcess**>(data);
  const auto at = std::find(g_live.begin(), g_live.end(), payload);
  if (at != g_live.end()) {
    *at = g_live.back();
    g_live.pop_back();
  }
  if (*payload) vexa::io::process_close(payload);
}

// The receiver's payload; null (and the fiber aborted) for another object.
ChildProcess** receiver(WrenVM* vm) {
  auto** payload = static_cast<ChildProcess**>(wrenGetSlotForeignOf(vm, 0, process_allocate));
  if (!payload) abort_fiber(vm, "expected a Process as the receiver");
  return payload;
}

// Whether a signal has asked the engine to end, the frame loop has not taken
// the request yet, and the engine will end on it. A script call that waits on
// a child then ends the child and returns, so that the loop gets control back
// and ends in order instead of leaving the child running past the engine. A
// game that handles the quit itself goes on after it, and so does its child.
bool engine_ends() {
  return vexa::runtime::signals::end_pending() != 0 && vexa::settings::get_bool(kQuitKey, true);
}

void process_exit_code(WrenVM* vm) {
  ChildProcess** p = receiver(vm);
  if (!p) return;
  // No child (it could not be started, or was closed): no exit code to give,
  // and never 0, which a caller would read as success. -1, as pid() answers.
  if (!*p) {
    wrenSetSlotDouble(vm, 0, -1);
    return;
  }
  while (!vexa::io::process_wait_exit(*p, 250)) {
    if (engine_ends()) vexa::io::process_end(*p);
  }
  wrenSetSlotDouble(vm, 0, vexa::io::process_exit_code(*p));
}

void process_pid(WrenVM* vm) {
  if (ChildProcess** p = receiver(vm)) wrenSetSlotDouble(vm, 0, *p ? (double)vexa::io::process_pid(*p) : -1.0);
}

void process_exited(WrenVM* vm) {
  if (ChildProcess** p = receiver(vm)) wrenSetSlotBool(vm, 0, !*p || vexa::io::process_exited(*p));
}

void process_close(WrenVM* vm) {
  if (ChildProcess** p = receiver(vm)) {
    if (*p) vexa::io::process_close(p);
    wrenSetSlotNull(vm, 0);
  }
}

void process_close_in(WrenVM* vm) {
  if (ChildProcess** p = receiver(vm)) {
    if (*p) vexa::io::process_close_in(*p);
    wrenSetSlotNull(vm, 0);
  }
}

template <bool Err>
void process_read(WrenVM* vm) {
  ChildProcess** p = receiver(vm);
  if (!p) return;
  int64_t length = 0;
  if (!whole_arg(vm, 1, 0, kMaxPipeRead, Err ? "Process.read_err length" : "Process.read_out length", length))
    return;
  if (!*p) {
    wrenSetSlotNull(vm, 0);
    return;
  }
  if (length == 0) {
    wrenSetSlotDouble(vm, 0, 0);
    return;
  }
  // Small reads use the stack.
  char small[4096];
  std::vector<char> large;
  char* buffer = small;
  if (length > (int64_t)sizeof(small)) {
    large.resize((size_t)length);
    buffer = large.data();
  }
  const int64_t n = Err ? vexa::io::process_read_err(*p, buffer, (uint32_t)length)
                        : vexa::io::process_read_out(*p, buffer, (uint32_t)length);
  if (n > 0) wrenSetSlotBytes(vm, 0, buffer, (size_t)n);
  else if (n < 0) wrenSetSlotDouble(vm, 0, 0);
  else wrenSetSlotNull(vm, 0);
}

void process_wait(WrenVM* vm) {
  ChildProcess** p = receiver(vm);
  if (!p) return;
  int64_t ms = 0;
  if (!integer_arg(vm, 1, 0, 60000, 0, "Process.wait_ milliseconds", ms)) return;
  if (!*p) {
    wrenSetSlotBool(vm, 0, true);
    return;
  }
  bool ready = engine_ends() || vexa::io::process_wait_output(*p, (int)ms);
  if (engine_ends()) {
    vexa::io::process_end(*p);
    ready = true;
  }
  wrenSetSlotBool(vm, 0, ready);
}

void process_write_in(WrenVM* vm) {
  ChildProcess** p = receiver(vm);
  if (!p) return;
  int64_t length = 0;
  if (!whole_arg(vm, 2, 0, vexa::kMaxExactInteger, "Process.write_in length", length)) return;
  if (!*p || wrenGetSlotType(vm, 1) != WREN_TYPE_STRING) {
    wrenSetSlotDouble(vm, 0, 0);
    return;
  }
  size_t size = 0;
  const char* bytes = wrenGetSlotBytes(vm, 1, &size);
  // Never more than the data holds, whatever length says.
  const uint64_t count = std::min<uint64_t>({(uint64_t)length, (uint64_t)size, UINT32_MAX});
  wrenSetSlotDouble(vm, 0, (double)vexa::io::process_write(*p, bytes, (uint32_t)count));
}

bool is(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

}  // namespace

WrenForeignMethodFn bind_process(const char* class_name, const char* s) {
  if (is(class_name, "Proc")) {
    if (is(s, "create(_,_,_,_)")) return proc_create;
    if (is(s, "running(_)")) return proc_running;
    if (is(s, "terminate(_)")) return proc_terminate;
    return nullptr;
  }
  if (is(class_name, "Process")) {
    if (is(s, "exit_code()")) return process_exit_code;
    if (is(s, "pid()")) return process_pid;
    if (is(s, "exited()")) return process_exited;
    if (is(s, "close()")) return process_close;
    if (is(s, "close_in()")) return process_close_in;
    if (is(s, "read_out(_)")) return process_read<false>;
    if (is(s, "read_err(_)")) return process_read<true>;
    if (is(s, "write_in(_,_)")) return process_write_in;
    if (is(s, "wait_(_)")) return process_wait;
    return nullptr;
  }
  if (is(s, "process_exec_detached(_,_,_)")) return io_exec_detached;
  if (is(s, "process_exec_running(_)")) return io_exec_running;
  return nullptr;
}

WrenForeignClassMethods process_class() {
  WrenForeignClassMethods m{};
  m.allocate = process_allocate;
  m.finalize = process_finalize;
  return m;
}

void end_process_children() {
  // All are asked first and share one grace; what is left then is killed.
  // The objects stay, without a child, until the VM frees them.
  for (ChildProcess** payload : g_live)
    if (*payload) vexa::io::process_terminate(*payload);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(vexa::io::kEndChildGraceMs);
  for (ChildProcess** payload : g_live) {
    if (!*payload) continue;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    vexa::io::process_end(*payload, std::max<int>(0, (int)left.count()));
    vexa::io::process_close(payload);
  }
  g_live.clear();
}

void processes_shutdown() {
  // Children that still run keep running; their handles close here and free
  // their records when the loop runs the close steps.
  for (Table** t : {&g_procs, &g_detached}) {
    if (!*t) continue;
    for (Slot& s : (*t)->slots) {
      if (!s.child) continue;
      s.child->table = nullptr;
      close_handle(reinterpret_cast<uv_handle_t*>(&s.child->process));
      if (s.child->piped) {
        close_handle(reinterpret_cast<uv_handle_t*>(&s.child->out));
        close_handle(reinterpret_cast<uv_handle_t*>(&s.child->err));
      }
    }
    delete *t;
    *t = nullptr;
  }
}

}  // namespace vexa::script::io
