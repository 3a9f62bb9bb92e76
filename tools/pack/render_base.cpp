/*
 * Supplies the default content of a pack: render items from the embedded `base.vx`, modifier kinds
 * from the embedded `.modifier.vx` files, and the UI font from a font file on disk. For the render
 * items one Builder walks the parsed description and appends to the caller's name and item lists,
 * handling the shader library before the bases that refer to it. The modifier and font functions
 * work on a ReleaseParcel instead and leave alone what the game already defines. Modifier assets
 * are instances of the `modifier_asset` block type, so the schemas are added before the assets. A
 * cache file keyed by the font's hash can stand in for compiling the font.
 */
#include "tools/pack/render_base.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

#include <stdlib.h>

#include "tools/pack/font_compiler.h"
#include "tools/pack/image_font_formats.h"
#include "tools/pack/render_formats.h"
#include "vexa.blocks.h"
#include "vexa.names.h"
#include "vexa.types.h"
#include "vx.h"

namespace vexa::pack {

namespace {

using vexa::VXNode;

// Matches the whole path exactly and returns null when there is none. The pointer leads into the
// embedded table, so the caller does not own it.
const EmbeddedFile* find_file(const std::string& name) {
  for (uint32_t i = 0; i < kRenderBaseFilesCount; ++i)
    if (name == kRenderBaseFiles[i].path) return &kRenderBaseFiles[i];
  return nullptr;
}

// A node that is missing or of another kind gives the fallback and no error, so callers that need
// a value have to check for it themselves.
std::string text(const VXNode& n, const char* fallback = "") { return n.is_string() ? n.get_string() : fallback; }
// Goes through int64_t because converting a negative double straight to an unsigned type is
// undefined. -1 becomes 0xFFFFFFFF, which the cast to int32_t in pipeline() turns back into -1.
// Fractions are cut off.
uint32_t number(const VXNode& n, uint32_t fallback = 0) {
  return n.is_number() ? (uint32_t)(int64_t)n.get_number() : fallback;
}

// Anything but a list counts as an empty one, so optional lists of the description can simply be
// left out.
template <typename F>
void each_item(const VXNode& list, F&& f) {
  if (!list.is_list()) return;
  list.each([&](int, const VXNode& v) { f(v); });
}

// Writes directly into the caller's lists, so what earlier steps added stays there when a later
// step fails. The steps share `library_id` and the first error.
struct Builder {
  std::vector<Name>& names;
  std::vector<Item>& items;
  std::string error;

  // Keeps the first message, because the walks go on after a failure and could report others that
  // follow from it. It returns false so that callers can return it or assign it to their own flag.
  bool fail(const std::string& message) {
    if (error.empty()) error = message;
    return false;
  }

  // "#xxxxxxxx" is a bare ID32; any other text is hashed and named.
  uint32_t name_id(const std::string& name, bool record) {
    // "#0000002a" has nine characters and gives 42. No name is recorded for it, since the text is
    // not what the id was hashed from.
    if (name.size() == 9 && name[0] == '#') return (uint32_t)std::strtoul(name.c_str() + 1, nullptr, 16);
    const uint32_t id = vexa::hash32(name);
    if (record) names.push_back({id, name});
    return id;
  }

  // An attribute's name is recorded once: the OpenGL device binds each
  // attribute to the shader input "v_in_<name>", which it finds by the name.
  uint32_t attribute_id(const std::string& name) {
    // The whole list is scanned, so an id that came in by another way is not listed a second time
    // either. Unlike name_id, this hashes the text as it stands, even if it begins with '#'.
    const uint32_t id = vexa::hash32(name);
    for (const Name& n : names)
      if (n.id == id) return id;
    names.push_back({id, name});
    return id;
  }

  void add(AssetType type, const std::string& name, Bytes payload) {
    items.push_back({name_id(name, true), type, std::move(payload)});
  }

