// vexa-pack: packs a game folder into the parcels the engine reads.
//
//   vexa-pack SOURCE OUT
//
// SOURCE holds `parcel.vx`, a manifest naming what goes in. Every path in it
// is relative to SOURCE. All members are optional except `entry`:
//
//   entry = "main"                        // the entry script's name
//   renderer = "renderer"                 // the renderer script's name
//   settings = "settings.vx"              // settings carried as the settings item
//   scripts = { main = "main.wren" }      // script items: name = file
//   items = { logo = { type = "bytes" file = "logo.bin" } }   // other items
//   assets = { hero = { path = "art/hero.png" uuid = "..." ext = "png" tags = ["player"] } }  // ASDB records
//   types = {                             // the release parcel's types
//     level = { block = "level.block" artifacts = { first = "first.bin" } }
//   }
//   parcels = { extra = { items = { ... } } }   // standalone asset parcels
//   dev = { types = {...} scripts = {...} }     // a development parcel
//
// Outputs: OUT/entry.parcel (its release parcel carries `assets` as the
// database cache and `types`), OUT/<name>.parcel for each of `parcels`, and
// OUT/dev.parcel when `dev` is given (its paths are written as given). Item
// types are the names of the asset item types (bytes, script, settings, ...).
// The settings text is read with the engine's own settings reader, so a packed
// game starts with exactly the settings the text gives. The engine's script
// API modules (`vexa: settings`, `vexa: id`, ...) are added to the release
// parcel as artifacts of type `script`, named after their module. Every file is
// written whole or not at all.

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "tools/pack/assets_parcels.h"
#include "tools/pack/render_base.h"
#include "tools/pack/script_modules.h"
#include "tools/pack/settings_item.h"
#include "tools/pack/vexa.pack.h"
#include "vexa.names.h"
#include "vexa.settings.h"
#include "vexa.settings.sources.h"
#include "vx.h"
#include "vx/memory.h"

namespace fs = std::filesystem;
using vexa::VXNode;

namespace {

struct Packer {
  fs::path source;
  bool ok = true;

  void fail(const std::string& message) {
    std::fprintf(stderr, "vexa-pack: %s\n", message.c_str());
    ok = false;
  }

  bool read(const std::string& relative, vexa::pack::Bytes& out) {
    std::ifstream in(source / relative, std::ios::binary);
    if (!in) {
      fail("cannot read " + (source / relative).string());
      return false;
    }
    std::stringstream s;
    s << in.rdbuf();
    const std::string text = s.str();
    out.assign(text.begin(), text.end());
    return true;
  }

  static std::string text_of(const VXNode& n, const char* fallback = "") {
    return n.is_string() ? n.get_string() : fallback;
  }

  // f(name, value) for every member of a node; nothing for anything else.
  template <typename F>
  static void members(const VXNode& node, F&& f) {
    if (!node.is_node()) return;
    node.each([&](int, const char* key, int key_length, vexa::ID32, const VXNode& value) {
      f(std::string(key, key_length), value);
    });
  }

  bool item_type(const std::string& name, vexa::pack::AssetType& out) {
    static const std::map<std::string, vexa::pack::AssetType> kTypes = {
        {"bytes", vexa::pack::AssetType::bytes}, {"script", vexa::pack::AssetType::script},
        {"shaders", vexa::pack::AssetType::shaders}, {"image", vexa::pack::AssetType::image},
        {"material_basis", vexa::pack::AssetType::material_basis}, {"material", vexa::pack::AssetType::material},
        {"scene", vexa::pack::AssetType::scene}, {"render_pipeline", vexa::pack::AssetType::render_pipeline},
        {"input", vexa::pack::AssetType::input}, {"settings", vexa::pack::AssetType::settings},
        {"prototype", vexa::pack::AssetType::prototype}, {"anim", vexa::pack::AssetType::anim},
        {"mesh", vexa::pack::AssetType::mesh}, {"ui", vexa::pack::AssetType::ui},
        {"tiles", vexa::pack::AssetType::tiles}, {"modifier", vexa::pack::AssetType::modifier},
        {"material_input", vexa::pack::AssetType::material_input}, {"physics", vexa::pack::AssetType::physics},
        {"atlas", vexa::pack::AssetType::atlas},
    };
    const auto it = kTypes.find(name);
    if (it == kTypes.end()) {
      fail("unknown item type `" + name + "`");
      return false;
    }
    out = it->second;
    return true;
  }

