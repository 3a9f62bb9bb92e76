/*
 * Puts the embedded script modules into a release parcel and test-compiles game scripts. The
 * standalone parcel is an empty one filled by the same routine, then serialised. Each script check
 * creates its own VM, whose error callback appends to the caller's list.
 */
#include "tools/pack/script_modules.h"

#include <string>

#include "script/vexa.script.embedded.h"
#include "script/vm/wren_runtime.h"
#include "script/vm/wren_vm.h"

namespace vexa::pack {

void add_engine_api_modules(ReleaseParcel& parcel) {
  ReleaseType* scripts = nullptr;
  for (auto& type : parcel.types)
    if (type.name == "script") scripts = &type;
  if (!scripts) {
    parcel.types.push_back({});
    // Taken only after the push, since growing the vector can move its elements.
    scripts = &parcel.types.back();
    scripts->name = "script";
  }
  for (uint32_t i = 0; i < vexa::script::embedded::kApiModulesCount; ++i) {
    const auto& file = vexa::script::embedded::kApiModules[i];
    // Paths must end in a five-character extension: `settings.wren` has 13 characters, so 8 are
    // kept.
    const std::string path = file.path;
    // `settings.wren` is the module `vexa: settings`.
    const std::string name = "vexa: " + path.substr(0, path.size() - 5);
    scripts->artifacts.push_back({name, Bytes(file.text, file.text + file.length)});
  }
}

Bytes write_api_release_parcel() {
  ReleaseParcel parcel;
  add_engine_api_modules(parcel);
  return write_release_parcel(parcel);
}

namespace {

struct CheckState {
  const std::string* file;
  std::vector<std::string>* errors;
};

void collect_compile_error(WrenVM* vm, WrenErrorType type, const char*, int line, const char* message) {
  // Runtime errors and stack trace entries use this callback too; they are dropped.
  if (type != WREN_ERROR_COMPILE) return;
  auto* state = static_cast<CheckState*>(vm->config.userData);
  state->errors->push_back(*state->file + ":" + std::to_string(line) + ": " + (message ? message : ""));
}

}  // namespace

bool check_script(const std::string& module, const std::string& file, const Bytes& text,
                  std::vector<std::string>& errors) {
  CheckState state{&file, &errors};
  WrenConfiguration config;
  wrenInitConfiguration(&config);
  config.errorFn = collect_compile_error;
  config.userData = &state;
  WrenVM* vm = wrenNewVM(&config);
  const std::string source(text.begin(), text.end());
  // The list may already hold earlier errors, so only growth past this size shows that the
  // callback reported one.
  const size_t before = errors.size();
  // The closure belongs to the VM, so it is only tested for null, before the VM is freed.
  const bool compiled = wrenCompileSource(vm, module.c_str(), source.c_str(), false, true) != nullptr;
  wrenFreeVM(vm);
  if (!compiled && errors.size() == before) errors.push_back(file + ": does not compile");
  return compiled;
}

}  // namespace vexa::pack
