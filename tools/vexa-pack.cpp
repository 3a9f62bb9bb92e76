// vexa-pack: packs a game folder into the parcels the engine reads.
//
//   vexa-pack SOURCE OUT
//   vexa-pack --ui-font CACHE     (the build's step: compiles the UI's default font into CACHE)
//
// SOURCE holds `parcel.vx`, a manifest naming what goes in. Every path in it
// is relative to SOURCE. All members are optional except `entry`:
//
//   entry = "main"                        // the entry script's name
//   renderer = "renderer"                 // the renderer script's name ("none": no drawing)
//   settings = "settings.vx"              // settings carried as the settings item
//   scripts = { main = "main.wren" }      // script items: name = file
//   items = { logo = { type = "bytes" file = "logo.bin" } }   // other items
//   sounds = { jump = "sounds/jump.wav" }  // sound files as bytes items
//   assets = {                            // asset database records (the `ASDB` cache)
//     "art/hero.png" = { uuid = "..." tags = ["player"] }
//     "assets/ui/menu.ui.vx" = { prefix = "assets/" }
//     "art/" = {}                         // a folder
//   }
//   types = {                             // the release parcel's types
//     level = { block = "level.block.vx" artifacts = { first = "first.bin" } }
//   }
//   parcels = { extra = { items = { ... } sounds = { ... } } }   // standalone asset parcels
//   dev = { types = {...} scripts = {...} }     // a development parcel
//   scenes = { level = "level.scene.vx" }          // scene text, compiled to scenes
//   prototypes = { crate = "crate.prototype.vx" }  // and prototypes (VEXASCNE / VEXAPROT)
//   modifiers = { "vexa: system/transform.modifier" = "transform.modifier.vx" }  // modifier assets
//   modifier_data = { "game: mover" = "mover.data.vx" }   // modifier data items (typed block definitions)
//   fonts = {                             // compiled fonts (release parcel artifacts)
//     dejavu = { file = "DejaVuSans.ttf" ranges = [[32, 126]] indices = []
//                page_size = 512 cell_size = 48 pixel_range = 4 }
//   }
//
// An item of type "anim" whose file ends in ".vx" is animation text (see
// tools/pack/anim_file.h), compiled into its `VEXAANIM` record.
//
// An item of type "scene" or "prototype" whose file ends in `.vx` is layered
// scene or prototype text (tools/pack/layered_files.h: layers, entities with
// their modifiers, prototype instances and their overrides), compiled to the
// layered layout that the engine loads as a scene or spawns as a prototype;
// a text that does not compile stops the pack with its file, line and field.
// An item of type "physics" whose file ends in `.vx` is a body or collider
// settings text (tools/pack/physics_assets.h), compiled to its settings item.
// An item of type "ui" whose file ends in `.vx` is a UI layout text
// (tools/pack/ui_file.h), compiled to its `VEXAUIUI` layout.
// An item of type "mesh" whose file is glTF 2.0 (`.gltf` with its buffers
// beside it, or `.glb`) is converted into a compiled mesh (see
// tools/pack/mesh_formats.h for what of glTF is read); any other mesh file
// must be a compiled mesh already and is checked with the engine's reader.
// An item of type "tiles" whose file is a Tiled map (`.tmj`) or a `vx`
// tile-map text (`.vx`) is compiled into a tile map record; a Tiled map's
// tileset images become image items drawn through instances of the basis
// that `material` names (see tile_map_items and the README).
//
// An item of type "image" whose file is a PNG or JPEG is decoded and written
// as a compiled image (`mipmaps = true` adds every mip level); an item of
// type "atlas" with `sprites = { name = "file.png" }` and `material = "name"`
// packs the sprites into one image, added as the item `<name>.image`, and
// the atlas naming each sprite's rectangle. The atlas draws with a material
// instance: `material` names a material basis, of which the instance
// `<name>.material` sampling the atlas image is added, or a `material` item of
// the same `items`, which the atlas then names as it is. Each font's TTF/OTF file becomes
// an artifact of type "vexa: type/font.face.asset" and its compiled form an
// artifact of type "vexa: type/font.asset", both named after the font; the
// font's settings block (naming its face) comes from `types` as usual.
//
// Every game also carries the world UI's default font (tools/pack/render_base.h,
// add_base_ui_font), compiled from DejaVu Sans at pack time.
//
// Every game also carries the built-in modifier kinds' block schemas (as
// block definition artifacts) and modifier assets from the base folder
// (tools/pack/render_base.h); a game's own definition or modifier asset of a
// kind's type is packed instead of the base one.
//
// Each scene and prototype text (see tools/pack/scene_files.h) becomes an
// artifact of type "vexa: type/scene.asset" or "vexa: type/prototype.asset"
// named by its key; its modifiers' fields are checked against their block
// schemas (defined by the block definition artifacts), and a text that does not
// compile stops the pack with its file, line and field. Each modifier asset is
// block instance text (its instance carrying the `phases` array), compiled as
// an artifact of type "vexa: type/modifier.asset" named by the modifier type.
//
// Each modifier data text (see modifier_data_from_vx in
// tools/pack/scene_files.h) becomes a modifier item of the entry parcel named
// by its modifier type: the `data`, `world` and `runtime` typed block
// definitions of a script-defined modifier type. A text that does not compile
// stops the pack with its file, line and field.
//
// An asset entry's key is the asset's name: its prefix followed by its path
// under the project root, ending in "/" for a folder (or marked
// `folder = true`). The record's id, extension and subtype are derived from
// the name (see asset_record); the entry gives only `uuid`, `tags` and
// `prefix`, which must begin the name.
//
// A sound is a WAV, FLAC, Ogg Vorbis or MP3 file, packed as it is as a bytes
// item under its name (the asset id that `Audio.define` takes); a file whose
// extension, first bytes or contents the engine's decoder would not play is
// refused, naming the file.
//
// A type's `block` is a compiled block file, checked with the engine's block
// reader and packed as it is, or block instance text
// (`block = { type = "..." instances = [...] }`), compiled with the engine's
// block compiler. Block types are defined by the artifacts of the block
// definition type (named in kBlockDefTypeName): each artifact's name is a block
// type and its file the type's `vx` schema. That type is written first, so the
// engine defines the types before it reads the blocks.
//
// Outputs: OUT/entry.parcel (its release parcel carries `assets` as the
// database cache and `types`), OUT/<name>.parcel for each of `parcels`, and
// OUT/dev.parcel when `dev` is given (its paths are written as given). Item
// types are the names of the asset item types (bytes, script, settings, ...).
// The settings text is read with the engine's own settings reader, so a packed
// game starts with exactly the settings the text gives. The engine's script
// API modules (`vexa: settings`, `vexa: id`, ...) are added to the release
// parcel as artifacts of type `script`, named after their module. Nothing is
// written unless the whole manifest packs, and every file is written whole or
// not at all; entry.parcel is put in place after every other file, so an
// interrupted pack leaves the previous files whole, the new ones whole, or
// no entry.parcel. A pack holds a lock on OUT while it writes: a second pack
// into the same folder waits for the first, then writes its own files. On a
// file system without locks (NFS without its lock service) the pack says so
// and goes on without the lock.
// Every script of `scripts` is compiled (not run) first: one that does not
// compile stops the pack with its file, line and the compiler's
// message; the parcel carries the scripts' text as it is.
//
// Every file the packer reads goes through one checked reader (read_file of
// tools/pack/vexa.pack.h): a device, a pipe, a folder or a file larger than
// kMaxReadFileBytes stops the pack with a message naming the item (or the
// manifest member) that the file was given for.

