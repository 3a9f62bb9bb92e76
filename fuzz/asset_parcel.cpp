// Fuzz target: the asset parcel readers. The first byte picks the reader; the
// rest, behind the reader's magic, is the input: an asset parcel, a start-up
// parcel (its header and tables), a database cache, or a release parcel. No reader
// may crash or read past the buffer, and a refused input must leave the store,
// the databases and the loaders untouched.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "assets/vexa.assets.db.h"
#include "assets/vexa.assets.h"
#include "io/vexa.random.h"
#include "vexa.block.h"
#include "vexa.blocks.h"
#include "vexa.log.h"
#include "vexa.names.h"
#include "vexa.runtime.tick.h"
#include "vx/memory.h"

namespace {

int g_loader_calls = 0;

void fuzz_one(uint8_t which, const uint8_t* data, size_t size) {
  namespace va = vexa::assets;
  static const char* const kMagic[] = {"VEXA", "VEXA", "ASDB", "VEXAPRCR"};
  const char* magic = kMagic[which % 4];
  std::vector<uint8_t> buffer(std::strlen(magic) + size);
  std::memcpy(buffer.data(), magic, std::strlen(magic));
  if (size) std::memcpy(buffer.data() + std::strlen(magic), data, size);

  switch (which % 4) {
    case 0:
      va::load_parcel(buffer.data(), buffer.size());
      break;
    case 1: {
      // A whole start-up parcel: the header follows the release parcel.
      uint64_t release_length = 0;
      if (buffer.size() < 12) break;
      std::memcpy(&release_length, buffer.data() + 4, 8);
      if (release_length > buffer.size() - 12) break;
      vexa::ByteReader reader(buffer.data(), buffer.size());
      reader.offset = 12 + release_length;
      va::ParcelStringPair header;
      vx::Array<va::ParcelItem> items(vx::memory::default_allocator());
      if (va::parcel_read_string_pair(header, vx::memory::default_allocator(), reader, items)) {
        va::load_parcel_items(items, header, buffer.data(), buffer.size());
      } else if (items.size != 0 || header.entry_script != nullptr) {
        std::abort();
      }
      vx::memory::default_allocator().deallocate(header.entry_script);
      vx::memory::default_allocator().deallocate(header.renderer_script);
      break;
    }
    case 2: {
      vexa::ByteReader reader(buffer.data(), buffer.size());
      const uint32_t db = va::db_parse(reader);
      if (db == 0 && va::db_default() != 0) std::abort();
      if (db != 0) {
        vx::Array<uint8_t> again(vx::memory::default_allocator());
        va::db_compile(db, again);
      }
      break;
    }
    default: {
      vexa::ByteReader reader(buffer.data(), buffer.size());
      const bool ok = va::load_release_parcel(reader);
      if (!ok && (g_loader_calls != 0 || va::db_default() != 0)) std::abort();
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = false;
  if (!ready) {
    if (!vx::memory::initialized()) vx::memory::init(16u * 1024u * 1024u);
    vexa::runtime::set_log_level("off");
    ready = true;
  }
  if (size == 0) return 0;
  // Release parcels carry compiled blocks, which the block store reads.
  vexa::names::init();
  vexa::random::init();
  vexa::runtime::init_ticks();
  vexa::block::init();
  vexa::blocks::init();
  vexa::assets::init();
  g_loader_calls = 0;
  vexa::assets::register_loader(vexa::assets::kLoaderAllTypes,
                                [](vexa::ID32, vx::Array<vexa::ID32>&, vx::Array<vexa::ID32>&) { ++g_loader_calls; });
  fuzz_one(data[0], data + 1, size - 1);
  vexa::assets::unload_all();
  vexa::blocks::shutdown();
  vexa::block::shutdown();
  vexa::runtime::destroy_ticks();
  vexa::random::destroy();
  vexa::names::destroy();
  return 0;
}