  // items = { name = { type = "..." file = "..." } }
  void items(const VXNode& node, std::vector<vexa::pack::Name>& names, std::vector<vexa::pack::Item>& out) {
    members(node, [&](const std::string& name, const VXNode& spec) {
      vexa::pack::Item item;
      if (!item_type(text_of(spec.get("type"), "bytes"), item.type)) return;
      if (!read(text_of(spec.get("file")), item.payload)) return;
      item.id = vexa::hash32(name);
      names.push_back({item.id, name});
      out.push_back(std::move(item));
    });
  }

  // Every value of the settings store, as a settings item.
  static vexa::pack::Bytes settings_item_from_store() {
    vexa::pack::SettingsItemWriter w;
    for (uint32_t i = 0; i < vexa::settings::count(); ++i) {
      const vexa::settings::Value* v = vexa::settings::at(i);
      if (!v) continue;
      const double* c = v->payload.components;
      switch (v->type) {
        case vexa::settings::kBool: w.add_bool(v->key, v->payload.boolean); break;
        case vexa::settings::kNumber: w.add_number(v->key, v->payload.number); break;
        case vexa::settings::kString: w.add_string(v->key, std::string_view(v->payload.string, v->size)); break;
        case vexa::settings::kFloat2: w.add_float2(v->key, c[0], c[1]); break;
        case vexa::settings::kFloat3: w.add_float3(v->key, c[0], c[1], c[2]); break;
        case vexa::settings::kFloat4: w.add_float4(v->key, c[0], c[1], c[2], c[3]); break;
        default: break;
      }
    }
    return w.finish();
  }

  vexa::pack::Bytes database(const VXNode& assets) {
    std::vector<vexa::pack::DbRecord> records;
    members(assets, [&](const std::string& name, const VXNode& spec) {
      vexa::pack::DbRecord r;
      // The member name is the asset's name; `path` gives its path (the name
      // when absent).
      r.asset = name;
      r.id = text_of(spec.get("path"), name.c_str());
      r.uuid = text_of(spec.get("uuid"));
      r.ext = text_of(spec.get("ext"));
      r.subtype = text_of(spec.get("subtype"));
      r.prefix = text_of(spec.get("prefix"));
      r.folder = spec.get("folder").is_boolean() && spec.get("folder").get_boolean();
      const VXNode& tags = spec.get("tags");
      if (tags.is_list()) tags.each([&](int, const VXNode& t) { r.tags.push_back(text_of(t)); });
      records.push_back(std::move(r));
    });
    return records.empty() ? vexa::pack::Bytes{} : vexa::pack::write_asset_db(records);
  }

  vexa::pack::Bytes release(const VXNode& root) {
    vexa::pack::ReleaseParcel parcel;
    parcel.database = database(root.get("assets"));
    members(root.get("types"), [&](const std::string& name, const VXNode& spec) {
      vexa::pack::ReleaseType type;
      type.name = name;
      if (spec.get("block").is_string()) read(text_of(spec.get("block")), type.block);
      members(spec.get("artifacts"), [&](const std::string& artifact, const VXNode& file) {
        vexa::pack::NamedBytes nb{artifact, {}};
        if (read(text_of(file), nb.data)) type.artifacts.push_back(std::move(nb));
      });
      parcel.types.push_back(std::move(type));
    });
    vexa::pack::add_engine_api_modules(parcel);
    return vexa::pack::write_release_parcel(parcel);
  }

