#pragma once
// A full VM (core module included) whose output, errors and module sources
// are captured for the tests.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "script/vm/wren_vm.h"

namespace vm_run {

// What the VM reported through its callbacks. Printed lines end with "\n";
// compile errors read "[module line N] message", runtime errors
// "error: message (module:line)" and stack-trace lines "  at name (module:line)".
struct Capture {
  std::string output;
  std::string errors;
  std::string all;  // output and errors in the order they came
  std::map<std::string, std::string> modules;  // name -> source for the loader
  int loads = 0;                               // calls of the loader
};

inline Capture*& currentCapture() {
  static Capture* capture = nullptr;
  return capture;
}

inline void writeText(WrenVM*, const char* text, size_t length, bool lineEnd) {
  std::string piece = std::string(text, length) + (lineEnd ? "\n" : "");
  currentCapture()->output += piece;
  currentCapture()->all += piece;
}

inline void reportError(WrenVM*, WrenErrorType type, const char* module, int line, const char* message) {
  std::string where = std::string(module != nullptr ? module : "(none)") + ":" + std::to_string(line);
  std::string text;
  switch (type) {
    case WREN_ERROR_COMPILE:
      text = "[" + where + "] " + message + "\n";
      break;
    case WREN_ERROR_RUNTIME:
      text = std::string("error: ") + message + " (" + where + ")\n";
      break;
    case WREN_ERROR_STACK_TRACE:
      text = std::string("  at ") + message + " (" + where + ")\n";
      break;
  }
  currentCapture()->errors += text;
  currentCapture()->all += text;
}

inline WrenLoadModuleResult loadModule(WrenVM*, const char* name) {
  WrenLoadModuleResult result{nullptr, nullptr, nullptr};
  Capture* capture = currentCapture();
  capture->loads++;
  auto found = capture->modules.find(name);
  if (found != capture->modules.end()) result.source = found->second.c_str();
  return result;
}

// A VM with the capture callbacks; `adjust` may change the configuration.
class VmRun : public ::testing::Test {
 protected:
  void SetUp() override {
    currentCapture() = &capture;
    WrenConfiguration config;
    wrenInitConfiguration(&config);
    config.writeFn = writeText;
    config.errorFn = reportError;
    config.loadModuleFn = loadModule;
    adjust(&config);
    vm = wrenNewVM(&config);
  }

  void TearDown() override {
    wrenFreeVM(vm);
    currentCapture() = nullptr;
  }

  virtual void adjust(WrenConfiguration*) {}

  WrenInterpretResult run(const std::string& source, const char* module = "main") {
    return wrenInterpret(vm, module, source.c_str());
  }

  // Output of a program that must succeed.
  std::string output(const std::string& source, const char* module = "main") {
    capture.output.clear();
    capture.errors.clear();
    WrenInterpretResult result = run(source, module);
    EXPECT_EQ(result, WREN_RESULT_SUCCESS) << source << "\n" << capture.errors;
    return capture.output;
  }

  WrenVM* vm = nullptr;
  Capture capture;
};

}  // namespace vm_run
