// Asset meta files: the `.meta.vx` beside every asset and folder of a project
// root, which gives the asset its stable UUID and its tags.

#include <cstdlib>
#include <cstring>
#include <string>

#include "assets/vexa.assets.project.h"
#include "io/vexa.io.h"
#include "vexa.log.h"
#include "vexa.names.h"
#include "vexa.unique.h"
#include "vx.h"

namespace vexa::assets {

namespace {

// A UUID with either half zero counts as unusable; the asset list loader applies the same test.
bool uuid_valid(const unique::UUID& u) { return u.first != 0 && u.second != 0; }

DBMeta zero_meta() { return DBMeta{}; }

}  // namespace

// `art/hero.png` becomes `art/hero.png.meta.vx`, while the folder `art` gets `art/folder.meta.vx`
// inside it. Earlier contents of `out` are dropped, and a null path counts as empty.
void meta_path(const char* path, bool is_folder, vx::Array<char>& out) {
  vx::array::clear(out);
  const char* p = path ? path : "";
  vx::array::append(out, p, (uint32_t)std::strlen(p));
  const char* suffix = is_folder ? "/folder.meta.vx" : ".meta.vx";
  vx::array::append(out, suffix, (uint32_t)std::strlen(suffix) + 1);
  out.size -= 1;  // the terminator stays just past the text
}

// The state is what read_or_create_meta uses to decide whether the file may be replaced: `missing`
// covers an absent or empty file, `unreadable` a failed read, `broken` a parse error, and
// `invalid` a wrong root or UUID. In each of these a default meta is returned. `state` may be
// null.
DBMeta read_meta(const char* path, MetaState* state) {
  MetaState local = MetaState::missing;
  MetaState& st = state ? *state : local;
  st = MetaState::missing;
  if (!vexa::io::exists(path)) return zero_meta();
  size_t length = 0;
  char* text = vexa::io::read_file(path, &length);
  if (!text) {
    st = MetaState::unreadable;
    vexa::log::error("vexa / assets / meta / could not read the meta file `{}`, it is left as it is\n", path);
    return zero_meta();
  }
  // The state stays `missing` here, so an empty file is later filled without a backup.
  if (length == 0 || text[0] == 0) {
    std::free(text);
    return zero_meta();
  }
  DBMeta meta;
  {
    VXDocument doc(vexa::hash32(path), text, length);
    if (!doc.ok()) {
      st = MetaState::broken;
      vexa::log::error("vexa / assets / meta / skipped meta file cos it contained errors, using a random uuid `{}`\n",
                       path);
      std::free(text);
      return zero_meta();
    }
    // Set ahead of the checks so that each early return below reports it. Only a valid UUID raises
    // it to `ok`, and faulty tags after that point no longer cost the asset its identity.
    st = MetaState::invalid;
    if (!doc.root.is_node()) {
      vexa::log::error(
          "vexa / assets / meta / skipped meta file, expected a node at the root, this is an invalid state, using a random uuid `{}`\n",
          path);
      std::free(text);
      return zero_meta();
    }
    const VXNode& uuid = doc.root.get("uuid");
    if (!uuid.is_string()) {
      vexa::log::error(
          "vexa / assets / meta / skipped meta file, expected a valid uuid string at the root, using a random uuid `{}`\n",
          path);
      std::free(text);
      return zero_meta();
    }
    meta.uuid = unique::uuid_from_string(std::string_view(uuid.get_string(), uuid.length));
    if (!uuid_valid(meta.uuid)) {
      vexa::log::error("vexa / assets / meta / skipped meta file, expected a valid uuid string, using a random uuid `{}`\n",
                       path);
      std::free(text);
      return zero_meta();
    }
    st = MetaState::ok;
    const VXNode& tags = doc.root.get("tags");
    if (tags.is_list()) {
      for (uint32_t i = 0; i < tags.size(); ++i) {
        const VXNode& tag = tags.child(i);
        if (!tag.is_string()) {
          vexa::log::warn("vexa / assets / meta / skipping non string tag found in a meta file `{}`\n", path);
          continue;
        }
        // Keeps tag_count within the limit by dropping further tags with a warning. Entries that
        // are not strings are passed over earlier and take no slot.
        if (meta.tag_count >= kMaxAssetTags) {
          vexa::log::warn("vexa / assets / meta / skipped tag `{}` in a meta file, too many tags (current max = `{}`) `{}`\n",
                          tag.get_string(), kMaxAssetTags, path);
          continue;
        }
        meta.tags[meta.tag_count++] = vexa::id32(tag.get_string(), tag.length);
      }
    } else if (!tags.is_empty()) {
      vexa::log::error("vexa / assets / meta / invalid tags found in a meta file, tags = [] is meant to be a list? `{}`\n",
                       path);
    }
  }
  std::free(text);
  return meta;
}

// Writes the UUID alone: the tags line is an empty list whatever `meta.tags` holds, so calling
// this over a file with tags drops them.
bool write_meta(const char* path, const DBMeta& meta) {
  std::string text = "tags = []\nuuid = \"";
  text += unique::uuid_to_string(meta.uuid).c_str();
  text += "\"\n";
  if (!vexa::io::write_file(path, text.data(), text.size())) {
    vexa::log::error("vexa / assets / meta / failed to write meta for `{}`, uh...\n", path);
    return false;
  }
  return true;
}

// Gives the asset its stored UUID, or a new one. The reported state describes the file as it was
// found, so `missing` can come back together with a freshly made and saved UUID.
DBMeta read_or_create_meta(bool is_folder, const char* path, MetaState* state) {
  vx::Array<char> file(vx::memory::default_allocator());
  meta_path(path, is_folder, file);
  MetaState st = MetaState::missing;
  DBMeta meta = read_meta(file.data, &st);
  if (state) *state = st;
  if (st == MetaState::ok) return meta;
  meta = zero_meta();
  meta.uuid = unique::make_uuid();
  // The new UUID then lives only in the returned value; the next call makes another one for as
  // long as the file cannot be read.
  if (st == MetaState::unreadable) return meta;  // never overwrite what could not be read
  if (st == MetaState::broken || st == MetaState::invalid) {
    // The damaged file may still hold the asset's identity and tags that a
    // person can restore by hand: keep its bytes before replacing it.
    std::string backup = std::string(file.data) + ".bak";
    size_t length = 0;
    char* bytes = vexa::io::read_file(file.data, &length);
    // Both the read and the write must succeed, because the damaged file is overwritten below on
    // the strength of this copy.
    const bool kept = bytes && vexa::io::write_file(backup.c_str(), bytes, length);
    std::free(bytes);
    if (!kept) {
      vexa::log::error("vexa / assets / meta / could not keep a copy of the damaged meta file at `{}`, it is left as it is\n",
                       backup.c_str());
      return meta;
    }
    vexa::log::error("vexa / assets / meta / the damaged meta file was kept as `{}` and is replaced\n", backup.c_str());
  }
  write_meta(file.data, meta);
  return meta;
}

}  // namespace vexa::assets