  vexa::pack::Bytes dev_parcel(const VXNode& dev) {
    vexa::pack::DevParcel parcel;
    members(dev.get("types"), [&](const std::string& name, const VXNode& spec) {
      vexa::pack::DevType type;
      type.name = name;
      type.block_path = text_of(spec.get("block"));
      members(spec.get("artifacts"), [&](const std::string& artifact, const VXNode& path) {
        type.artifacts.push_back({artifact, text_of(path)});
      });
      parcel.types.push_back(std::move(type));
    });
    members(dev.get("scripts"), [&](const std::string& name, const VXNode& path) {
      parcel.scripts.push_back({name, text_of(path)});
    });
    return vexa::pack::write_dev_parcel(parcel);
  }

  void write(const fs::path& path, const vexa::pack::Bytes& bytes, size_t items) {
    if (!ok) return;
    if (!vexa::pack::write_file(path.string(), bytes)) {
      fail("cannot write " + path.string());
      return;
    }
    std::printf("vexa-pack: wrote %s (%zu items, %zu bytes)\n", path.c_str(), items, bytes.size());
  }

  int pack(const fs::path& out) {
    vexa::pack::Bytes manifest_bytes;
    if (!read("parcel.vx", manifest_bytes)) return 1;
    const std::string manifest_text(manifest_bytes.begin(), manifest_bytes.end());
    vexa::VXDocument manifest =
        vexa::vx_parse(vexa::hash32("parcel.vx"), manifest_text.data(), manifest_text.size());
    if (!manifest.ok() || !manifest.root.is_node()) {
      fail((source / "parcel.vx").string() + " is not valid vx text");
      return 1;
    }
    const VXNode& root = manifest.root;
    if (!root.get("entry").is_string()) {
      fail("parcel.vx names no `entry` script");
      return 1;
    }

    vexa::pack::EntryParcel entry;
    entry.entry_script = text_of(root.get("entry"));
    entry.renderer_script = text_of(root.get("renderer"), "renderer");
    entry.release_parcel = release(root);

    if (root.get("settings").is_string()) {
      vexa::pack::Bytes text;
      const std::string file = text_of(root.get("settings"));
      if (read(file, text) &&
          !vexa::settings::apply_vx(file.c_str(), reinterpret_cast<const char*>(text.data()), text.size()))
        fail(file + " has errors");
      entry.settings_item_id = vexa::hash32("settings");
      entry.names.push_back({entry.settings_item_id, "settings"});
      entry.items.push_back({entry.settings_item_id, vexa::pack::AssetType::settings, settings_item_from_store()});
    }
    members(root.get("scripts"), [&](const std::string& name, const VXNode& file) {
      vexa::pack::Item item{vexa::hash32(name), vexa::pack::AssetType::script, {}};
      if (!read(text_of(file), item.payload)) return;
      entry.names.push_back({item.id, name});
      entry.items.push_back(std::move(item));
    });
    items(root.get("items"), entry.names, entry.items);
    // The engine's base render data travels with every game.
    std::string render_error;
    if (!vexa::pack::add_base_render_items(entry.names, entry.items, &render_error)) fail(render_error);
    if (!ok) return 1;

    std::error_code ec;
    fs::create_directories(out, ec);
    write(out / "entry.parcel", vexa::pack::write_entry_parcel(entry), entry.items.size());

    members(root.get("parcels"), [&](const std::string& name, const VXNode& spec) {
      std::vector<vexa::pack::Name> names;
      std::vector<vexa::pack::Item> list;
      items(spec.get("items"), names, list);
      write(out / (name + ".parcel"), vexa::pack::write_asset_parcel(names, list), list.size());
    });
    if (root.get("dev").is_node()) write(out / "dev.parcel", dev_parcel(root.get("dev")), 0);
    return ok ? 0 : 1;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: vexa-pack SOURCE OUT\n");
    return 2;
  }
  vx::memory::init(1u << 20);
  vexa::names::init();
  vexa::settings::init();
  Packer packer;
  packer.source = argv[1];
  const int code = packer.pack(argv[2]);
  vexa::settings::destroy();
  vexa::names::destroy();
  vx::memory::shutdown();
  return code;
}
