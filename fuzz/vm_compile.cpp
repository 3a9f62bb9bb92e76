// Compiles arbitrary bytes as a script module and as an expression. The
// compiler must never crash, hang or leak, whatever the input. Odd first
// bytes also collect garbage at every allocation, so that every object under
// construction has to be reachable.

#include <cstdint>
#include <cstring>
#include <string>

#include "script/vm/wren_compiler.h"
#include "script/vm/wren_vm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The compiler reads zero-terminated text.
  std::string source(reinterpret_cast<const char*>(data), size);

  WrenConfiguration config;
  wrenInitConfiguration(&config);
  if (size > 0 && (data[0] & 1) != 0) {
    config.initialHeapSize = 0;
    config.minHeapSize = 0;
    config.heapGrowthPercent = 0;
  }
  WrenVM* vm = wrenNewVMRecord(&config);

  Value name = wrenNewString(vm, "fuzz");
  wrenPushRoot(vm, AS_OBJ(name));
  ObjModule* module = wrenNewModule(vm, AS_STRING(name));
  wrenPushRoot(vm, &module->obj);
  wrenMapSet(vm, vm->modules, name, OBJ_VAL(module));
  wrenPopRoot(vm);
  wrenPopRoot(vm);
  for (const char* core : {"Object", "List", "Map", "ClassAttributes"}) {
    wrenDefineVariable(vm, module, core, std::strlen(core), NULL_VAL, nullptr);
  }

  wrenCompile(vm, module, source.c_str(), false, false);
  wrenCompile(vm, module, source.c_str(), true, false);

  wrenFreeVM(vm);
  return 0;
}
