#include "tools/pack/script_modules.h"

#include <string>

#include "script/vexa.script.embedded.h"

namespace vexa::pack {

void add_engine_api_modules(ReleaseParcel& parcel) {
  ReleaseType* scripts = nullptr;
  for (auto& type : parcel.types)
    if (type.name == "script") scripts = &type;
  if (!scripts) {
    parcel.types.push_back({});
    scripts = &parcel.types.back();
    scripts->name = "script";
  }
  for (uint32_t i = 0; i < vexa::script::embedded::kApiModulesCount; ++i) {
    const auto& file = vexa::script::embedded::kApiModules[i];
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

}  // namespace vexa::pack