  // Reads vertex formats and samplers and joins them in one item. The check for missing formats
  // comes before the item is added, but attribute names met on the way are already in the name
  // list by then.
  bool pipeline(const VXNode& node) {
    std::vector<RenderVertexFormat> formats;
    each_item(node.get("vertex_formats"), [&](const VXNode& f) {
      RenderVertexFormat format{vexa::hash32(text(f.get("name"))), {}, {}};
      each_item(f.get("attributes"), [&](const VXNode& a) {
        format.attributes.push_back({attribute_id(text(a.get("name"))), (uint8_t)number(a.get("type")), 0,
                                     (int32_t)number(a.get("buffer")), number(a.get("step"))});
      });
      each_item(f.get("strides"), [&](const VXNode& s) { format.strides.push_back(number(s)); });
      formats.push_back(std::move(format));
    });
    std::vector<RenderSamplerState> samplers;
    each_item(node.get("samplers"), [&](const VXNode& s) {
      // The description has one wrap and one filter value for each sampler: wrap fills three
      // fields of the state and filter two.
      const uint32_t wrap = number(s.get("wrap")), filter = number(s.get("filter"));
      samplers.push_back({vexa::hash32(text(s.get("name"))), wrap, wrap, wrap, filter, filter, number(s.get("mip"))});
    });
    if (formats.empty()) return fail("base.vx: the render pipeline has no vertex formats");
    add(AssetType::render_pipeline, text(node.get("name"), "vexa: render_pipeline"), write_render_pipeline(formats, samplers));
    return true;
  }

  // Collects the uniform types and image groups as blocks by type name first, then lets each
  // function look up the blocks it reads. A function can therefore name only what the two earlier
  // parts have put into `blocks`.
  bool library(const VXNode& node) {
    ShaderLibraryText lib;
    std::map<std::string, ShaderBlockText> blocks;  // by type name
    each_item(node.get("types"), [&](const VXNode& t) {
      ShaderTypeText type;
      type.name = text(t.get("name"));
      ShaderBlockText block;
      block.type = type.name;
      block.name = text(t.get("block"));
      block.is_buffer = 1;
      std::vector<ShaderTypeMemberText> members;
      std::vector<ShaderFieldText> fields;
      each_item(t.get("members"), [&](const VXNode& m) {
        const std::string name = text(m.get("name"));
        members.push_back({name, text(m.get("type")), number(m.get("count")), {}});
        // A buffer field's material input is known as "<block>.<member>".
        const std::string input = block.name + "." + name;
        fields.push_back({number(m.get("count")), 0, text(m.get("type")), name, "", input, input});
      });
      type.kinds.push_back({vexa::hash32("Uniform"), std::move(members)});
      block.kinds.push_back({vexa::hash32("Uniform"), std::move(fields)});
      // Uses the type's name before the next line moves the type away. If two types share a name,
      // the later block replaces the earlier one in the map, while `lib.types` keeps both.
      blocks[type.name] = std::move(block);
      lib.types.push_back(std::move(type));
    });
    const VXNode& images = node.get("images");
    if (images.is_node())
      images.each([&](int, const char* key, int key_length, vexa::ID32, const VXNode& list) {
        ShaderBlockText block;
        block.type.assign(key, key_length);
        block.name = block.type;
        std::vector<ShaderFieldText> fields;
        each_item(list, [&](const VXNode& f) {
          const std::string mapped = text(f.get("mapped"));
          // `mapped` is the field's name in the block, and `name` is the input that materials set,
          // the one base_basis_image_input hashes. The two leading zeros stand where a uniform
          // field has its count and a constant 0.
          fields.push_back({0, 0, text(f.get("type")), mapped, "", text(f.get("name")), mapped});
        });
        block.kinds.push_back({vexa::hash32("ImageAndSampler"), std::move(fields)});
        blocks[block.type] = std::move(block);
      });
    ShaderBackendText backend;
    backend.language = vexa::hash32(text(node.get("language"), "glsl.330"));
    // Cleared inside the walks, which cannot be left early. All functions are still visited, but
    // nothing is added once one has failed.
    bool ok = true;
    each_item(node.get("functions"), [&](const VXNode& f) {
      ShaderFunctionText fn;
      fn.name = text(f.get("name"));
      each_item(f.get("sources"), [&](const VXNode& s) {
        const EmbeddedFile* file = find_file(text(s));
        if (!file) ok = fail("base.vx: function `" + fn.name + "` names the missing source `" + text(s) + "`");
        else fn.source.append(file->text, file->length);
      });
      each_item(f.get("blocks"), [&](const VXNode& b) {
        auto it = blocks.find(text(b));
        if (it == blocks.end()) ok = fail("base.vx: function `" + fn.name + "` reads the unknown block `" + text(b) + "`");
        else fn.blocks.push_back(it->second);
      });
      backend.functions.push_back(std::move(fn));
    });
    if (!ok) return false;
    lib.backends.push_back(std::move(backend));
    add(AssetType::shaders, text(node.get("name"), "vexa: shaders"), write_shader_library(lib));
    library_id = vexa::hash32(text(node.get("name"), "vexa: shaders"));
    return true;
  }

