// The optional `meta` module: compiling source at run time and listing a
// module's variables.

#include <cstring>

#include "script/vm/wren_runtime.h"

// Lets a script compile source text at run time and list the variables of a module by name. The
// Wren half checks argument types and decides whether a null result aborts (eval,
// getModuleVariables) or goes back to the caller (compile, compileExpression). The foreign half
// does the work through the API slots: arguments start at slot 1 and the result replaces slot 0.
// wrenMetaBindForeignMethod joins the halves by signature text, so a foreign declaration and its
// string there must change together.
const char* const wrenMetaSource = R"wren(class Meta {
  static getModuleVariables(module) {
    if (!(module is String)) Fiber.abort("Module name must be a string.")
    var result = getModuleVariables_(module)
    if (result != null) return result
    Fiber.abort("Could not find a module named '%(module)'.")
  }

  static eval(source) {
    if (!(source is String)) Fiber.abort("Source code must be a string.")
    var closure = compile_(source, null, false, false)
    if (closure == null) Fiber.abort("Could not compile source code.")
    closure.call()
  }

  static compileExpression(source) {
    if (!(source is String)) Fiber.abort("Source code must be a string.")
    return compile_(source, null, true, true)
  }

  static compile(source) {
    if (!(source is String)) Fiber.abort("Source code must be a string.")
    return compile_(source, null, false, true)
  }

  static compile(source, module) {
    if (!(source is String)) Fiber.abort("Source code must be a string.")
    if (!(module is String)) Fiber.abort("Module name must be a string.")
    return compile_(source, module, false, true)
  }

  foreign static compile_(source, module, isExpression, printErrors)
  foreign static getModuleVariables_(module)
}
)wren";

static void metaCompile(WrenVM* vm) {
  const char* source = wrenGetSlotString(vm, 1);

  // Read as a raw value because the script passes null here unless compile was given a module
  // name.
  Value moduleName = vm->apiStack[2];
  if (!IS_STRING(moduleName)) {
    // The module of the script that called the Meta method: the frame
    // below the Meta method's own.
    ObjFiber* fiber = vm->fiber;
    // With three frames this picks index 1, the caller; with a single frame it falls back to index
    // 0, and with none to -1, which leaves the name null.
    int index = fiber->numFrames >= 2 ? fiber->numFrames - 2 : fiber->numFrames - 1;
    moduleName = NULL_VAL;
    if (index >= 0) {
      ObjModule* module = fiber->frames[index].closure->fn->module;
      if (module != nullptr && module->name != nullptr) moduleName = OBJ_VAL(module->name);
    }
  }

  bool isExpression = wrenGetSlotBool(vm, 3);
  bool printErrors = wrenGetSlotBool(vm, 4);

  ObjClosure* closure = wrenCompileInModule(vm, moduleName, source, isExpression, printErrors);
  // A failed compilation becomes null rather than an abort, so each Wren method can choose its own
  // response.
  vm->apiStack[0] = closure != nullptr ? OBJ_VAL(closure) : NULL_VAL;
}

static void metaGetModuleVariables(WrenVM* vm) {
  wrenEnsureSlots(vm, 3);

  Value moduleValue = wrenMapGet(vm->modules, vm->apiStack[1]);
  // Undefined marks a missing key, and is turned into null because the script tests for that.
  if (IS_UNDEFINED(moduleValue)) {
    vm->apiStack[0] = NULL_VAL;
    return;
  }

  ObjModule* module = AS_MODULE(moduleValue);
  ObjList* names = wrenNewList(vm, (uint32_t)module->variableNames.count);
  vm->apiStack[0] = OBJ_VAL(names);

  // Nulls first so that a collection meanwhile sees valid values.
  for (int i = 0; i < names->elements.count; i++) names->elements.data[i] = NULL_VAL;
  for (int i = 0; i < names->elements.count; i++) {
    names->elements.data[i] = OBJ_VAL(module->variableNames.data[i]);
  }
}

WrenForeignMethodFn wrenMetaBindForeignMethod(WrenVM* vm, const char* className, bool isStatic,
                                              const char* signature) {
  // Only the signature selects the function; the class name and static flag are not consulted.
  if (std::strcmp(signature, "compile_(_,_,_,_)") == 0) return metaCompile;
  if (std::strcmp(signature, "getModuleVariables_(_)") == 0) return metaGetModuleVariables;
  return nullptr;
}
