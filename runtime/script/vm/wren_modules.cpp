// The module registry: compiling source into a module, imports through the
// host's resolve and load callbacks (with the VM's own optional modules as
// fallback) and the run-time module-variable operations.

#include <cstring>

#include "script/vm/wren_compiler.h"
#include "script/vm/wren_runtime.h"

// Keeps the modules in vm->modules, keyed by name with null for the core module, and compiles
// source into them. An import resolves its name, looks it up, and if it is new loads and compiles
// the source, returning a closure that is not run here. The variable operations look up a symbol
// in the module's name table and use it as the index into its values. Failures at import or
// variable access are written to vm->fiber->error, so those paths need a current fiber. New
// objects are pushed as roots while later steps may allocate.
ObjModule* wrenGetModule(WrenVM* vm, Value name) {
  Value moduleValue = wrenMapGet(vm->modules, name);
  return !IS_UNDEFINED(moduleValue) ? AS_MODULE(moduleValue) : nullptr;
}

// Reuses a registered module, so compiling again under the same name adds to its existing
// variables. Returns null when compilation fails, and a module created here then stays registered;
// wrenImportModule removes it itself.
ObjClosure* wrenCompileInModule(WrenVM* vm, Value name, const char* source, bool isExpression, bool printErrors) {
  ObjModule* module = wrenGetModule(vm, name);
  if (module == nullptr) {
    module = wrenNewModule(vm, IS_NULL(name) ? nullptr : AS_STRING(name));
    // The map does not hold the module yet, and adding the entry may allocate, so a collection at
    // that point could free it.
    wrenPushRoot(vm, &module->obj);
    wrenMapSet(vm, vm->modules, name, OBJ_VAL(module));
    wrenPopRoot(vm);

    // Every module knows its own name, and starts with the core variables.
    if (module->variables.count < MAX_MODULE_VARS) {
      wrenDefineVariable(vm, module, "This", 4, name, nullptr);
    }
    ObjModule* coreModule = wrenGetModule(vm, NULL_VAL);
    if (coreModule != nullptr) {
      // Names and values are parallel lists, so one index serves both. The values are passed on as
      // they are now: a core variable assigned later does not change in modules created before.
      for (int i = 0; i < coreModule->variables.count; i++) {
        if (module->variables.count >= MAX_MODULE_VARS) break;
        ObjString* variableName = coreModule->variableNames.data[i];
        wrenDefineVariable(vm, module, variableName->value, variableName->length, coreModule->variables.data[i],
                           nullptr);
      }
    }
  }

  ObjFn* fn = wrenCompile(vm, module, source, isExpression, printErrors);
  if (fn == nullptr) return nullptr;

  // Nothing else is sure to refer to the new function while its closure is allocated.
  wrenPushRoot(vm, &fn->obj);
  ObjClosure* closure = wrenNewClosure(vm, fn);
  wrenPopRoot(vm);
  return closure;
}

// A null module name selects the core module. Otherwise the new name string is rooted for the
// whole compilation, and null, not being an object, needs no root.
ObjClosure* wrenCompileSource(WrenVM* vm, const char* module, const char* source, bool isExpression,
                              bool printErrors) {
  Value nameValue = NULL_VAL;
  if (module != nullptr) {
    nameValue = wrenNewString(vm, module);
    wrenPushRoot(vm, AS_OBJ(nameValue));
  }
  ObjClosure* closure = wrenCompileInModule(vm, nameValue, source, isExpression, printErrors);
  if (module != nullptr) wrenPopRoot(vm);
  return closure;
}

// The module of the function running in the current fiber's top frame.
static Value importerName(WrenVM* vm) {
  ObjFiber* fiber = vm->fiber;
  // With no running code there is no importer; resolveModule then passes the host a null importer
  // and writes "(core)" in its message.
  if (fiber == nullptr || fiber->numFrames == 0) return NULL_VAL;
  ObjFn* fn = fiber->frames[fiber->numFrames - 1].closure->fn;
  if (fn->module == nullptr || fn->module->name == nullptr) return NULL_VAL;
  return OBJ_VAL(fn->module->name);
}

// Turns the name as written into the one used as the registry key. Without a host callback the
// name is used unchanged; if the host returns null, the error is set on the fiber and null comes
// back.
static Value resolveModule(WrenVM* vm, Value name) {
  if (vm->config.resolveModuleFn == nullptr) return name;

  Value importer = importerName(vm);
  const char* importerText = IS_NULL(importer) ? nullptr : AS_CSTRING(importer);
  const char* resolved = vm->config.resolveModuleFn(vm, importerText, AS_CSTRING(name));
  if (resolved == nullptr) {
    if (IS_NULL(importer)) {
      vm->fiber->error =
          wrenStringFormat(vm, "Could not resolve module '@' imported from '$'.", name, "(core)");
    } else {
      vm->fiber->error = wrenStringFormat(vm, "Could not resolve module '@' imported from '@'.", name, importer);
    }
    return NULL_VAL;
  }
  // The pointers are compared, not the text: a host that hands back the very string it was given
  // has allocated nothing, so there is nothing to free.
  if (resolved == AS_CSTRING(name)) return name;

  Value resolvedValue = wrenNewString(vm, resolved);
  // Any other result belongs to the VM from here on and is released once its string value has been
  // made.
  DEALLOCATE(vm, (char*)resolved);
  return resolvedValue;
}

