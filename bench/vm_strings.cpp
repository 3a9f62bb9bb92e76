// Text repetition and replacement in the script VM, beside Lua 5.4 doing the
// same work through its C API. Both sides run the same program on the same
// data: a script function called from C with a size N, whose result's byte
// length is checked on every call.
//   Repeat_Wren/N, Repeat_Lua/N     "ab" repeated N times (`"ab" * N`,
//                                   `string.rep("ab", N)`)
//   Replace_Wren/N, Replace_Lua/N   every "x" of a text of N occurrences
//                                   ("abx" N times) replaced with "yz"
//                                   (`text.replace("x", "yz")`,
//                                   `string.gsub(text, "x", "yz")`, a plain
//                                   pattern)
//   at N = 100,000 and 1,000,000: ten times the work should take at most
//   twelve times the time on either side (bytes_per_second stays level).
//   ..._Growth/N                    each iteration runs ten calls at N and one
//                                   at 10N, so that drift of a shared machine
//                                   falls on both alike; the counter growth is
//                                   the time of the call at 10N over that of
//                                   one call at N
//   ..._Cold/N                      the first call in a fresh process (the VM
//                                   or Lua state and the program made first,
//                                   not timed), five processes per row
// page_faults: first touches of fresh memory pages, per call (per iteration
// in the growth rows). Blocks the VM frees in a collection go back to the C
// heap, which may hand their pages back to the system; the next calls then
// fault fresh ones, which these machines make slow.

#include <benchmark/benchmark.h>

#include <lua.hpp>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "fresh_process.h"
#include "script/vm/wren.h"

namespace {

enum class Op { repeat, replace };

constexpr long kSmall = 100000;
constexpr long kLarge = 1000000;

// The result's byte length for a call at size n.
size_t expected_length(Op op, long n) { return op == Op::repeat ? 2 * (size_t)n : 4 * (size_t)n; }

// The text of n occurrences that both sides replace in, made once per size.
const std::string& replace_text(long n) {
  static std::map<long, std::string> texts;
  std::string& text = texts[n];
  if (text.empty()) {
    text.reserve(3 * (size_t)n);
    for (long i = 0; i < n; ++i) text += "abx";
  }
  return text;
}

const char* const kWrenProgram =
    "class StringOps {\n"
    "  static repeat(count) { \"ab\" * count }\n"
    "  static replace(text) { text.replace(\"x\", \"yz\") }\n"
    "}\n";

const char* const kLuaProgram =
    "function repeat_text(count) return string.rep(\"ab\", count) end\n"
    "function replace_text(text) return (string.gsub(text, \"x\", \"yz\")) end\n";

// The script VM with the program loaded; run() calls one of its functions.
class WrenSide {
 public:
  WrenSide() {
    WrenConfiguration config;
    wrenInitConfiguration(&config);
    vm_ = wrenNewVM(&config);
    if (wrenInterpret(vm_, "main", kWrenProgram) != WREN_RESULT_SUCCESS) return;
    wrenEnsureSlots(vm_, 1);
    wrenGetVariable(vm_, "main", "StringOps", 0);
    class_ = wrenGetSlotHandle(vm_, 0);
    repeat_ = wrenMakeCallHandle(vm_, "repeat(_)");
    replace_ = wrenMakeCallHandle(vm_, "replace(_)");
  }
  ~WrenSide() {
    for (auto& [n, handle] : texts_) wrenReleaseHandle(vm_, handle);
    if (class_) {
      wrenReleaseHandle(vm_, class_);
      wrenReleaseHandle(vm_, repeat_);
      wrenReleaseHandle(vm_, replace_);
    }
    wrenFreeVM(vm_);
  }
  WrenSide(const WrenSide&) = delete;
  WrenSide& operator=(const WrenSide&) = delete;

  bool ready() const { return class_ != nullptr; }

  // Makes the VM's copy of the replacement text of size n (not timed).
  void prepare(Op op, long n) {
    if (op != Op::replace || texts_.count(n)) return;
    const std::string& text = replace_text(n);
    wrenEnsureSlots(vm_, 1);
    wrenSetSlotBytes(vm_, 0, text.data(), text.size());
    texts_[n] = wrenGetSlotHandle(vm_, 0);
  }

  // The result's byte length; 0 when the call failed.
  size_t run(Op op, long n) {
    wrenEnsureSlots(vm_, 2);
    wrenSetSlotHandle(vm_, 0, class_);
    if (op == Op::repeat) {
      wrenSetSlotDouble(vm_, 1, (double)n);
    } else {
      wrenSetSlotHandle(vm_, 1, texts_.at(n));
    }
    if (wrenCall(vm_, op == Op::repeat ? repeat_ : replace_) != WREN_RESULT_SUCCESS) return 0;
    if (wrenGetSlotType(vm_, 0) != WREN_TYPE_STRING) return 0;
    size_t length = 0;
    wrenGetSlotBytes(vm_, 0, &length);
    return length;
  }