#include <csignal>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tools/pack/anim_file.h"
#include "tools/pack/assets_parcels.h"
#include "tools/pack/font_compiler.h"
#include "tools/pack/image_pack.h"
#include "tools/pack/layered_files.h"
#include "tools/pack/physics_assets.h"
#include "tools/pack/ui_file.h"
#include "tools/pack/mesh_formats.h"
#include "tools/pack/render_base.h"
#include "tools/pack/scene_files.h"
#include "tools/pack/sound_files.h"
#include "tools/pack/tile_maps.h"
#include "tools/pack/script_modules.h"
#include "tools/pack/settings_item.h"
#include "tools/pack/vexa.pack.h"
#include "assets/vexa.assets.h"
#include "io/vexa.os.h"
#include "io/vexa.random.h"
#include "vexa.blocks.h"
#include "vexa.names.h"
#include "vexa.number.h"
#include "vexa.settings.h"
#include "vexa.settings.sources.h"
#include "vx.h"
#include "vx/memory.h"
#include "world/vexa.world.mesh.h"

namespace fs = std::filesystem;
using vexa::VXNode;

namespace {

// The compiled default UI font that the build keeps beside this program.
std::string ui_font_cache() {
  char* self = vexa::io::process_path();
  if (!self) return {};
  const std::string cache = (fs::path(self).parent_path() / vexa::pack::kBaseUIFontCache).string();
  std::free(self);
  return cache;
}

struct Packer {
  fs::path source;
  bool ok = true;

  void fail(const std::string& message) {
    std::fprintf(stderr, "vexa-pack: %s\n", message.c_str());
    ok = false;
  }

  // Every file of the game folder is read here, through the one checked
  // reader: a regular file within the size bound, or a refusal that names
  // what the file is for (`what`: "prototype `coin`", "settings", ...).
  bool read(const std::string& what, const std::string& relative, vexa::pack::Bytes& out) {
    std::string error;
    if (!vexa::pack::read_file((source / relative).string(), out, error)) {
      fail(what + ": " + error);
      return false;
    }
    return true;
  }

