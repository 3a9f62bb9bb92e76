#pragma once
// Shared set-up for the VM tests: a VM record without a core module, a
// module that holds the core variables the compiler loads, and capture of
// compile errors.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "script/vm/wren_compiler.h"
#include "script/vm/wren_debug.h"
#include "script/vm/wren_lexer.h"
#include "script/vm/wren_vm.h"

namespace vm_test {

struct ReportedError {
  int type;
  std::string module;
  int line;
  std::string message;
};

inline std::vector<ReportedError>& reportedErrors() {
  static std::vector<ReportedError> errors;
  return errors;
}

inline void captureError(WrenVM*, WrenErrorType type, const char* module, int line, const char* message) {
  reportedErrors().push_back({(int)type, module != nullptr ? module : "(none)", line, message});
}

// A VM record with error capture; no core module.
class VmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reportedErrors().clear();
    WrenConfiguration config;
    wrenInitConfiguration(&config);
    config.errorFn = captureError;
    configure(&config);
    vm = wrenNewVMRecord(&config);
  }

  void TearDown() override { wrenFreeVM(vm); }

  // Collect at every allocation from now on.
  void collectAlways() {
    vm->config.minHeapSize = 0;
    vm->config.heapGrowthPercent = 0;
    vm->nextGC = 0;
  }

  // A new VM (method symbols start again at 0) with the same configuration.
  void resetVm() {
    WrenConfiguration config = vm->config;
    wrenFreeVM(vm);
    vm = wrenNewVMRecord(&config);
    module = nullptr;
  }

  // Lets a fixture adjust the configuration before the VM is made.
  virtual void configure(WrenConfiguration*) {}

  // A module registered in the module map (so it stays alive), holding the
  // core variables the compiler refers to.
  ObjModule* newModule(const char* name = "main") {
    Value nameValue = wrenNewString(vm, name);
    wrenPushRoot(vm, AS_OBJ(nameValue));
    ObjModule* module = wrenNewModule(vm, AS_STRING(nameValue));
    wrenPushRoot(vm, &module->obj);
    wrenMapSet(vm, vm->modules, nameValue, OBJ_VAL(module));
    wrenPopRoot(vm);
    wrenPopRoot(vm);
    for (const char* core : {"Object", "List", "Map", "ClassAttributes"}) {
      wrenDefineVariable(vm, module, core, std::strlen(core), NULL_VAL, nullptr);
    }
    return module;
  }

  ObjFn* compile(const std::string& source, bool isExpression = false) {
    if (module == nullptr) module = newModule();
    return wrenCompile(vm, module, source.c_str(), isExpression, true);
  }

  // The listing of a compiled module, or "" when it does not compile.
  std::string listing(const std::string& source) {
    ObjFn* fn = compile(source);
    if (fn == nullptr) return "";
    return wrenDisassemble(vm, fn, false);
  }

  // Error texts in order ("line: message").
  std::vector<std::string> errorTexts() const {
    std::vector<std::string> texts;
    for (const ReportedError& error : reportedErrors()) {
      texts.push_back(std::to_string(error.line) + ": " + error.message);
    }
    return texts;
  }

  std::string firstError() const { return reportedErrors().empty() ? "" : reportedErrors().front().message; }

  WrenVM* vm = nullptr;
  ObjModule* module = nullptr;
};

// A reallocation that always moves the block, so that every growth is
// reported as a move whatever the heap's state; a header keeps each size.
inline void* movingReallocate(void* memory, size_t newSize, void*) {
  unsigned char* old = memory != nullptr ? (unsigned char*)memory - 16 : nullptr;
  if (newSize == 0) {
    std::free(old);
    return nullptr;
  }
  unsigned char* moved = (unsigned char*)std::malloc(newSize + 16);
  if (moved == nullptr) return nullptr;
  std::memcpy(moved, &newSize, sizeof(newSize));
  if (old != nullptr) {
    size_t oldSize;
    std::memcpy(&oldSize, old, sizeof(oldSize));
    std::memcpy(moved + 16, old + 16, oldSize < newSize ? oldSize : newSize);
    std::free(old);
  }
  return moved + 16;
}

}  // namespace vm_test