 private:
  WrenVM* vm_ = nullptr;
  WrenHandle* class_ = nullptr;
  WrenHandle* repeat_ = nullptr;
  WrenHandle* replace_ = nullptr;
  std::map<long, WrenHandle*> texts_;
};

// A Lua 5.4 state with its standard libraries and the program loaded.
class LuaSide {
 public:
  LuaSide() {
    lua_ = luaL_newstate();
    luaL_openlibs(lua_);
    ready_ = luaL_dostring(lua_, kLuaProgram) == LUA_OK;
  }
  ~LuaSide() { lua_close(lua_); }
  LuaSide(const LuaSide&) = delete;
  LuaSide& operator=(const LuaSide&) = delete;

  bool ready() const { return ready_; }

  // Makes Lua's copy of the replacement text of size n, kept in the registry.
  void prepare(Op op, long n) {
    if (op != Op::replace || texts_.count(n)) return;
    const std::string& text = replace_text(n);
    lua_pushlstring(lua_, text.data(), text.size());
    texts_[n] = luaL_ref(lua_, LUA_REGISTRYINDEX);
  }

  size_t run(Op op, long n) {
    if (op == Op::repeat) {
      lua_getglobal(lua_, "repeat_text");
      lua_pushinteger(lua_, n);
    } else {
      lua_getglobal(lua_, "replace_text");
      lua_rawgeti(lua_, LUA_REGISTRYINDEX, texts_.at(n));
    }
    size_t length = 0;
    if (lua_pcall(lua_, 1, 1, 0) == LUA_OK && lua_type(lua_, -1) == LUA_TSTRING) length = lua_rawlen(lua_, -1);
    lua_pop(lua_, 1);
    return length;
  }