  // How messages name an item of `items`: by its type and name.
  static std::string item_named(const std::string& type, const std::string& name) {
    const std::string kind = type == "anim" ? "animation" : type == "tiles" ? "tile map" : type;
    return kind + " `" + name + "`";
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

  // A whole number of the manifest; a value that is not one in 32 bits fails the pack.
  int32_t whole(const VXNode& n, int32_t fallback) {
    if (!n.is_number()) return fallback;
    int64_t out = 0;
    if (vexa::to_integer(n.get_number(), INT32_MIN, INT32_MAX, out) != vexa::IntegerCheck::ok) {
      fail("a number of `fonts` is not a 32-bit whole number");
      return fallback;
    }
    return (int32_t)out;
  }

  std::vector<vexa::pack::GlyphRange> ranges_of(const VXNode& list) {
    std::vector<vexa::pack::GlyphRange> out;
    if (!list.is_list()) return out;
    list.each([&](int, const VXNode& pair) {
      if (!pair.is_list()) return;
      vexa::pack::GlyphRange r;
      int k = 0;
      pair.each([&](int, const VXNode& v) { (k++ == 0 ? r.first : r.last) = whole(v, 0); });
      out.push_back(r);
    });
    return out;
  }

  static vexa::pack::ReleaseType& type_named(vexa::pack::ReleaseParcel& parcel, const std::string& name) {
    for (vexa::pack::ReleaseType& t : parcel.types)
      if (t.name == name) return t;
    parcel.types.push_back({name, {}, {}});
    return parcel.types.back();
  }

  // fonts = { name = { file = "x.ttf" ranges = [[32, 126]] ... } }: each compiled in a folder of its own.
  void fonts(const VXNode& node, vexa::pack::ReleaseParcel& parcel) {
    members(node, [&](const std::string& name, const VXNode& spec) {
      const std::string file = text_of(spec.get("file"));
      vexa::pack::Bytes face;
      if (!read("font `" + name + "`", file, face)) return;
      vexa::pack::FontCompileOptions options;
      options.page_size = whole(spec.get("page_size"), 512);
      options.cell_size = whole(spec.get("cell_size"), 48);
      options.pixel_range = whole(spec.get("pixel_range"), 4);
      // The compiler reads the face bytes read above, never the file again.
      vexa::pack::Bytes compiled;
      const vexa::pack::FontCompileResult result = vexa::pack::compile_font_bytes(
          (source / file).string(), (fs::temp_directory_path() / "vexa-pack-font-XXXXXX").string(), options,
          ranges_of(spec.get("ranges")), ranges_of(spec.get("indices")), &face, compiled);
      if (result == vexa::pack::FontCompileResult::no_folder)
        return fail("cannot make a temporary folder for font `" + name + "`");
      if (result != vexa::pack::FontCompileResult::compiled) return fail("font `" + name + "` did not compile");
      type_named(parcel, "vexa: type/font.face.asset").artifacts.push_back({name, std::move(face)});
      type_named(parcel, "vexa: type/font.asset").artifacts.push_back({name, std::move(compiled)});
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

  static bool is_picture(const std::string& file) {
    std::string ext = fs::path(file).extension().string();
    for (char& c : ext) c = (char)std::tolower((unsigned char)c);
    return ext == ".png" || ext == ".jpg" || ext == ".jpeg";
  }

  static std::string extension_of(const std::string& file) {
    std::string ext = fs::path(file).extension().string();
    for (char& c : ext) c = (char)std::tolower((unsigned char)c);
    return ext;
  }

  // A mesh item: a glTF 2.0 file (`.gltf`, `.glb`) becomes a compiled mesh;
  // any other file must be one already, checked with the engine's reader.
  bool mesh_item(const std::string& name, const std::string& file, vexa::pack::Bytes& out) {
    vexa::pack::Bytes bytes;
    if (!read("mesh `" + name + "`", file, bytes)) return false;
    const std::string ext = extension_of(file);
    const fs::path path = source / file;
    if (ext == ".gltf" || ext == ".glb") {
      std::string error;
      if (!vexa::pack::gltf_to_mesh(bytes, ext == ".glb", path.parent_path().string(), out, error)) {
        fail("mesh `" + name + "`: " + path.string() + ": " + error);
        return false;
      }
      return true;
    }
    const char* why = nullptr;
    if (!vexa::world::mesh_check(bytes.data(), bytes.size(), &why)) {
      fail("mesh `" + name + "`: " + path.string() + " is neither glTF (.gltf, .glb) nor a sound compiled mesh: " + why);
      return false;
    }
    out = std::move(bytes);
    return true;
  }

  // A file that the Tiled map `name` names (an external tileset or a
  // tileset's image), relative to the game folder: only a regular file within
  // the size bound is read. Files outside the game folder stay allowed (maps
  // share tilesets), and each one read is named in the pack's log.
  bool read_tiled(const std::string& name, const std::string& relative, vexa::pack::Bytes& out) {
    const fs::path path = source / relative;
    if (!read("tile map `" + name + "`", relative, out)) return false;
    std::error_code ec;
    const fs::path game = fs::weakly_canonical(source, ec), file = fs::weakly_canonical(path, ec);
    const fs::path within = file.lexically_relative(game);
    if (ec || within.empty() || *within.begin() == "..")
      std::printf("vexa-pack: tile map `%s`: read %s, outside the game folder\n", name.c_str(), file.string().c_str());
    return true;
  }

  // The picture `file`, for `what` ("image `hero`") or, relative to the game
  // folder as a Tiled map names it, for the tile map `tile_map`.
  bool decode(const std::string& what, const std::string& file, vexa::pack::DecodedImage& out,
              const std::string& tile_map = "") {
    vexa::pack::Bytes bytes;
    if (!(tile_map.empty() ? read(what, file, bytes) : read_tiled(tile_map, file, bytes))) return false;
    std::string error;
    if (!vexa::pack::decode_image(bytes, out, error)) {
      fail((source / file).string() + ": " + error);
      return false;
    }
    return true;
  }

  // True when `items` holds a material instance item (type "material") named `name`.
  static bool names_material_item(const VXNode& items, const std::string& name) {
    bool found = false;
    members(items, [&](const std::string& key, const VXNode& spec) {
      found = found || (key == name && text_of(spec.get("type")) == "material");
    });
    return found;
  }

  // An atlas item: its sprites packed into the image item `<name>.image`. The
  // atlas draws with a material instance: when `material` names a material
  // item of the same `items`, that one; otherwise `material` is a basis and
  // the instance `<name>.material` of it, sampling the atlas image, is added.
  void atlas_items(const std::string& name, const VXNode& spec, const VXNode& siblings,
                   std::vector<vexa::pack::Name>& names, std::vector<vexa::pack::Item>& out) {
    std::vector<vexa::pack::AtlasSprite> sprites;
    members(spec.get("sprites"), [&](const std::string& sprite, const VXNode& file) {
      vexa::pack::AtlasSprite s{sprite, {}};
      if (decode("atlas `" + name + "`, sprite `" + sprite + "`", text_of(file), s.image))
        sprites.push_back(std::move(s));
    });
    const std::string material = text_of(spec.get("material"));
    if (material.empty()) return fail("atlas `" + name + "` needs `material`, a material basis or material item");
    const std::string image_name = name + ".image";
    const std::string instance_name = name + ".material";
    const bool own_instance = !names_material_item(siblings, material);
    vexa::pack::Item image{vexa::hash32(image_name), vexa::pack::AssetType::image, {}};
    vexa::pack::Item instance{vexa::hash32(instance_name), vexa::pack::AssetType::material, {}};
    vexa::pack::Item atlas{vexa::hash32(name), vexa::pack::AssetType::atlas, {}};
    const uint32_t material_id = own_instance ? instance.id : vexa::hash32(material);
    std::string error;
    if (!vexa::pack::pack_atlas(sprites, material_id, image.id, image.payload, atlas.payload, error))
      return fail("atlas `" + name + "`: " + error);
    names.push_back({image.id, image_name});
    out.push_back(std::move(image));
    if (own_instance) {
      instance.payload = vexa::pack::atlas_material(vexa::hash32(material), instance.id, image.id);
      names.push_back({instance.id, instance_name});
      out.push_back(std::move(instance));
    }
    names.push_back({atlas.id, name});
    out.push_back(std::move(atlas));
  }

  // An animation's `vx` text, compiled into its record under the item's name.
  bool anim_item(const std::string& name, const std::string& file, vexa::pack::Bytes& out) {
    vexa::pack::Bytes text;
    if (!read("animation `" + name + "`", file, text)) return false;
    vexa::pack::AnimText anim;
    std::string error;
    if (!vexa::pack::anim_from_text(file, vexa::hash32(name), text, anim, error)) {
      fail("animation `" + name + "`: " + error);
      return false;
    }
    out = vexa::pack::write_anim(anim);
    return true;
  }

  // A tile map item from a Tiled map (`.tmj`) or the `vx` tile-map text
  // (`.vx`); any other file is packed as it is (a compiled record). A Tiled
  // tileset's image becomes the image item `<name>/<tileset>.image` and, unless
  // the tileset names a material item (its property "material"), the instance
  // `<name>/<tileset>.material` of the basis `material` sampling it.
  void tile_map_items(const std::string& name, const VXNode& spec, std::vector<vexa::pack::Name>& names,
                      std::vector<vexa::pack::Item>& out) {
    const std::string file = text_of(spec.get("file"));
    const std::string ext = extension_of(file);
    vexa::pack::Bytes bytes;
    if (!read("tile map `" + name + "`", file, bytes)) return;
    const std::string text(bytes.begin(), bytes.end());
    vexa::pack::TileMapText map;
    std::vector<vexa::pack::TilesetImage> images;
    std::string error;
    const fs::path folder = fs::path(file).parent_path();
    if (ext == ".tmj") {
      auto read_relative = [&](const std::string& relative, std::string& into) {
        vexa::pack::Bytes b;
        if (!read_tiled(name, (folder / relative).string(), b)) return false;
        into.assign(b.begin(), b.end());
        return true;
      };
      if (!vexa::pack::read_tmj(text, name, read_relative, map, images, error))
        return fail((source / file).string() + ": " + error);
    } else if (ext == ".vx") {
      if (!vexa::pack::read_tile_map_vx(text, map, error)) return fail((source / file).string() + ": " + error);
    } else {
      vexa::pack::Item item{vexa::hash32(name), vexa::pack::AssetType::tiles, std::move(bytes)};
      names.push_back({item.id, name});
      out.push_back(std::move(item));
      return;
    }
    const std::string basis = text_of(spec.get("material"));
    for (const vexa::pack::TilesetImage& image : images) {
      if (basis.empty())
        return fail("tile map `" + name + "`: tileset `" + image.tileset + "` needs `material`, a material basis " +
                    "(or the tileset's property \"material\" naming a material item)");
      vexa::pack::DecodedImage decoded;
      if (!decode("", (folder / image.file).string(), decoded, name)) return;
      vexa::pack::Item img{vexa::hash32(image.image_item), vexa::pack::AssetType::image,
                           vexa::pack::image_item(decoded, false)};
      vexa::pack::Item mat{vexa::hash32(image.material_item), vexa::pack::AssetType::material,
                           vexa::pack::atlas_material(vexa::hash32(basis), vexa::hash32(image.material_item), img.id)};
      names.push_back({img.id, image.image_item});
      names.push_back({mat.id, image.material_item});
      out.push_back(std::move(img));
      out.push_back(std::move(mat));
    }
    vexa::pack::Item item{vexa::hash32(name), vexa::pack::AssetType::tiles, vexa::pack::write_tile_map(map)};
    names.push_back({item.id, name});
    out.push_back(std::move(item));
  }

  // items = { name = { type = "..." file = "..." } }
  void items(const VXNode& node, std::vector<vexa::pack::Name>& names, std::vector<vexa::pack::Item>& out) {
    members(node, [&](const std::string& name, const VXNode& spec) {
      vexa::pack::Item item;
      if (!item_type(text_of(spec.get("type"), "bytes"), item.type)) return;
      if (item.type == vexa::pack::AssetType::atlas && spec.get("sprites").is_node())
        return atlas_items(name, spec, node, names, out);
      if (item.type == vexa::pack::AssetType::tiles) return tile_map_items(name, spec, names, out);
      const std::string file = text_of(spec.get("file"));
      const std::string what = item_named(text_of(spec.get("type"), "bytes"), name);
      if (item.type == vexa::pack::AssetType::image && is_picture(file)) {
        vexa::pack::DecodedImage image;
        if (!decode(what, file, image)) return;
        const bool mipmaps = spec.get("mipmaps").is_boolean() && spec.get("mipmaps").get_boolean();
        item.payload = vexa::pack::image_item(image, mipmaps);
      } else if (item.type == vexa::pack::AssetType::anim && file.ends_with(".vx")) {
        if (!anim_item(name, file, item.payload)) return;
      } else if (item.type == vexa::pack::AssetType::mesh) {
        if (!mesh_item(name, file, item.payload)) return;
      } else if (!read(what, file, item.payload)) {
        return;
      } else if (item.type == vexa::pack::AssetType::ui && fs::path(file).extension() == ".vx") {
        // A UI layout text becomes its compiled layout.
        const std::string text(item.payload.begin(), item.payload.end());
        std::string error;
        if (!vexa::pack::compile_ui_asset((source / file).string(), text, item.payload, error)) return fail(error);
      } else if ((item.type == vexa::pack::AssetType::scene || item.type == vexa::pack::AssetType::prototype) &&
                 fs::path(file).extension() == ".vx") {
        // Layered scene and prototype texts become their layered layout.
        const std::string text(item.payload.begin(), item.payload.end());
        vexa::pack::LayeredFile layered;
        std::string error;
        if (!vexa::pack::layered_from_vx((source / file).string(), text,
                                         item.type == vexa::pack::AssetType::prototype, layered, error))
          return fail(error);
        item.payload = vexa::pack::write_layered_file(layered);
      } else if (item.type == vexa::pack::AssetType::physics && fs::path(file).extension() == ".vx") {
        // Body and collider settings texts become their settings items.
        const std::string text(item.payload.begin(), item.payload.end());
        std::string error;
        if (!vexa::pack::compile_physics_asset((source / file).string(), text, item.payload, error))
          return fail(error);
      }
      item.id = vexa::hash32(name);
      names.push_back({item.id, name});
      out.push_back(std::move(item));
    });
  }

  // sounds = { name = "file.wav" }: bytes items, each checked to play.
  void sounds(const VXNode& node, std::vector<vexa::pack::Name>& names, std::vector<vexa::pack::Item>& out) {
    members(node, [&](const std::string& name, const VXNode& file) {
      vexa::pack::Item item{vexa::hash32(name), vexa::pack::AssetType::bytes, {}};
      const std::string path = text_of(file);
      if (!read("sound `" + name + "`", path, item.payload)) return;
      std::string error;
      if (!vexa::pack::check_sound_file(path, item.payload, error)) return fail(error);
      names.push_back({item.id, name});
      out.push_back(std::move(item));
    });
  }

  // modifier_data = { "type" = "file.vx" }: modifier items compiled from modifier data text.
  void modifier_data(const VXNode& node, std::vector<vexa::pack::Name>& names, std::vector<vexa::pack::Item>& out) {
    members(node, [&](const std::string& type, const VXNode& file) {
      vexa::pack::Bytes text;
      if (!read("modifier data `" + type + "`", text_of(file), text)) return;
      vexa::pack::Item item{vexa::hash32(type), vexa::pack::AssetType::modifier, {}};
      std::string error;
      if (!vexa::pack::modifier_data_from_vx((source / text_of(file)).string(),
                                             std::string_view(reinterpret_cast<const char*>(text.data()), text.size()),
                                             item.payload, error))
        return fail(error);
      names.push_back({item.id, type});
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

  // One record per entry; the key is the asset's name.
  vexa::pack::Bytes database(const VXNode& assets) {
    std::vector<vexa::pack::DbRecord> records;
    members(assets, [&](const std::string& name, const VXNode& spec) {
      const std::string where = "asset `" + name + "`";
      if (name.empty()) return fail("an asset entry needs the asset's name as its key");
      if (!spec.is_node()) return fail(where + " needs a node of its members");
      for (const char* derived : {"id", "ext", "subtype", "path"}) {
        if (!spec.get(derived).is_empty())
          return fail(where + ": `" + derived + "` cannot be given; the record's id, ext and subtype follow " +
                      "from the asset's name");
      }
      const std::string prefix = text_of(spec.get("prefix"));
      if (name.compare(0, prefix.size(), prefix) != 0)
        return fail(where + ": its prefix `" + prefix + "` does not begin the name");
      const bool folder = spec.get("folder").is_boolean() && spec.get("folder").get_boolean();
      vexa::pack::DbRecord r = vexa::pack::asset_record(name, prefix, folder);
      r.uuid = text_of(spec.get("uuid"));
      const VXNode& tags = spec.get("tags");
      if (tags.is_list()) tags.each([&](int, const VXNode& t) { r.tags.push_back(text_of(t)); });
      records.push_back(std::move(r));
    });
    return records.empty() ? vexa::pack::Bytes{} : vexa::pack::write_asset_db(records);
  }

  static bool is_block_def_type(const std::string& name) {
    return vexa::hash32(name) == vexa::assets::kTypeBlockDef;
  }

  // Defines the block types that the block definition type's artifacts name,
  // so that the types' blocks can be compiled and checked.
  void define_block_types(const VXNode& types) {
    members(types, [&](const std::string& name, const VXNode& spec) {
      if (!is_block_def_type(name)) return;
      members(spec.get("artifacts"), [&](const std::string& type, const VXNode& file) {
        vexa::pack::Bytes text;
        std::string error;
        if (read("block type `" + type + "`", text_of(file), text) &&
            !vexa::pack::define_block_file((source / text_of(file)).string(), type, text, error))
          fail(error);
      });
    });
  }

  // scenes / prototypes = { name = "file.scene.vx" }: compiled scene text.
  void entity_files(const VXNode& node, bool prototype, vexa::pack::ReleaseParcel& parcel) {
    members(node, [&](const std::string& name, const VXNode& file) {
      vexa::pack::Bytes text;
      if (!read((prototype ? "prototype `" : "scene `") + name + "`", text_of(file), text)) return;
      vexa::pack::EntityFile compiled;
      std::string error;
      if (!vexa::pack::scene_from_vx((source / text_of(file)).string(),
                                     std::string_view(reinterpret_cast<const char*>(text.data()), text.size()),
                                     prototype, compiled, error))
        return fail(error);
      type_named(parcel, prototype ? "vexa: type/prototype.asset" : "vexa: type/scene.asset")
          .artifacts.push_back({name, vexa::pack::write_entity_file(compiled)});
    });
  }

  // modifiers = { "type" = "file.modifier.vx" }: modifier assets from block text.
  void modifier_assets(const VXNode& node, vexa::pack::ReleaseParcel& parcel) {
    members(node, [&](const std::string& type, const VXNode& file) {
      vexa::pack::Bytes bytes, block;
      std::string error;
      if (!read("modifier `" + type + "`", text_of(file), bytes)) return;
      if (!vexa::pack::compile_block_file((source / text_of(file)).string(), bytes, block, error)) return fail(error);
      type_named(parcel, "vexa: type/modifier.asset").artifacts.push_back({type, std::move(block)});
    });
  }

  vexa::pack::Bytes release(const VXNode& root) {
    vexa::pack::ReleaseParcel parcel;
    parcel.database = database(root.get("assets"));
    define_block_types(root.get("types"));
    size_t block_defs = 0;
    members(root.get("types"), [&](const std::string& name, const VXNode& spec) {
      vexa::pack::ReleaseType type;
      type.name = name;
      if (spec.get("block").is_string()) {
        const std::string file = text_of(spec.get("block"));
        vexa::pack::Bytes bytes;
        std::string error;
        if (read("type `" + name + "`, its block", file, bytes) &&
            !vexa::pack::compile_block_file((source / file).string(), bytes, type.block, error))
          fail(error);
      }
      members(spec.get("artifacts"), [&](const std::string& artifact, const VXNode& file) {
        vexa::pack::NamedBytes nb{artifact, {}};
        if (read("type `" + name + "`, artifact `" + artifact + "`", text_of(file), nb.data))
          type.artifacts.push_back(std::move(nb));
      });
      // Block definitions go first: the engine reads the types in order.
      if (is_block_def_type(name))
        parcel.types.insert(parcel.types.begin() + static_cast<std::ptrdiff_t>(block_defs++), std::move(type));
      else
        parcel.types.push_back(std::move(type));
    });
    // The built-in modifier kinds' schemas and modifier assets travel with every game.
    std::string base_error;
    if (!vexa::pack::add_base_modifier_schemas(parcel, &base_error)) fail(base_error);
    fonts(root.get("fonts"), parcel);
    // The world UI's default font travels with every game too, compiled once
    // by the build into the cache beside this program.
    if (!vexa::pack::add_base_ui_font(parcel, &base_error, vexa::pack::kBaseUIFontFile, ui_font_cache()))
      fail(base_error);
    modifier_assets(root.get("modifiers"), parcel);
    if (!vexa::pack::add_base_modifier_assets(parcel, &base_error)) fail(base_error);
    entity_files(root.get("prototypes"), true, parcel);
    entity_files(root.get("scenes"), false, parcel);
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

  // The entry and renderer scripts are looked up among the packed scripts when
  // the game starts, then as files `<name>.wren` in the engine's folder. One
  // that `scripts` does not hold is said here, with what the game then needs
  // to start (the pack goes on, since such a file may be shipped beside it).
  static void warn_missing_scripts(const VXNode& root, const vexa::pack::EntryParcel& entry) {
    auto packed = [&](const std::string& name) {
      bool found = false;
      members(root.get("scripts"), [&](const std::string& key, const VXNode&) { found = found || key == name; });
      return found;
    };
    if (!packed(entry.entry_script))
      std::fprintf(stderr,
                   "vexa-pack: warning: parcel.vx: no entry script: `entry` names `%s`, which `scripts` does not "
                   "hold: the game will not start unless %s.wren lies in the engine's folder (add %s = \"%s.wren\" "
                   "to `scripts`)\n",
                   entry.entry_script.c_str(), entry.entry_script.c_str(), entry.entry_script.c_str(),
                   entry.entry_script.c_str());
    if (entry.renderer_script != "none" && !packed(entry.renderer_script))
      std::fprintf(stderr,
                   "vexa-pack: warning: parcel.vx: no renderer script: `renderer` names `%s`%s, which `scripts` does "
                   "not hold: the game will not start unless %s.wren lies in the engine's folder. The renderer "
                   "script draws the game: its class `Renderer` (new(), ready(), tick(delta)) submits the render "
                   "sets each frame. Add %s = \"%s.wren\" to `scripts`, or set renderer = \"none\" to run the game "
                   "without drawing\n",
                   entry.renderer_script.c_str(), root.get("renderer").is_string() ? "" : " (the default)",
                   entry.renderer_script.c_str(), entry.renderer_script.c_str(), entry.renderer_script.c_str());
  }

  struct Output {
    fs::path path;
    vexa::pack::Bytes bytes;
    size_t items = 0;
  };

  int pack(const fs::path& out) {
    vexa::pack::Bytes manifest_bytes;
    if (!read("the manifest", "parcel.vx", manifest_bytes)) return 1;
    const std::string manifest_text(manifest_bytes.begin(), manifest_bytes.end());
    vexa::VXDocument manifest =
        vexa::vx_parse(vexa::hash32("parcel.vx"), manifest_text.data(), manifest_text.size());
    if (!manifest.ok()) {
      // Each error with its line and column.
      const std::string where = (source / "parcel.vx").string();
      for (const vexa::VXError& e : manifest.errors) {
        char line[512];
        vexa::vx_format_error(where.c_str(), e, line, sizeof line);
        fail(line);
      }
      return 1;
    }
    if (!manifest.root.is_node()) {
      fail((source / "parcel.vx").string() + " is not a node of members (`entry = \"main\"` and so on)");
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
      if (read("settings", file, text) &&
          !vexa::settings::apply_vx(file.c_str(), reinterpret_cast<const char*>(text.data()), text.size()))
        fail(file + " has errors");
      entry.settings_item_id = vexa::hash32("settings");
      entry.names.push_back({entry.settings_item_id, "settings"});
      entry.items.push_back({entry.settings_item_id, vexa::pack::AssetType::settings, settings_item_from_store()});
    }
    members(root.get("scripts"), [&](const std::string& name, const VXNode& file) {
      vexa::pack::Item item{vexa::hash32(name), vexa::pack::AssetType::script, {}};
      if (!read("script `" + name + "`", text_of(file), item.payload)) return;
      // A script that does not compile would only fail when the game runs:
      // it stops the pack here, each compile error with its file and line.
      std::vector<std::string> errors;
      if (!vexa::pack::check_script(name, (source / text_of(file)).string(), item.payload, errors)) {
        for (const std::string& e : errors) fail(e);
        return;
      }
      entry.names.push_back({item.id, name});
      entry.items.push_back(std::move(item));
    });
    warn_missing_scripts(root, entry);
    items(root.get("items"), entry.names, entry.items);
    sounds(root.get("sounds"), entry.names, entry.items);
    modifier_data(root.get("modifier_data"), entry.names, entry.items);
    // The engine's base render data travels with every game.
    std::string render_error;
    if (!vexa::pack::add_base_render_items(entry.names, entry.items, &render_error)) fail(render_error);

    // Every output is made before any is written, so a manifest that fails
    // anywhere leaves the output folder as it was.
    std::vector<Output> outputs;
    outputs.push_back({out / "entry.parcel", vexa::pack::write_entry_parcel(entry), entry.items.size()});
    members(root.get("parcels"), [&](const std::string& name, const VXNode& spec) {
      std::vector<vexa::pack::Name> names;
      std::vector<vexa::pack::Item> list;
      items(spec.get("items"), names, list);
      sounds(spec.get("sounds"), names, list);
      outputs.push_back({out / (name + ".parcel"), vexa::pack::write_asset_parcel(names, list), list.size()});
    });
    if (root.get("dev").is_node()) outputs.push_back({out / "dev.parcel", dev_parcel(root.get("dev")), 0});
    if (!ok) return 1;

    std::error_code ec;
    fs::create_directories(out, ec);
    // One pack of a folder at a time: each holds an exclusive lock on the
    // output folder until its files are in place, so a second pack of the
    // same folder waits for the first (and says so), then puts its own in
    // place. Two packs writing at once would take each other's files away.
    // On a file system without locks the pack goes on without one.
    const int folder = ::open(out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
      fail("cannot open the output folder " + out.string() + ": " + std::strerror(errno));
      return 1;
    }
    struct FolderLock {
      int fd;
      ~FolderLock() { ::close(fd); }
    } lock{folder};
    if (::flock(folder, LOCK_EX | LOCK_NB) != 0) {
      int locked = -1;
      if (vexa::pack::folder_lock_unsupported(errno)) {
        std::fprintf(stderr, "vexa-pack: %s cannot be locked (%s): packing without the lock\n", out.c_str(),
                     std::strerror(errno));
        locked = 0;
      } else if (errno == EWOULDBLOCK) {
        std::fprintf(stderr, "vexa-pack: waiting for another pack into %s to finish\n", out.c_str());
        do locked = ::flock(folder, LOCK_EX);
        while (locked != 0 && errno == EINTR);
      }
      if (locked != 0) {
        fail("cannot lock the output folder " + out.string() + ": " + std::strerror(errno));
        return 1;
      }
    }
    // All files are written before any is put in place, and entry.parcel is
    // put in place last: an interrupted pack leaves the previous output, or
    // no entry parcel beside parcels of another pack.
    std::vector<vexa::pack::OutputFile> files;
    for (const Output& o : outputs) files.push_back({o.path.string(), &o.bytes});
    std::string error;
    if (!vexa::pack::write_files_together(files, outputs.front().path.string(), error)) {
      fail(error);
      return 1;
    }
    // Success is said only of files that are in place, whole.
    for (const Output& o : outputs) {
      struct stat st;
      if (::stat(o.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (size_t)st.st_size != o.bytes.size()) {
        fail(o.path.string() + " is not in place after the pack: another program took it away or changed it");
        return 1;
      }
    }
    for (const Output& o : outputs)
      std::printf("vexa-pack: wrote %s (%zu items, %zu bytes)\n", o.path.c_str(), o.items, o.bytes.size());
    return 0;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: vexa-pack SOURCE OUT\n       vexa-pack --ui-font CACHE\n");
    return 2;
  }
  // The engine's messages (a block schema's reasons, the font compiler's
  // progress) go to standard output: line by line, so that they stay in order
  // with the tool's own messages on standard error.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // A pack ended by SIGTERM, SIGINT or SIGHUP leaves none of its temporary files.
  vexa::pack::remove_temp_paths_on_end_signals();
  // A write past the file size limit (`ulimit -f`) fails with EFBIG, so the
  // pack fails, says so and removes its temporary files.
  std::signal(SIGXFSZ, SIG_IGN);
  vx::memory::init(1u << 20);
  vexa::names::init();
  vexa::settings::init();
  vexa::random::init();
  vexa::blocks::init();
  int code = 0;
  if (std::strcmp(argv[1], "--ui-font") == 0) {
    // The build's step that compiles the world UI's default font once.
    std::string error;
    if (!vexa::pack::write_base_ui_font_cache(argv[2], &error)) {
      std::fprintf(stderr, "vexa-pack: %s\n", error.c_str());
      code = 1;
    }
  } else {
    Packer packer;
    packer.source = argv[1];
    code = packer.pack(argv[2]);
  }
  vexa::blocks::shutdown();
  vexa::random::destroy();
  vexa::settings::destroy();
  vexa::names::destroy();
  vx::memory::shutdown();
  return code;
}
