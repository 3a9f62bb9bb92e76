// vexa-pack: packs a game folder into an entry.parcel.
//
//   vexa-pack SOURCE OUT
//
// SOURCE holds `parcel.vx`, which names what goes in:
//
//   entry = "main"                       // the entry script's name
//   renderer = "renderer"                // the renderer script's name
//   settings = "settings.vx"             // optional: settings carried by the parcel
//   scripts = { main = "main.wren" }     // script name = file, relative to SOURCE
//
// The settings text is read with the engine's own settings reader and written
// as the parcel's settings item, so a packed game starts with exactly the
// settings the text gives. OUT/entry.parcel is written whole or not at all.

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tools/pack/settings_item.h"
#include "tools/pack/vexa.pack.h"
#include "vexa.names.h"
#include "vexa.settings.h"
#include "vexa.settings.sources.h"
#include "vx.h"
#include "vx/memory.h"

namespace fs = std::filesystem;

namespace {

bool read_text(const fs::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream s;
  s << in.rdbuf();
  out = s.str();
  return true;
}

// Writes every value of the settings store into a settings item.
vexa::pack::Bytes settings_item_from_store() {
  vexa::pack::SettingsItemWriter w;
  for (uint32_t i = 0; i < vexa::settings::count(); ++i) {
    const vexa::settings::Value* v = vexa::settings::at(i);
    if (!v) continue;
    switch (v->type) {
      case vexa::settings::kBool: w.add_bool(v->key, v->payload.boolean); break;
      case vexa::settings::kNumber: w.add_number(v->key, v->payload.number); break;
      case vexa::settings::kString: w.add_string(v->key, std::string_view(v->payload.string, v->size)); break;
      case vexa::settings::kFloat2: w.add_float2(v->key, v->payload.components[0], v->payload.components[1]); break;
      case vexa::settings::kFloat3:
        w.add_float3(v->key, v->payload.components[0], v->payload.components[1], v->payload.components[2]);
        break;
      case vexa::settings::kFloat4:
        w.add_float4(v->key, v->payload.components[0], v->payload.components[1], v->payload.components[2],
                     v->payload.components[3]);
        break;
      default: break;
    }
  }
  return w.finish();
}

int pack(const fs::path& source, const fs::path& out) {
  std::string manifest_text;
  if (!read_text(source / "parcel.vx", manifest_text)) {
    std::fprintf(stderr, "vexa-pack: cannot read %s\n", (source / "parcel.vx").c_str());
    return 1;
  }
  vexa::VXDocument manifest = vexa::vx_parse(vexa::hash32("parcel.vx"), manifest_text.data(), manifest_text.size());
  if (!manifest.ok() || !manifest.root.is_node()) {
    std::fprintf(stderr, "vexa-pack: %s is not valid vx text\n", (source / "parcel.vx").c_str());
    return 1;
  }
  const vexa::VXNode& root = manifest.root;
  vexa::pack::EntryParcel parcel;
  parcel.release_parcel = vexa::pack::write_empty_release_parcel();
  parcel.entry_script = root.get("entry").is_string() ? root.get("entry").get_string() : "main";
  parcel.renderer_script = root.get("renderer").is_string() ? root.get("renderer").get_string() : "renderer";

  if (root.get("settings").is_string()) {
    std::string text;
    const fs::path path = source / root.get("settings").get_string();
    if (!read_text(path, text)) {
      std::fprintf(stderr, "vexa-pack: cannot read %s\n", path.c_str());
      return 1;
    }
    if (!vexa::settings::apply_vx(path.filename().c_str(), text.data(), text.size())) {
      std::fprintf(stderr, "vexa-pack: %s has errors\n", path.c_str());
      return 1;
    }
    parcel.settings_item_id = vexa::hash32("settings");
    parcel.names.push_back({parcel.settings_item_id, "settings"});
    parcel.items.push_back({parcel.settings_item_id, vexa::pack::AssetType::settings, settings_item_from_store()});
  }

  const vexa::VXNode& scripts = root.get("scripts");
  if (scripts.is_node()) {
    bool ok = true;
    scripts.each([&](int, const char* key, int key_length, vexa::ID32, const vexa::VXNode& file) {
      const std::string name(key, key_length);
      std::string text;
      if (!file.is_string() || !read_text(source / file.get_string(), text)) {
        std::fprintf(stderr, "vexa-pack: cannot read the script `%s`\n", name.c_str());
        ok = false;
        return;
      }
      const vexa::ID32 id = vexa::hash32(name);
      parcel.names.push_back({id, name});
      parcel.items.push_back({id, vexa::pack::AssetType::script, vexa::pack::Bytes(text.begin(), text.end())});
    });
    if (!ok) return 1;
  }

  std::error_code ec;
  fs::create_directories(out, ec);
  const fs::path target = out / "entry.parcel";
  if (!vexa::pack::write_file(target.string(), vexa::pack::write_entry_parcel(parcel))) {
    std::fprintf(stderr, "vexa-pack: cannot write %s\n", target.c_str());
    return 1;
  }
  std::printf("vexa-pack: wrote %s (%zu items)\n", target.c_str(), parcel.items.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: vexa-pack SOURCE OUT\n");
    return 2;
  }
  vx::memory::init(1u << 20);
  vexa::names::init();
  vexa::settings::init();
  const int code = pack(argv[1], argv[2]);
  vexa::settings::destroy();
  vexa::names::destroy();
  vx::memory::shutdown();
  return code;
}