  // Stores ids only: the vertex and fragment stages each pair the library's id with the id of a
  // function. `library_id` is still 0 until library() has succeeded, so that step must run first.
  bool bases(const VXNode& list) {
    each_item(list, [&](const VXNode& b) {
      MaterialBasisText basis;
      basis.vertex_format = vexa::hash32(text(b.get("vertex_format")));
      basis.vertex[0] = library_id;
      basis.vertex[1] = vexa::hash32(text(b.get("vertex")));
      basis.fragment[0] = library_id;
      basis.fragment[1] = vexa::hash32(text(b.get("fragment")));
      // Only the value 1 sets the blend fields. With any other value, or none, the basis keeps the
      // defaults of its type.
      if (number(b.get("blend")) == 1) {
        basis.blend = 1;
        basis.color_src = 4, basis.color_dst = 5;
        basis.alpha_src = 1, basis.alpha_dst = 5;
      }
      each_item(b.get("layers"), [&](const VXNode& l) { basis.layers.push_back(vexa::hash32(text(l))); });
      add(AssetType::material_basis, text(b.get("name")), write_material_basis(basis));
    });
    return true;
  }

  // Material instances of the bases above, without inputs.
  bool materials(const VXNode& list) {
    bool ok = true;
    each_item(list, [&](const VXNode& m) {
      const std::string basis = text(m.get("basis"));
      if (basis.empty()) ok = fail("base.vx: the material `" + text(m.get("name")) + "` names no basis");
      else add(AssetType::material, text(m.get("name")), write_material_instance(vexa::hash32(basis), 0, 0, 0, {}));
    });
    return ok;
  }

