// Release (`VEXAPRCR`) and development (`VEXAPRCD`) parcels, the loader
// registry and the two built-in loaders.
//
// Both readers walk the whole parcel once to check it before anything is
// recorded or any loader runs, so a corrupt parcel changes nothing.

#include <cstdlib>
#include <cstring>
#include <new>

#include "assets/vexa.assets.internal.h"
#include "io/vexa.io.h"
#include "vexa.blocks.h"
#include "vexa.log.h"
#include "vexa.names.h"

namespace vexa::assets {

namespace {

vx::Allocator& alloc() { return vx::memory::default_allocator(); }

// The outer modulo turns a full 4 into 0 for lengths that are already aligned: 5 gives (4 - 1) % 4
// = 3, while 8 gives (4 - 0) % 4 = 0.
constexpr uint64_t pad4(uint64_t n) { return (4 - n % 4) % 4; }

// Compiled blocks are read by the block store, which checks the record
// against the given length.
uint32_t store_block_reader(const uint8_t* bytes, uint64_t length) { return vexa::blocks::parse(bytes, length); }

// Replaced through set_block_reader, which puts the default back when given null, so read_block
// can call through the pointer without testing it.
BlockReader g_block_reader = store_block_reader;

// A text of a release or development parcel: u64 length, plain bytes, pad to 4.
// Checks only (out null) or copies into `allocator`.
bool parcel_text(ByteReader& reader, vx::Allocator* allocator, char** out, uint64_t* out_length = nullptr) {
  // The start is kept so that a failed check puts the reader back before the length field, even
  // when the length itself was already read.
  const uint64_t start = reader.offset;
  uint64_t length = 0;
  // The upper bound is tested before the padded sum is formed. It keeps the sum from wrapping and
  // guarantees that the length fits the u32 cast further down.
  if (!reader.read(length) || length > 0xFFFFFFF0ull || !reader.has(length + pad4(length))) {
    reader.offset = start;
    return false;
  }
  if (out_length) *out_length = length;
  // Without an allocator the text is stepped over and `out` is not touched, which is why the
  // checking walks can pass null for it.
  if (!allocator) return reader.skip(length + pad4(length));
  *out = reader.string(*allocator, (u32)length, 4);
  return *out != nullptr;
}

// A data run: u64 length S, S bytes, then pad to 4 when `padded`.
bool parcel_data(ByteReader& reader, bool padded, uint64_t* out_length, const uint8_t** out_data) {
  const uint64_t start = reader.offset;
  uint64_t length = 0;
  // The bare length is tested first, so the padded sum is formed only for a length that already
  // fits in the buffer.
  if (!reader.read(length) || !reader.has(length) || (padded && !reader.has(length + pad4(length)))) {
    reader.offset = start;
    return false;
  }
  // Taken before the skip, so it points at the first byte of the run inside the reader's own
  // buffer. Nothing is copied, and the pointer is good only as long as that buffer is.
  if (out_data) *out_data = reader.cursor();
  if (out_length) *out_length = length;
  reader.skip(length + (padded ? pad4(length) : 0));
  return true;
}

// Appends the handle ID of each instance in the block's own order; entries already in `ids` stay.
void asset_ids_of_block(uint32_t block, vx::Array<ID32>& ids) {
  const int count = vexa::blocks::instance_count(block);
  for (int i = 0; i < count; ++i)
    vx::array::push_back(ids, vexa::blocks::get_handle(block, vexa::blocks::get_instance_at(block, i)));
}

// Runs the caller's callback, then every loader of the type or of every type.
void run_loaders(const LoaderCallback& callback, ID32 type, vx::Array<ID32>& asset_ids,
                 vx::Array<ID32>& artifact_ids) {
  if (callback) callback(type, asset_ids, artifact_ids);
  auto* loaders = state().loaders;
  // Indexed walk: a loader may register another one while it runs.
  for (u32 d = 1; d < loaders->size(); ++d) {
    Loader* l = loaders->_items[d];
    // Empty pool slots and loaders without a callable are passed over. A loader registered for all
    // types gets the same two lists as one registered for this type.
    if (l && l->callback && (l->type == type || l->type == kLoaderAllTypes)) {
      // The copy also outlives the Loader object, which unregister_loader destroys at once when a
      // callback unregisters itself.
      LoaderCallback fn = l->callback;  // the pool may grow during the call
      fn(type, asset_ids, artifact_ids);
    }
  }
}

// Walks a release parcel from just after its magic; false at the first field
// that leaves the buffer.
bool check_release(ByteReader r) {
  // The reader is passed by value, so this walk moves a copy. Its field order and padding must
  // stay in step with load_release_parcel, which reads the same fields again without testing the
  // results.
  uint64_t cache = 0, types = 0, finals = 0;
  if (!r.read(cache) || !r.has(cache)) return false;
  if (cache > 0 && !db_cache_valid(r.cursor(), cache)) {
    vexa::log::error("vexa / assets / release / the parcel's database cache is corrupt\n");
    return false;
  }
  if (!r.skip(cache) || !r.skip(pad4(cache))) return false;
  if (!r.read(types)) return false;
  for (uint64_t t = 0; t < types; ++t) {
    int64_t block = 0;
    uint64_t artifacts = 0;
    if (!parcel_text(r, nullptr, nullptr)) return false;
    if (!r.read(block)) return false;
    // The block length is signed, and zero or a negative value means that no block bytes follow.
    // The loader uses the same `> 0` test, so both walks land on the same next field.
    if (block > 0 && (!r.skip((uint64_t)block) || !r.skip(pad4((uint64_t)block)))) return false;
    if (!r.read(artifacts)) return false;
    for (uint64_t a = 0; a < artifacts; ++a)
      if (!parcel_text(r, nullptr, nullptr) || !parcel_data(r, true, nullptr, nullptr)) return false;
  }
  if (!r.read(finals)) return false;
  // Data runs in this last section have no padding, unlike the artifacts above. A 5-byte run takes
  // 8 + 5 = 13 bytes here, but 8 + 5 + 3 = 16 bytes as an artifact.
  for (uint64_t f = 0; f < finals; ++f)
    if (!parcel_text(r, nullptr, nullptr) || !parcel_data(r, false, nullptr, nullptr)) return false;
  return true;
}

// Expects a reader already past the magic. It proves the layout only: the block and artifact files
// that the parcel names are not opened here, so a missing block file shows up later, during
// loading.
bool check_dev(ByteReader r) {
  uint64_t types = 0, scripts = 0;
  if (!r.read(types)) return false;
  for (uint64_t t = 0; t < types; ++t) {
    uint32_t path = 0;
    uint64_t artifacts = 0;
    if (!parcel_text(r, nullptr, nullptr) || !r.read(path)) return false;
    // The sum is made in 64 bits, so a path length close to the 32-bit limit cannot wrap round to
    // a small skip.
    if (path != 0 && !r.skip((uint64_t)path + pad4(path))) return false;
    if (!r.read(artifacts)) return false;
    for (uint64_t a = 0; a < artifacts; ++a)
      if (!parcel_text(r, nullptr, nullptr) || !parcel_text(r, nullptr, nullptr)) return false;
  }
  if (!r.read(scripts)) return false;
  for (uint64_t s = 0; s < scripts; ++s)
    if (!parcel_text(r, nullptr, nullptr) || !parcel_text(r, nullptr, nullptr)) return false;
  return true;
}

// Guards the calls that change the store or load into it. The plain getters test `live` themselves
// and return 0 or null without logging.
bool live_or_log(const char* what) {
  if (state().live) return true;
  vexa::log::error("vexa / assets / `{}` called while the asset store is not live\n", what);
  return false;
}

}  // namespace

// Returns 0 without logging for null, for fewer than 8 bytes and for a wrong tag, so callers
// report the failure in their own words. The tag stays part of the bytes handed to the installed
// reader.
uint32_t read_block(const uint8_t* bytes, uint64_t length) {
  if (!bytes || length < 8 || std::memcmp(bytes, "VAVORIRO", 8) != 0) return 0;
  return g_block_reader(bytes, length);
}

void set_block_reader(BlockReader reader) { g_block_reader = reader ? reader : store_block_reader; }

// Type and id are hashed as an ordered pair, type first, so one id can be used under several
// types. The handle, artifact and path tables all use this key, and changing the order in one
// place would break lookups in the others.
uint64_t parcel_key(ID32 type, ID32 id) {
  uint8_t bytes[8];
  std::memcpy(bytes, &type, 4);
  std::memcpy(bytes + 4, &id, 4);
  return vexa::id64(bytes, 8);
}

uint32_t register_loader(ID32 type, LoaderCallback callback) {
  if (!live_or_log("register_loader")) return 0;
  // Asked before allocating, so a full pool leaves no Loader to clean up.
  if (!state().loaders->can_add()) {
    vexa::log::error("vexa / assets / no loader can be added: the loader pool is full\n");
    return 0;
  }
  // The pool stores a pointer, and the object belongs to this file: it is built in place here and
  // must be ended by unregister_loader, which calls the destructor and returns the memory to the
  // same allocator.
  void* p = alloc().allocate(sizeof(Loader), alignof(Loader), __FILE__, "register_loader", __LINE__);
  Loader* loader = new (p) Loader();
  loader->type = type;
  loader->callback = std::move(callback);
  loader->handle = state().loaders->add(loader);
  return loader->handle;
}

void unregister_loader(uint32_t handle) {
  if (!state().live || !state().loaders->valid(handle)) return;
  Loader* loader = state().loaders->get(handle);
  // Removed from the pool before it is destroyed, so a later walk in run_loaders cannot reach a
  // dead object.
  state().loaders->remove(handle);
  loader->~Loader();
  alloc().deallocate(loader);
}

namespace {

// The flags live in the shared state, so reading several parcels does not run a built-in loader
// twice per type. Development parcels pass false and thus add only the asset meta loader.
void register_builtin_loaders(bool block_defs) {
  State& s = state();
  if (block_defs && !s.block_def_loader_registered) {
    register_loader(kTypeBlockDef, block_def_loader);
    s.block_def_loader_registered = true;
  }
  if (!s.asset_meta_loader_registered) {
    register_loader(kTypeAssetMeta, asset_meta_loader);
    s.asset_meta_loader_registered = true;
  }
}

}  // namespace

bool load_release_parcel(ByteReader& reader, const LoaderCallback& callback) {
  if (!live_or_log("load_release_parcel")) return false;
  char magic[8] = {};
  // Peeking leaves the reader at the magic, so a caller whose data is refused still has its reader
  // at the start.
  if (!reader.peek(magic) || std::strncmp(magic, "VEXAPRCR", 8) != 0) {
    report(__FILE__, __LINE__, "strncmp(&code[0], \"VEXAPRCR\", 8) == 0",
           "The data does not contain a valid vexa release parcel (header mismatch, expected `VEXAPRCR`)");
    return false;
  }
  {
    // The check runs on a copy. Once it has passed, the reads below can ignore their results,
    // because each field is known to lie within the buffer.
    ByteReader probe = reader;
    probe.skip(8);
    if (!check_release(probe)) {
      vexa::log::error("vexa / assets / release / the release parcel is truncated or corrupt; nothing was loaded\n");
      return false;
    }
  }
  // The built-in loaders are registered once, the first time a parcel is read.
  register_builtin_loaders(true);
  reader.skip(8);

  uint64_t cache_length = 0;
  reader.read(cache_length);
  if (cache_length > 0) {
    // The cache gets its own reader, limited to its bytes. The outer reader then advances by the
    // declared length, so a failed parse is logged and the types after it still load.
    ByteReader cache(reader.cursor(), cache_length);
    if (!db_parse(cache)) vexa::log::error("vexa / assets / release / the parcel's database cache was not read\n");
  }
  reader.skip(cache_length + pad4(cache_length));

  uint64_t types = 0;
  reader.read(types);
  vexa::log::info("vexa / assets / dev / loading release parcel, {} types\n", types);
  State& s = state();
  for (uint64_t t = 0; t < types; ++t) {
    // Both lists start empty for each type. Callbacks receive them by reference, so a change made
    // by one is seen by those that run after it.
    vx::Array<ID32> asset_ids(alloc());
    vx::Array<ID32> artifact_ids(alloc());
    ID32 type = 0;
    {
      vx::TempAllocator<4096> temp(vx::memory::default_scratch_allocator());
      char* name = nullptr;
      uint64_t length = 0;
      parcel_text(reader, &temp, &name, &length);
      type = vexa::id32(name, (u32)length);
      vexa::log::info("vexa / assets / release /  - found type {}\n", name);
    }
    int64_t block_length = 0;
    reader.read(block_length);
    if (block_length > 0) {
      // An invalid block is not fatal here: the type simply contributes no asset ids, and its
      // artifacts are still recorded. The development loader stops instead.
      const uint32_t block = read_block(reader.cursor(), (uint64_t)block_length);
      if (block) {
        vexa::log::info("vexa / assets / release /    - found block {}, contains {} assets\n", block,
                        vexa::blocks::instance_count(block));
        vx::hash::set(*s.blocks, (uint64_t)type, block);
        asset_ids_of_block(block, asset_ids);
      } else {
        vexa::log::info("vexa / assets / release /    - missing or invalid block for `{}`!\n",
                        vexa::names::get_or_unknown(type));
      }
      reader.skip((uint64_t)block_length + pad4((uint64_t)block_length));
    }
    uint64_t artifacts = 0;
    reader.read(artifacts);
    vexa::log::info("vexa / assets / release /    - found {} artifacts\n", artifacts);
    for (uint64_t a = 0; a < artifacts; ++a) {
      ID32 id = 0;
      {
        vx::TempAllocator<4096> temp(vx::memory::default_scratch_allocator());
        char* name = nullptr;
        uint64_t length = 0;
        parcel_text(reader, &temp, &name, &length);
        id = vexa::id32(name, (u32)length);
      }
      Artifact artifact;
      // The artifact points into the parcel's buffer, so the caller must keep that buffer in place
      // for as long as view_data or get_data may be asked for it.
      parcel_data(reader, true, &artifact.length, &artifact.data);
      vx::hash::set(*s.artifacts, parcel_key(type, id), artifact);
      vx::array::push_back(artifact_ids, id);
    }
    // Runs once the type's block and artifacts are all recorded, so a loader can look them up,
    // along with those of earlier types. Types later in the parcel are not there yet.
    run_loaders(callback, type, asset_ids, artifact_ids);
  }
  uint64_t finals = 0;
  reader.read(finals);
  // These entries are stepped over without being recorded, which leaves the reader just past the
  // end of the parcel.
  for (uint64_t f = 0; f < finals; ++f) {
    parcel_text(reader, nullptr, nullptr);
    parcel_data(reader, false, nullptr, nullptr);
  }
  return true;
}

bool dev_load_parcel(const char* path, const LoaderCallback& callback) {
  if (!live_or_log("dev_load_parcel")) return false;
  size_t size = 0;
  // A null path takes the same route as a file that could not be read.
  char* bytes = path ? vexa::io::read_file(path, &size) : nullptr;
  if (!bytes) {
    report(__FILE__, __LINE__, "parcel_bytes", "the development parcel could not be read");
    return false;
  }
  if (size < 8 || std::strncmp(bytes, "VEXAPRCD", 8) != 0) {
    report(__FILE__, __LINE__, "strncmp(&parcel_bytes[0], \"VEXAPRCD\", 8) == 0",
           "The data does not contain a valid vexa dev parcel (header mismatch, expected `VEXAPRCD`)");
    std::free(bytes);
    return false;
  }
  ByteReader reader(bytes, size);
  // check_dev receives a copy, so this reader is still at offset 8, just after the magic, when the
  // loading walk begins.
  reader.offset = 8;
  if (!check_dev(reader)) {
    vexa::log::error("vexa / assets / dev / the dev parcel `{}` is truncated or corrupt; nothing was loaded\n", path);
    std::free(bytes);
    return false;
  }
  register_builtin_loaders(false);

  State& s = state();
  // Turns false only for a bad block file. That ends the type loop and skips the scripts, but
  // still reaches the release of `bytes` at the end.
  bool ok = true;
  uint64_t types = 0;
  reader.read(types);
  vexa::log::info("vexa / assets / dev / loading dev parcel, {} types\n", types);
  for (uint64_t t = 0; t < types && ok; ++t) {
    vx::Array<ID32> asset_ids(alloc());
    vx::Array<ID32> artifact_ids(alloc());
    vx::TempAllocator<4096> temp(vx::memory::default_scratch_allocator());
    char* name = nullptr;
    uint64_t name_length = 0;
    parcel_text(reader, &temp, &name, &name_length);
    const ID32 type = vexa::id32(name, (u32)name_length);
    vexa::log::info("vexa / assets / dev /  - found type {}\n", name);
    uint32_t path_length = 0;
    reader.read(path_length);
    // Zero means the type has no block file. The length of this path is a u32, not the u64 that
    // parcel_text expects, so it is read by hand.
    if (path_length != 0) {
      char* block_path = reader.string(temp, path_length, 4);
      vexa::io::LoadedFile block_file;
      // The handle is used after the file is unloaded, so an installed block reader must not keep
      // pointers into the bytes it was given.
      const uint32_t block = vexa::io::load_file(block_path, block_file)
                                 ? read_block((const uint8_t*)block_file.data, block_file.size)
                                 : 0;
      vexa::io::unload_file(block_file);
      if (!block) {
        vexa::log::info("vexa / assets / dev /    - missing or invalid block at `{}`!\n", block_path);
        report(__FILE__, __LINE__, "block", "the development parcel names a missing or invalid block file");
        // Types handled before this one stay recorded and their loaders have already run; only the
        // rest of the parcel is dropped.
        ok = false;
        break;
      }
      vexa::log::info("vexa / assets / dev /    - found block {} at {}, contains {} assets\n", block, block_path,
                      vexa::blocks::instance_count(block));
      vx::hash::set(*s.blocks, (uint64_t)type, block);
      asset_ids_of_block(block, asset_ids);
    }
    uint64_t artifacts = 0;
    reader.read(artifacts);
    vexa::log::info("vexa / assets / dev /    - found {} artifacts\n", artifacts);
    // The reservation stops at 0xFFFFF entries, so a huge count does not claim memory up front.
    // Larger lists still load, growing as ids are pushed.
    vx::array::reserve(artifact_ids, (u32)(artifacts < 0xFFFFFu ? artifacts : 0xFFFFFu));
    for (uint64_t a = 0; a < artifacts; ++a) {
      vx::TempAllocator<1024> texts(vx::memory::default_scratch_allocator());
      char* artifact = nullptr;
      char* file = nullptr;
      uint64_t artifact_length = 0, file_length = 0;
      parcel_text(reader, &texts, &artifact, &artifact_length);
      parcel_text(reader, &texts, &file, &file_length);
      vexa::log::info("vexa / assets / dev /      - found artifact {} at {}\n", artifact, file);
      const ID32 id = vexa::id32(artifact, (u32)artifact_length);
      const ID32 path_id = vexa::id32(file, (u32)file_length);
      // Only the id of the path is kept. get_data opens the file at each request, so it returns
      // what is on disk at that moment, whereas view_data does not consult this table and finds
      // nothing.
      vx::hash::set(*s.paths, parcel_key(type, id), path_id);
      vx::array::push_back(artifact_ids, id);
    }
    run_loaders(callback, type, asset_ids, artifact_ids);
  }
  if (ok) {
    uint64_t scripts = 0;
    reader.read(scripts);
    vexa::log::info("vexa / assets / dev /    - found {} artifacts\n", scripts);
    // Scripts belong to no type section and run no loaders; they are found later through get_data
    // with kTypeScript.
    for (uint64_t i = 0; i < scripts; ++i) {
      vx::TempAllocator<1024> texts(vx::memory::default_scratch_allocator());
      char* script = nullptr;
      char* file = nullptr;
      uint64_t script_length = 0, file_length = 0;
      parcel_text(reader, &texts, &script, &script_length);
      parcel_text(reader, &texts, &file, &file_length);
      vexa::log::info("vexa / assets / dev /      - found script artifact {} at {}\n", script, file);
      vx::hash::set(*s.paths, parcel_key(kTypeScript, vexa::id32(script, (u32)script_length)),
                    vexa::id32(file, (u32)file_length));
    }
  }
  // Can be released already, because a development parcel leaves only ids and block handles
  // behind, no pointers into this buffer.
  std::free(bytes);
  return ok;
}

uint32_t get_block(ID32 type) {
  if (!state().live) return 0;
  return vx::hash::get(*state().blocks, (uint64_t)type, 0u);
}

void set_handle(ID32 type, ID32 id, uint32_t handle) {
  if (!live_or_log("set_handle")) return;
  vx::hash::set(*state().handles, parcel_key(type, id), handle);
}

uint32_t get_handle(ID32 type, ID32 id) {
  if (!state().live) return 0;
  return vx::hash::get(*state().handles, parcel_key(type, id), 0u);
}

// Lends the parcel's own bytes: the caller must not free them or expect a closing zero. On null,
// `out_length` is left as it was.
const uint8_t* view_data(ID32 type, ID32 id, uint64_t* out_length) {
  if (!state().live) return nullptr;
  const Artifact artifact = vx::hash::get(*state().artifacts, parcel_key(type, id), Artifact{});
  if (!artifact.data) return nullptr;
  if (out_length) *out_length = artifact.length;
  return artifact.data;
}

// Bytes held in memory win over a recorded path. The result belongs to the caller, who releases it
// with std::free, and `out_length` is written only on success.
char* get_data(ID32 type, ID32 id, uint64_t* out_length) {
  if (!state().live) return nullptr;
  const uint64_t key = parcel_key(type, id);
  const Artifact artifact = vx::hash::get(*state().artifacts, key, Artifact{});
  if (artifact.data) {
    // Keeps `length + 1` from wrapping and refuses lengths that size_t cannot hold on a 32-bit
    // build.
    if (artifact.length >= SIZE_MAX) return nullptr;
    char* copy = static_cast<char*>(std::malloc(artifact.length + 1));
    if (!copy) {
      vexa::log::error("vexa / assets / get_data: out of memory for {} bytes\n", artifact.length);
      return nullptr;
    }
    // An empty artifact still yields one allocated byte holding 0, so it can be told from a
    // failure. With a length of 5, six bytes are allocated and copy[5] is the closing zero.
    if (artifact.length) std::memcpy(copy, artifact.data, artifact.length);
    copy[artifact.length] = 0;
    if (out_length) *out_length = artifact.length;
    return copy;
  }
  const uint32_t path_id = vx::hash::get(*state().paths, key, 0u);
  if (path_id != 0) {
    const char* path = vexa::names::get(path_id);
    if (!path) {
      vexa::log::warn("vexa / assets / get_data found a path ID but couldn't find the associated string ID...\n");
      return nullptr;
    }
    size_t length = 0;
    char* data = vexa::io::read_file(path, &length);
    if (data && out_length) *out_length = length;
    return data;
  }
  return nullptr;
}

uint32_t asset_meta_block() { return state().asset_meta_block; }

void block_def_loader(ID32 type, vx::Array<ID32>& asset_ids, vx::Array<ID32>& artifact_ids) {
  (void)asset_ids;
  vexa::log::info("vexa / assets / dev / loading block_def.asset\n");
  // A definition that cannot be fetched is reported and skipped, so the remaining ones still load.
  for (ID32 artifact : artifact_ids) {
    const char* name = vexa::names::get_or_unknown(artifact);
    vexa::log::info("vexa / assets / release /    - loading block def `{}`\n", name);
    uint64_t length = 0;
    char* data = get_data(type, artifact, &length);
    if (!data) {
      vexa::log::error("uh oh, failed to load block definition for `{}`?\n", name);
      report(__FILE__, __LINE__, "false", "missing block definition data");
      continue;
    }
    // define_block takes an int, so a length above its maximum is refused before the cast. Both
    // branches go on to free the data.
    if (length > 0x7FFFFFFFull) {
      vexa::log::error("vexa / assets / release / block definition `{}` is too large\n", name);
    } else {
      vexa::blocks::define_block(artifact, data, (int)length);
    }
    std::free(data);
  }
}

void asset_meta_loader(ID32 type, vx::Array<ID32>& asset_ids, vx::Array<ID32>& artifact_ids) {
  (void)asset_ids;
  State& s = state();
  vexa::log::info("vexa / assets / meta / loading asset.meta.asset\n");
  for (ID32 artifact : artifact_ids) {
    const char* name = vexa::names::get_or_unknown(artifact);
    vexa::log::info("vexa / assets / meta /    - loading asset meta `{}`\n", name);
    uint64_t length = 0;
    char* data = get_data(type, artifact, &length);
    if (!data) {
      vexa::log::error("uh oh, failed to load asset meta for `{}`?\n", name);
      report(__FILE__, __LINE__, "false", "missing asset meta data");
      continue;
    }
    if (length < 8 || std::strncmp(data, "VAVORIRO", 8) != 0) {
      report(__FILE__, __LINE__, "strncmp(&block_bytes[0], \"VAVORIRO\", 8) == 0",
             "The data does not contain a valid vexa block for asset metadata (header mismatch, expected `VAVORIRO`)");
      std::free(data);
      continue;
    }
    const uint32_t block = read_block(reinterpret_cast<const uint8_t*>(data), length);
    std::free(data);
    if (!block) {
      vexa::log::error("vexa / assets / meta /    - asset meta `{}` holds no valid block\n", name);
      continue;
    }
    vexa::log::info("vexa / assets / meta /    - loading `{}` asset meta items\n", vexa::blocks::instance_count(block));
    // Each valid block takes the place of the one before, so after several artifacts the last
    // valid one is what asset_meta_block returns.
    s.asset_meta_block = block;
    vexa::log::info("vexa / assets / meta /    - now at `{}` asset meta items total\n",
                    vexa::blocks::instance_count(s.asset_meta_block));
  }
  // Published under the type as its own id. This happens even when no artifact was valid, and the
  // handle is then the block the state already held.
  set_handle(type, type, s.asset_meta_block);
}

}  // namespace vexa::assets
