// Fuzz target: applying and unapplying a settings item whose entries are
// arbitrary bytes (the magic is put in front, so the walk itself is what gets
// exercised). Neither walk may crash or read past the item, and unapplying
// what was applied must leave no key of the item behind.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vexa.log.h"
#include "vexa.names.h"
#include "vexa.settings.h"
#include "vexa.settings.sources.h"
#include "vx/memory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = false;
  if (!ready) {
    if (!vx::memory::initialized()) vx::memory::init(16u * 1024u * 1024u);
    vexa::runtime::set_log_level("off");
    ready = true;
  }
  vexa::names::init();
  vexa::settings::init();
  std::vector<uint8_t> item(8 + size);
  std::memcpy(item.data(), "VOVIDUDE", 8);
  if (size) std::memcpy(item.data() + 8, data, size);
  const bool whole = vexa::settings::apply_bytes(1, item.data(), item.size());
  const bool walked = vexa::settings::unapply_bytes(1, item.data(), item.size());
  if (whole != walked) std::abort();
  if (whole && vexa::settings::count() != 0) std::abort();
  vexa::settings::destroy();
  vexa::names::destroy();
  return 0;
}