  // Set at the end of library() and read by bases().
  uint32_t library_id = 0;
};

// The ID32 that a name of the description stands for ("#xxxxxxxx" is a bare one).
uint32_t description_id(const std::string& name) {
  // Follows the same rule as Builder::name_id but records nothing, so a basis is found under the
  // id that its item was given.
  if (name.size() == 9 && name[0] == '#') return (uint32_t)std::strtoul(name.c_str() + 1, nullptr, 16);
  return vexa::hash32(name);
}

}  // namespace

// Follows the description from the basis to its fragment function, then to the first block of that
// function that is a non-empty image group, and returns the hash of that group's first input name.
// Returns 0 when any link is missing. The description is parsed anew on each call, so callers with
// many lookups may want to keep the result.
uint32_t base_basis_image_input(uint32_t basis_id) {
  const EmbeddedFile* description = find_file("base.vx");
  if (!description) return 0;
  vexa::VXDocument doc = vexa::vx_parse(vexa::hash32("base.vx"), description->text, description->length);
  if (!doc.ok() || !doc.root.is_node()) return 0;
  std::string fragment;
  each_item(doc.root.get("bases"), [&](const VXNode& b) {
    // The first basis with this id and a fragment name wins, and later ones are passed over.
    if (fragment.empty() && description_id(text(b.get("name"))) == basis_id) fragment = text(b.get("fragment"));
  });
  if (fragment.empty()) return 0;
  const VXNode& library = doc.root.get("library");
  const VXNode& images = library.get("images");
  uint32_t input = 0;
  each_item(library.get("functions"), [&](const VXNode& f) {
    // `input` is both the result and the sign to stop: once it is set, the remaining functions and
    // blocks are skipped. Blocks that are uniform types have no entry among the images and fall
    // through.
    if (input || text(f.get("name")) != fragment) return;
    each_item(f.get("blocks"), [&](const VXNode& block) {
      if (input || !images.is_node()) return;
      const VXNode& fields = images.get(text(block).c_str());
      if (fields.is_list() && fields.size() > 0) input = vexa::hash32(text(fields.child(0).get("name")));
    });
  });
  return input;
}

// Parses the embedded description, runs the Builder's steps and then adds the blank UI image.
// `error` may be null. After a failure the two lists can hold part of the items, so the caller
// should not go on to use them.
bool add_base_render_items(std::vector<Name>& names, std::vector<Item>& items, std::string* error) {
  const EmbeddedFile* description = find_file("base.vx");
  if (!description) {
    if (error) *error = "the base render description `base.vx` is missing";
    return false;
  }
  vexa::VXDocument doc = vexa::vx_parse(vexa::hash32("base.vx"), description->text, description->length);
  if (!doc.ok() || !doc.root.is_node()) {
    if (error) *error = "the base render description `base.vx` is not valid vx text";
    return false;
  }
  Builder builder{names, items, {}};
  // The chain fixes the order and stops at the first failing step. The library has to come before
  // the bases, which store its id.
  const bool ok = builder.pipeline(doc.root.get("render_pipeline")) && builder.library(doc.root.get("library")) &&
                  builder.bases(doc.root.get("bases")) && builder.materials(doc.root.get("materials"));
  if (!ok) {
    if (error) *error = builder.error;
    return false;
  }
  // Every image quad of the UI binds this image to the inputs its flags do
  // not choose; a game's own item of that id is kept.
  for (const Item& item : items)
    if (item.id == kBaseUIBlankImage) return true;
  ImageData blank;
  // One level of a single texel, with all four bytes at 255.
  blank.levels.push_back({1, 1, 1, {Bytes{255, 255, 255, 255}}});
  // Added directly and not through Builder::add, because the image is known by its id alone and
  // has no name to hash or record.
  items.push_back({kBaseUIBlankImage, AssetType::image, write_image(blank)});
  return true;
}

// --- the built-in modifier kinds ---------------------------------------------------

namespace {

constexpr const char* kKindSuffix = ".modifier.vx";
constexpr const char* kModifierAssetSchema = "modifier_asset";
constexpr const char* kModifierAssetType = "vexa: type/modifier.asset";

// The path has to be longer than the suffix, so ".modifier.vx" alone does not count as a kind.
// This also keeps the subtraction from wrapping below zero.
bool is_kind_file(const std::string& path) {
  const size_t n = std::strlen(kKindSuffix);
  return path.size() > n && path.compare(path.size() - n, n, kKindSuffix) == 0;
}
// "mesh.modifier.vx" -> "vexa: system/mesh.modifier"
std::string kind_type(const std::string& path) { return "vexa: system/" + path.substr(0, path.size() - 3); }

// Finds the type or inserts an empty one, at the front if `first` is set. A type that already
// exists stays where it is. The reference points into `parcel.types`, so a later call that inserts
// can invalidate it: use it before asking for another type.
ReleaseType& type_of(ReleaseParcel& parcel, const std::string& name, bool first) {
  for (ReleaseType& t : parcel.types)
    if (t.name == name) return t;
  parcel.types.insert(first ? parcel.types.begin() : parcel.types.end(), ReleaseType{name, {}, {}});
  return first ? parcel.types.front() : parcel.types.back();
}

bool has_artifact(const ReleaseType& t, const std::string& name) {
  for (const NamedBytes& a : t.artifacts)
    if (a.name == name) return true;
  return false;
}

}  // namespace

// Gathers the schemas in `added` and appends them in one go after the loop, so an error leaves the
// artifacts of the type unchanged. They follow the game's own definitions.
bool add_base_modifier_schemas(ReleaseParcel& parcel, std::string* error) {
  ReleaseType& defs = type_of(parcel, kBlockDefTypeName, true);
  std::vector<NamedBytes> added;
  for (uint32_t i = 0; i < kRenderBaseFilesCount; ++i) {
    const std::string path = kRenderBaseFiles[i].path;
    std::string type;
    if (path == std::string(kModifierAssetSchema).append(".vx")) type = kModifierAssetSchema;
    else if (is_kind_file(path)) type = kind_type(path);
    else continue;
    if (has_artifact(defs, type)) continue;  // the game defines it itself
    const Bytes text(kRenderBaseFiles[i].text, kRenderBaseFiles[i].text + kRenderBaseFiles[i].length);
    std::string why;
    // A type that is already known is not defined a second time, but its text still goes into the
    // parcel below.
    if (!vexa::blocks::has(vexa::id32(type.c_str())) && !define_block_file(path, type, text, why)) {
      if (error) *error = "the base modifier kinds: " + why;
      return false;
    }
    // Modifier assets are read with the schema of modifier assets: it goes first.
    if (type == kModifierAssetSchema) added.insert(added.begin(), NamedBytes{type, text});
    else added.push_back(NamedBytes{type, text});
  }
  defs.artifacts.insert(defs.artifacts.end(), added.begin(), added.end());
  return true;
}

// Rewrites the `phases` list of each kind as block instance text and compiles that into an
// artifact named after the kind. Kinds done before an error stay in the parcel.
bool add_base_modifier_assets(ReleaseParcel& parcel, std::string* error) {
  ReleaseType& assets = type_of(parcel, kModifierAssetType, false);
  for (uint32_t i = 0; i < kRenderBaseFilesCount; ++i) {
    const std::string path = kRenderBaseFiles[i].path;
    if (!is_kind_file(path)) continue;
    const std::string type = kind_type(path);
    if (has_artifact(assets, type)) continue;
    vexa::VXDocument doc = vexa::vx_parse(vexa::hash32(path.c_str()), kRenderBaseFiles[i].text,
                                          kRenderBaseFiles[i].length);
    if (!doc.ok() || !doc.root.is_node()) {
      if (error) *error = "the base modifier kinds: " + path + " is not valid vx text";
      return false;
    }
    // The modifier asset as block instance text: one instance with the phase entries.
    std::string asset = "block = { type = \"";
    asset.append(kModifierAssetSchema).append("\" instances = [ { phases = [\n");
    int n = 0;
    bool ok = true;
    each_item(doc.root.get("phases"), [&](const VXNode& p) {
      // The walk cannot stop here, so a faulty phase only clears `ok` and is still written with
      // fallback values. That text is never compiled, because `ok` is tested first below.
      if (!p.get("stage").is_string() || !p.get("phase").is_string() || !p.get("priority").is_number()) ok = false;
      // Counting from zero gives each phase its own id within the asset. The first phase with
      // priority 10 becomes an entry with id "phase0" and priority 10.000000, as std::to_string
      // writes six decimals.
      asset += "{ id = \"phase" + std::to_string(n++) + "\" value = { stage = \"" + text(p.get("stage")) +
               "\" phase = \"" + text(p.get("phase")) + "\" priority = " +
               std::to_string(p.get("priority").is_number() ? p.get("priority").get_number() : 0.0) + " } }\n";
    });
    asset += "] } ] }";
    Bytes compiled;
    std::string why;
    if (!ok || !compile_block_file(path, Bytes(asset.begin(), asset.end()), compiled, why)) {
      if (error) *error = "the base modifier kinds: " + path + ": " + (ok ? why : "a phase needs stage, phase and priority");
      return false;
    }
    assets.artifacts.push_back(NamedBytes{type, std::move(compiled)});
  }
  return true;
}

// --- the world UI's default font ------------------------------------------------

namespace {

// Opens the cache file. The layout is these 8 bytes, then the 8-byte hash of the font file, then
// the compiled font from byte 16 on.
constexpr char kUIFontCacheMagic[8] = {'V', 'X', 'U', 'I', 'F', 'O', 'N', 'T'};

// The file's bytes, read as the packer reads every file; empty when it
// cannot be read.
Bytes read_bytes(const std::string& path) {
  Bytes out;
  std::string error;
  if (!read_file(path, out, error)) out.clear();
  return out;
}

// Compiles the face read from `file`; empty on failure.
Bytes compile_ui_font(const char* file) {
  namespace fs = std::filesystem;
  // 256-pixel pages of 32-pixel cells: printable ASCII and Latin-1 on two pages.
  FontCompileOptions options;
  options.page_size = 256;
  options.cell_size = 32;
  options.pixel_range = 4;
  const std::vector<GlyphRange> ranges = {{32, 126}, {160, 255}};
  std::error_code ec;
  // With an error code, temp_directory_path gives an empty path on failure instead of throwing,
  // and the pattern is then relative to the working directory.
  const std::string pattern = (fs::temp_directory_path(ec) / "vexa-pack-ui-font-XXXXXX").string();
  Bytes compiled;
  compile_font_bytes(file, pattern, options, ranges, {}, nullptr, compiled);
  return compiled;
}

// Lowest byte first, like the other integers of the pack. Writer and reader of the cache both use
// it, so the hashes can be compared as bytes.
void put_u64(Bytes& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back((uint8_t)(v >> (8 * i)));
}

}  // namespace

// Compiles the font and writes it behind the magic and the hash of the font file, in the form
// add_base_ui_font looks for. A file that cannot be read and one that does not compile both leave
// `compiled` empty and share one message.
bool write_base_ui_font_cache(const std::string& cache, std::string* error, const char* file) {
  const Bytes face = read_bytes(file);
  const Bytes compiled = face.empty() ? Bytes() : compile_ui_font(file);
  if (compiled.empty()) {
    if (error) *error = std::string("the world UI's default font `") + file + "` cannot be read or did not compile";
    return false;
  }
  Bytes out(kUIFontCacheMagic, kUIFontCacheMagic + 8);
  put_u64(out, vexa::hash64((const char*)face.data(), face.size()));
  out.insert(out.end(), compiled.begin(), compiled.end());
  if (!write_file(cache, out)) {
    if (error) *error = "cannot write " + cache;
    return false;
  }
  return true;
}

// A font file that is not there is only a warning and the pack goes on without it, while a file
// that is there but cannot be read or compiled is an error. The cache is only read here, and
// write_base_ui_font_cache is what fills it.
bool add_base_ui_font(ReleaseParcel& parcel, std::string* error, const char* file, const std::string& cache) {
  for (const ReleaseType& t : parcel.types)
    if (t.name == "vexa: type/font.asset" && has_artifact(t, kBaseUIFontName)) return true;  // the game's own
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) {
    std::fprintf(stderr,
                 "vexa-pack: warning: the world UI's default font `%s` is not there (Debian's fonts-dejavu-core "
                 "installs it): the game's UI draws no text in its default font\n",
                 file);
    return true;
  }
  Bytes face = read_bytes(file);
  Bytes compiled;
  if (!cache.empty() && !face.empty()) {
    const Bytes kept = read_bytes(cache);
    Bytes hash;
    put_u64(hash, vexa::hash64((const char*)face.data(), face.size()));
    // The size test comes first, so that the comparisons stay inside the buffer: 16 bytes of
    // header, 8 of the font's own magic and at least one more. A cache that does not match is
    // passed over and the font compiled instead. The hash covers the font file alone, not the
    // options in compile_ui_font, so the cache has to be written again when those change.
    if (kept.size() > 24 && std::memcmp(kept.data(), kUIFontCacheMagic, 8) == 0 &&
        std::memcmp(kept.data() + 8, hash.data(), 8) == 0 && std::memcmp(kept.data() + 16, "VEXAF0NT", 8) == 0)
      compiled.assign(kept.begin() + 16, kept.end());
  }
  if (compiled.empty() && !face.empty()) compiled = compile_ui_font(file);
  if (compiled.empty()) {
    if (error) *error = std::string("the world UI's default font `") + file + "` cannot be read or did not compile";
    return false;
  }
  // The font file and its compiled form go into two types under the same name. Each type_of result
  // is used at once, since the second call may move the types in memory.
  type_of(parcel, "vexa: type/font.face.asset", false).artifacts.push_back({kBaseUIFontName, std::move(face)});
  type_of(parcel, "vexa: type/font.asset", false).artifacts.push_back({kBaseUIFontName, std::move(compiled)});
  return true;
}

}  // namespace vexa::pack
