// Compile throughput of the script VM: lexing and compiling a module of
// classes, methods, loops and literals.

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "script/vm/wren_compiler.h"
#include "script/vm/wren_vm.h"

namespace {

// Generates a source of numbered classes and times its compilation without running it. Each
// iteration makes a VM, registers a module by hand, compiles into it and frees the VM, so the
// setup is timed too.
std::string makeSource(int classes) {
  std::string source;
  for (int i = 0; i < classes; i++) {
    std::string n = std::to_string(i);
    source += "class C" + n + " {\n  var speed: Num = 1\n  construct new(a: Num) { _a = a }\n";
    source += "  run(list: List<Num>) {\n    var total = 0\n    for (x in list) {\n";
    source += "      total = total + x * " + n + "\n      if (total > 100) break\n    }\n";
    source += "    return \"total %(total) of " + n + "\"\n  }\n  [i] { _a[i] }\n}\n";
  }
  return source;
}

ObjModule* newModule(WrenVM* vm) {
  Value name = wrenNewString(vm, "bench");
  // A new object is unknown to the garbage collector, and later allocations may trigger a
  // collection. Name and module stay rooted until the module map holds both.
  wrenPushRoot(vm, AS_OBJ(name));
  ObjModule* module = wrenNewModule(vm, AS_STRING(name));
  wrenPushRoot(vm, &module->obj);
  wrenMapSet(vm, vm->modules, name, OBJ_VAL(module));
  wrenPopRoot(vm);
  wrenPopRoot(vm);
  // Compiled code refers to these core classes as module variables, Object being the implicit
  // superclass. Null values suffice because nothing is executed.
  for (const char* core : {"Object", "List", "Map", "ClassAttributes"}) {
    wrenDefineVariable(vm, module, core, std::strlen(core), NULL_VAL, nullptr);
  }
  return module;
}

void BM_CompileModule(benchmark::State& state) {
  std::string source = makeSource((int)state.range(0));
  for (auto _ : state) {
    WrenVM* vm = wrenNewVMRecord(nullptr);
    ObjModule* module = newModule(vm);
    ObjFn* fn = wrenCompile(vm, module, source.c_str(), false, false);
    benchmark::DoNotOptimize(fn);
    wrenFreeVM(vm);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)source.size());
}
BENCHMARK(BM_CompileModule)->Arg(10)->Arg(100);

}  // namespace
