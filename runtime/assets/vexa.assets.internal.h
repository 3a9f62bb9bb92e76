#pragma once
// Module state of the asset runtime, shared by its source files.

#include "assets/vexa.assets.db.h"
#include "assets/vexa.assets.h"
#include "parray.h"
#include "vx/hash.h"

namespace vexa::assets {

// An artifact of a release parcel: its bytes inside the parcel's buffer.
struct Artifact {
  uint64_t length = 0;
  const uint8_t* data = nullptr;
};

struct Loader {
  uint32_t handle = 0;
  ID32 type = 0;
  LoaderCallback callback;
};

// The sixteen tables, in the order they are created and destroyed.
enum Table : int {
  kTableBytes, kTableScript, kTableSettings, kTablePhysics, kTablePrototype, kTableScene, kTableInput,
  kTableAnim, kTableMesh, kTableTiles, kTableUi, kTableModifier,  // byte tables
  kTableImage, kTableMaterial, kTableShaders, kTableAtlas,         // renderer tables
  kTableCount,
};
inline constexpr int kByteTableCount = kTableModifier + 1;

// A byte table maps an id to an AssetBytes copy; a renderer table to a handle.
using AssetTable = vx::Hash<AssetBytes>;
using HandleTable = vx::Hash<uint32_t>;

struct State {
  bool live = false;
  AssetTable* byte_tables[kByteTableCount] = {};
  HandleTable* handle_tables[kTableCount - kByteTableCount] = {};
  parray<DBData*>* databases = nullptr;
  uint32_t default_db = 0;
  vx::Hash<uint32_t>* blocks = nullptr;
  vx::Hash<uint32_t>* handles = nullptr;
  vx::Hash<uint32_t>* paths = nullptr;
  vx::Hash<Artifact>* artifacts = nullptr;
  parray<Loader*>* loaders = nullptr;
  // The built-in loaders are registered once per store life.
  bool block_def_loader_registered = false;
  bool asset_meta_loader_registered = false;
  uint32_t asset_meta_block = 0;
};

State& state();

inline AssetTable& byte_table(Table t) { return *state().byte_tables[t]; }
inline HandleTable& handle_table(Table t) { return *state().handle_tables[t - kByteTableCount]; }

// Reports a broken precondition the way assertions do (the debug-assert line
// on standard error) and logs it; the caller then refuses the call.
void report(const char* file, unsigned line, const char* expression, const char* message);
#define VEXA_ASSETS_REQUIRE(expr, msg, ...)                                \
  do {                                                                     \
    if (!(expr)) {                                                         \
      ::vexa::assets::report(__FILE__, __LINE__, #expr, msg);              \
      return __VA_ARGS__;                                                  \
    }                                                                      \
  } while (0)

// Stores a copy of `length` bytes under the id, releasing an earlier copy.
// `nul` appends a terminating zero (counted in the stored length); `unscramble`
// applies the parcel pad to the copy.
bool store_copy(Table t, uint64_t id, const uint8_t* bytes, uint64_t length, bool nul, bool unscramble,
                const char* tag);

// Whether the bytes hold a whole, well-formed database cache (nothing is made).
bool db_cache_valid(const uint8_t* bytes, uint64_t length);

// The compiled-block reader in use.
uint32_t read_block(const uint8_t* bytes, uint64_t length);

}  // namespace vexa::assets
