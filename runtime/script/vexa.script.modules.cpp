// Module loading: the source text of an import, from the embedded engine
// modules, the parcels' script artifacts, the loaded script assets, files, or
// development module folders.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "assets/vexa.assets.h"
#include "io/vexa.io.h"
#include "io/vexa.strings.h"
#include "script/vexa.script.embedded.h"
#include "script/vexa.script.internal.h"
#include "script/vm/wren_runtime.h"
#include "vexa.log.h"
#include "vexa.settings.h"

namespace vexa::script {

namespace {

// The engine modules in lookup order. A module whose source is not part of
// this build (no file in runtime/script/modules) has no text.
constexpr const char* kEmbeddedNames[] = {"version.wren", "semver.wren", "vexa.wren", "dev.wren", "io.wren"};

const ID32 kModulesAllow = hash32("engine.modules.allow");

void free_source(WrenVM*, const char*, WrenLoadModuleResult result) { std::free((void*)result.source); }

WrenLoadModuleResult owned(char* text) {
  WrenLoadModuleResult r{};
  r.source = text;
  r.onComplete = text ? free_source : nullptr;
  return r;
}

WrenLoadModuleResult borrowed(const char* text) {
  WrenLoadModuleResult r{};
  r.source = text;
  return r;
}

bool ends_with(const char* text, size_t length, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return length >= n && std::memcmp(text + length - n, suffix, n) == 0;
}

std::string trimmed(std::string s) {
  const char* ws = " \t\r\n";
  const size_t b = s.find_first_not_of(ws);
  if (b == std::string::npos) return {};
  const size_t e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

// A file part of a module-form import must stay inside the module's folder.
bool file_part_is_safe(const std::string& file) {
  if (file.empty() || file[0] == '/' || file[0] == '\\') return false;
  if (file.size() >= 2 && file[1] == ':') return false;
  size_t start = 0;
  while (start <= file.size()) {
    size_t end = file.find_first_of("/\\", start);
    if (end == std::string::npos) end = file.size();
    if (file.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  return true;
}

char* read_whole(const std::string& path) {
  if (!vexa::io::exists(path.c_str()) || vexa::io::is_directory(path.c_str())) return nullptr;
  return vexa::io::read_file(path.c_str());
}

WrenLoadModuleResult load_module_form(const char* name, const char* colon) {
  if (!vexa::settings::get_bool(kModulesAllow, false)) {
    vexa::log::error("vexa / modules / trying to load `{}` from a module but external modules are not allowed!\n",
                     name);
    return {};
  }
  const std::string module_raw(name, colon - name);
  const std::string after(colon + 1);
  const std::string module = trimmed(module_raw);
  if (after.empty() || after == " ") {
    vexa::log::error("vexa / pakrane / malformed pakrane import!\n > A file name from the module is required:\n");
    vexa::log::error("  > received `{}`\n  > expected `{}: filename`\n", name, module);
    return {};
  }
  if (after[0] != ' ') {
    vexa::log::error("vexa / pakrane / malformed pakrane import!\n > One space is required after `:`\n");
    vexa::log::error("  > received `{}`\n  > expected `{}: {}`\n", name, module, after);
    return {};
  }
  if (colon != name && colon[-1] == ' ') {
    vexa::log::error("vexa / pakrane / malformed pakrane import!\n > Requires no space before `:`\n");
    vexa::log::error("  > received `{}`\n  > expected `{}:{}`\n", name, module, after);
    return {};
  }
  const std::string file = trimmed(after);
  if (!file_part_is_safe(file)) {
    vexa::log::error("vexa / modules / refused `{}`: the file part must stay inside the module's folder\n", name);
    return {};
  }
  const auto& map = host().dev_modules;
  const auto it = map.find(hash64(module));
  if (it == map.end()) return {};
  return owned(read_whole(it->second + "/assets/" + file + ".wren"));
}

}  // namespace

const char* get_embedded_module(const char* file_name, uint32_t* out_length) {
  if (!file_name) return nullptr;
  for (const char* known : kEmbeddedNames) {
    if (std::strcmp(known, file_name) != 0) continue;
    for (uint32_t i = 0; i < embedded::kEngineModulesCount; ++i) {
      const embedded::File& f = embedded::kEngineModules[i];
      if (std::strcmp(f.path, known) != 0) continue;
      if (out_length) *out_length = f.length;
      return f.text;
    }
    return nullptr;
  }
  return nullptr;
}

namespace {

// The source of `name` from the places an import looks, in order; none when
// no place has it.
WrenLoadModuleResult find_source(const char* name) {
  const size_t length = std::strlen(name);
  // 2. Embedded engine modules.
  if (std::strncmp(name, "vexa/", 5) == 0) {
    const std::string rest(name + 5);
    const std::string file = rest.empty() ? std::string("vexa.wren") : rest + ".wren";
    return borrowed(get_embedded_module(file.c_str()));
  }
  // 3. Script artifacts of the loaded parcels.
  const ID32 id = hash32(name, length);
  if (char* artifact = vexa::assets::get_data(vexa::assets::kTypeScript, id)) return owned(artifact);
  // 4. Loaded script assets.
  if (vexa::assets::has_script(id)) {
    const vexa::assets::AssetBytes bytes = vexa::assets::get_script(id);
    if (bytes.bytes) return borrowed(reinterpret_cast<const char*>(bytes.bytes));
  }
  // 5. Files may be switched off.
  if (vexa::settings::get_bool(kSettingNoFileModules, false)) return {};
  // 6. Files: a plain path, or `module: file` from a development module folder.
  const char* colon = std::strchr(name, ':');
  if (colon && colon[1] != '/' && colon[1] != '\\') return load_module_form(name, colon);
  const std::string path = ends_with(name, length, ".vexa") && length >= 6 ? std::string(name) : std::string(name) + ".wren";
  return owned(read_whole(path));
}

bool starts_with_engine_prefix(const std::string& name) {
  return name.size() >= 4 && std::tolower((unsigned char)name[0]) == 'v' &&
         std::tolower((unsigned char)name[1]) == 'e' && std::tolower((unsigned char)name[2]) == 'x' &&
         std::tolower((unsigned char)name[3]) == 'a';
}

// Where the import runs: "main.wren:3" for line 3 of module `main`, from the
// top frame of the running fiber; empty when no script code is running.
std::string import_site(WrenVM* vm) {
  const ObjFiber* fiber = vm ? vm->fiber : nullptr;
  if (!fiber || fiber->numFrames == 0) return {};
  const CallFrame* frame = &fiber->frames[fiber->numFrames - 1];
  const ObjModule* module = frame->closure->fn->module;
  if (!module || !module->name) return {};
  std::string site = module->name->value;
  if (site.compare(0, 5, "vexa/") != 0 && std::strchr(module->name->value, ':') == nullptr &&
      !(site.size() > 5 && site.compare(site.size() - 5, 5, ".vexa") == 0))
    site += ".wren";
  return site + ":" + std::to_string(wrenFrameLine(frame));
}

// A module that no place has: says which, where it was imported and, for a
// name close to an engine module's (or one that begins like one), which
// engine module was likely meant.
void report_missing(WrenVM* vm, const char* name) {
  const std::string site = import_site(vm);
  const std::string nearest = nearest_engine_module(name);
  std::string text = "vexa / modules / no module `" + std::string(name) + "`";
  if (!site.empty()) text += " (imported at " + site + ")";
  if (!nearest.empty() && nearest != name) text += "; the engine module of the nearest name is `" + nearest + "`";
  vexa::log::error("{}\n", text);
}

}  // namespace

std::string nearest_engine_module(const char* name) {
  if (!name) return {};
  const std::string wanted(name);
  std::string best;
  size_t best_distance = SIZE_MAX;
  auto consider = [&](const std::string& candidate) {
    const size_t d = vexa::strings::edit_distance(wanted.data(), wanted.size(), candidate.data(), candidate.size());
    if (d < best_distance) {
      best_distance = d;
      best = candidate;
    }
  };
  for (uint32_t i = 0; i < embedded::kApiModuleNamesCount; ++i) {
    const std::string path = embedded::kApiModuleNames[i].path;
    consider("vexa: " + path.substr(0, path.size() - 5));
  }
  for (uint32_t i = 0; i < embedded::kEngineModulesCount; ++i) {
    const std::string path = embedded::kEngineModules[i].path;
    consider(path == "vexa.wren" ? std::string("vexa/") : "vexa/" + path.substr(0, path.size() - 5));
  }
  // A name far from every engine module is the game's own: no guess then.
  if (best_distance > 3 && !starts_with_engine_prefix(wanted)) return {};
  return best;
}

WrenLoadModuleResult load_module(WrenVM* vm, const char* name) {
  if (!name) return {};
  // 1. The VM's built-in random module (and anything named like it).
  if (std::strncmp(name, "random", 6) == 0) return {};
  WrenLoadModuleResult result = find_source(name);
  // The VM has a source of its own for `meta`.
  if (!result.source && std::strcmp(name, "meta") != 0) report_missing(vm, name);
  return result;
}

void dev_modules_set(const char* module, const char* folder) {
  if (!module || !folder) return;
  host().dev_modules[hash64(module, std::strlen(module))] = folder;
}

void dev_modules_reset() { host().dev_modules.clear(); }

}  // namespace vexa::script