Value wrenImportModule(WrenVM* vm, Value name) {
  name = resolveModule(vm, name);

  Value existing = wrenMapGet(vm->modules, name);
  // A module is registered before its code runs, so a circular import ends here with the module
  // and does not load it twice. The caller can tell the cases apart: a module means already
  // loaded, a closure means newly compiled.
  if (!IS_UNDEFINED(existing)) return existing;
  if (IS_NULL(name)) return NULL_VAL;

  // Held until the function is left, since the name is still needed for the error messages. Each
  // return below has to pop it.
  wrenPushRoot(vm, AS_OBJ(name));

  WrenLoadModuleResult result;
  // Cleared first, so that without a load callback there is no source and the built-in ones are
  // tried.
  result.source = nullptr;
  result.onComplete = nullptr;
  result.userData = nullptr;
  if (vm->config.loadModuleFn != nullptr) result = vm->config.loadModuleFn(vm, AS_CSTRING(name));

  const char* source = result.source;
  // The host comes first: its own "meta" or "random" replaces the built-in module.
  if (source == nullptr) {
    if (std::strcmp(AS_CSTRING(name), "meta") == 0) source = wrenMetaSource;
    if (std::strcmp(AS_CSTRING(name), "random") == 0) source = wrenRandomSource;
  }
  if (source == nullptr) {
    vm->fiber->error = wrenStringFormat(vm, "Could not load module '@'.", name);
    wrenPopRoot(vm);
    return NULL_VAL;
  }

  ObjClosure* closure = wrenCompileInModule(vm, name, source, false, true);

  // Runs after compiling, when the source is no longer needed, and before the result is checked,
  // so the host is told on failure too.
  if (result.onComplete != nullptr) result.onComplete(vm, AS_CSTRING(name), result);

  if (closure == nullptr) {
    // Leave nothing registered so that a later import compiles it again.
    wrenMapRemoveKey(vm, vm->modules, name);
    vm->fiber->error = wrenStringFormat(vm, "Could not compile module '@'.", name);
    wrenPopRoot(vm);
    return NULL_VAL;
  }

  wrenPopRoot(vm);
  return OBJ_VAL(closure);
}

// ---------------------------------------------------------------------------
// Module variables by name.

static ObjModule* loadedModule(WrenVM* vm, Value moduleName) {
  ObjModule* module = wrenGetModule(vm, moduleName);
  if (module == nullptr) {
    vm->fiber->error = wrenStringFormat(vm, "Module '@' is not loaded.", moduleName);
  }
  return module;
}

// Returns the index into module->variables, or -1 when the name is unknown.
static int findVariable(ObjModule* module, Value variable) {
  ObjString* name = AS_STRING(variable);
  return wrenSymbolTableFind(&module->variableNames, name->value, name->length);
}

static void variableMissing(WrenVM* vm, Value moduleName, Value variable) {
  vm->fiber->error =
      wrenStringFormat(vm, "Could not find a variable named '@' in module '@'.", variable, moduleName);
}

Value wrenHasModuleVariable(WrenVM* vm, Value moduleName, Value variable) {
  ObjModule* module = loadedModule(vm, moduleName);
  if (module == nullptr) return NULL_VAL;
  return BOOL_VAL(findVariable(module, variable) != -1);
}

Value wrenGetModuleVariable(WrenVM* vm, Value moduleName, Value variable) {
  ObjModule* module = loadedModule(vm, moduleName);
  if (module == nullptr) return NULL_VAL;
  int symbol = findVariable(module, variable);
  if (symbol == -1) {
    variableMissing(vm, moduleName, variable);
    return NULL_VAL;
  }
  // A variable may itself hold null, so a null result alone does not mean failure; the fiber's
  // error tells the two apart.
  return module->variables.data[symbol];
}

// Changes existing variables only. An unknown name is an error and is not defined;
// wrenDefineModuleVariable does that.
Value wrenSetModuleVariable(WrenVM* vm, Value moduleName, Value variable, Value value) {
  ObjModule* module = loadedModule(vm, moduleName);
  if (module == nullptr) return NULL_VAL;
  int symbol = findVariable(module, variable);
  if (symbol == -1) {
    variableMissing(vm, moduleName, variable);
    return NULL_VAL;
  }
  module->variables.data[symbol] = value;
  return TRUE_VAL;
}

// Returns null on success as well, so the outcome of a duplicate name shows only in the fiber's
// error.
Value wrenDefineModuleVariable(WrenVM* vm, Value moduleName, Value variable, Value value) {
  ObjModule* module = loadedModule(vm, moduleName);
  if (module == nullptr) return NULL_VAL;
  ObjString* name = AS_STRING(variable);
  int symbol = wrenDefineVariable(vm, module, name->value, name->length, value, nullptr);
  if (symbol == -1) {
    vm->fiber->error = wrenStringFormat(vm, "Variable '@' is already defined in module.", variable);
  }
  return NULL_VAL;
}