 private:
  lua_State* lua_ = nullptr;
  bool ready_ = false;
  std::map<long, int> texts_;
};

// --- fresh processes -----------------------------------------------------------------

constexpr const char* kChildVariable = "VEXA_BENCH_VM_STRINGS_CHILD";

double rusage_ms(const struct rusage& r) {
  return (double)(r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1e3 +
         (double)(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e3;
}

// One call at size n on a side made in this process; prints its figures.
template <class Side>
void child_run(Op op, long n) {
  Side side;
  if (!side.ready()) return;
  side.prepare(op, n);
  struct rusage before, after;
  getrusage(RUSAGE_SELF, &before);
  const auto start = std::chrono::steady_clock::now();
  const size_t length = side.run(op, n);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  getrusage(RUSAGE_SELF, &after);
  if (length != expected_length(op, n)) return;
  std::printf("strings-child-faults %ld\nstrings-child-cpu-ms %.4f\nstrings-child-ms %.4f\n",
              after.ru_minflt - before.ru_minflt, rusage_ms(after) - rusage_ms(before), ms);
}

// In a child started by a cold row: runs the call it names ("wren repeat
// 100000") and ends the process.
void child_check() {
  const char* task = std::getenv(kChildVariable);
  if (!task) return;
  char side[8] = {}, op_name[8] = {};
  long n = 0;
  if (std::sscanf(task, "%7s %7s %ld", side, op_name, &n) == 3 && n > 0) {
    const Op op = std::string(op_name) == "repeat" ? Op::repeat : Op::replace;
    if (std::string(side) == "lua") {
      child_run<LuaSide>(op, n);
    } else {
      child_run<WrenSide>(op, n);
    }
  }
  std::fflush(stdout);
  std::_Exit(0);
}

// --- rows ---------------------------------------------------------------------------

long minor_faults() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

double per_call(const benchmark::State& state, double total) {
  return state.iterations() ? total / (double)state.iterations() : 0;
}

template <class Side>
void warm(benchmark::State& state, Op op) {
  child_check();
  const long n = (long)state.range(0);
  Side side;
  if (!side.ready()) {
    state.SkipWithError("the program did not load");
    return;
  }
  side.prepare(op, n);
  const long faults = minor_faults();
  for (auto _ : state) {
    if (side.run(op, n) != expected_length(op, n)) {
      state.SkipWithError("the result has the wrong length");
      break;
    }
  }
  state.counters["page_faults"] = per_call(state, minor_faults() - faults);
  state.SetBytesProcessed(state.iterations() * (int64_t)expected_length(op, n));
}

template <class Side>
void growth(benchmark::State& state, Op op) {
  child_check();
  const long n = (long)state.range(0);
  Side side;
  if (!side.ready()) {
    state.SkipWithError("the program did not load");
    return;
  }
  side.prepare(op, n);
  side.prepare(op, 10 * n);
  double small_s = 0, large_s = 0;
  const long faults = minor_faults();
  for (auto _ : state) {
    bool ok = true;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 10; ++i) ok = side.run(op, n) == expected_length(op, n) && ok;
    const auto middle = std::chrono::steady_clock::now();
    ok = side.run(op, 10 * n) == expected_length(op, 10 * n) && ok;
    const auto end = std::chrono::steady_clock::now();
    if (!ok) {
      state.SkipWithError("the result has the wrong length");
      break;
    }
    small_s += std::chrono::duration<double>(middle - start).count();
    large_s += std::chrono::duration<double>(end - middle).count();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  // One call at 10N over one call at N.
  state.counters["growth"] = small_s > 0 ? large_s / (small_s / 10) : 0;
  // Per iteration: the eleven calls.
  state.counters["page_faults"] = per_call(state, minor_faults() - faults);
}

void cold(benchmark::State& state, const char* side, const char* op) {
  child_check();
  const long n = (long)state.range(0);
  const std::string task = std::string(side) + " " + op + " " + std::to_string(n);
  double faults_sum = 0, cpu_sum = 0;
  for (auto _ : state) {
    const std::string out = vexa::bench::run_self_child(kChildVariable, task.c_str());
    const double ms = vexa::bench::read_after(out, "strings-child-ms ");
    if (ms < 0) {
      state.SkipWithError("the child process did not report");
      break;
    }
    faults_sum += vexa::bench::read_after(out, "strings-child-faults ");
    cpu_sum += vexa::bench::read_after(out, "strings-child-cpu-ms ");
    state.SetIterationTime(ms / 1000.0);
  }
  state.counters["page_faults"] = per_call(state, faults_sum);
  state.counters["cpu_ms"] = per_call(state, cpu_sum);
}

void BM_Repeat_Wren(benchmark::State& state) { warm<WrenSide>(state, Op::repeat); }
void BM_Repeat_Lua(benchmark::State& state) { warm<LuaSide>(state, Op::repeat); }
void BM_Replace_Wren(benchmark::State& state) { warm<WrenSide>(state, Op::replace); }
void BM_Replace_Lua(benchmark::State& state) { warm<LuaSide>(state, Op::replace); }

void BM_Repeat_Wren_Growth(benchmark::State& state) { growth<WrenSide>(state, Op::repeat); }
void BM_Repeat_Lua_Growth(benchmark::State& state) { growth<LuaSide>(state, Op::repeat); }
void BM_Replace_Wren_Growth(benchmark::State& state) { growth<WrenSide>(state, Op::replace); }
void BM_Replace_Lua_Growth(benchmark::State& state) { growth<LuaSide>(state, Op::replace); }

void BM_Repeat_Wren_Cold(benchmark::State& state) { cold(state, "wren", "repeat"); }
void BM_Repeat_Lua_Cold(benchmark::State& state) { cold(state, "lua", "repeat"); }
void BM_Replace_Wren_Cold(benchmark::State& state) { cold(state, "wren", "replace"); }
void BM_Replace_Lua_Cold(benchmark::State& state) { cold(state, "lua", "replace"); }

}  // namespace

BENCHMARK(BM_Repeat_Wren)->Unit(benchmark::kMicrosecond)->Arg(kSmall)->Arg(kLarge);
BENCHMARK(BM_Repeat_Lua)->Unit(benchmark::kMicrosecond)->Arg(kSmall)->Arg(kLarge);
BENCHMARK(BM_Replace_Wren)->Unit(benchmark::kMicrosecond)->Arg(kSmall)->Arg(kLarge);
BENCHMARK(BM_Replace_Lua)->Unit(benchmark::kMicrosecond)->Arg(kSmall)->Arg(kLarge);
BENCHMARK(BM_Repeat_Wren_Growth)->Unit(benchmark::kMicrosecond)->UseManualTime()->Arg(kSmall);
BENCHMARK(BM_Repeat_Lua_Growth)->Unit(benchmark::kMicrosecond)->UseManualTime()->Arg(kSmall);
BENCHMARK(BM_Replace_Wren_Growth)->Unit(benchmark::kMicrosecond)->UseManualTime()->Arg(kSmall);
BENCHMARK(BM_Replace_Lua_Growth)->Unit(benchmark::kMicrosecond)->UseManualTime()->Arg(kSmall);
BENCHMARK(BM_Repeat_Wren_Cold)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(5)->Arg(kSmall)->Arg(kLarge);
BENCHMARK(BM_Repeat_Lua_Cold)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(5)->Arg(kSmall)->Arg(kLarge);
BENCHMARK(BM_Replace_Wren_Cold)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(5)->Arg(kSmall)->Arg(kLarge);
BENCHMARK(BM_Replace_Lua_Cold)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(5)->Arg(kSmall)->Arg(kLarge);
