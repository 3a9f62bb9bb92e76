// Fuzz target: reading arbitrary bytes as a compiled block, into a new block
// and onto an existing one. Neither reader may crash or read past the input.
// Data that a reader accepts must compile again, and that compiled form must
// read back and compile to the very same bytes.
//
// The custom mutator mixes libFuzzer's own mutations with writes of extreme
// numbers (2^32 - 1, 2^31, 2^32 - 3, ...) over the small numbers of the data,
// which are mostly its lengths and counts: byte-level mutations seldom turn a
// text length of 5 into 0xFFFFFFFD, where 32-bit size arithmetic breaks.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "io/vexa.random.h"
#include "vexa.blocks.h"
#include "vexa.bytereader.h"
#include "vexa.log.h"
#include "vexa.names.h"
#include "vx/memory.h"

namespace compiled_block_fuzz {

// Types with fields of most kinds: scalars, texts, arrays, a nested local
// type, arrays of it, and references to a block of another type.
inline const char* const kSchema = R"(block = {
  types = [ { name = "pos" fields = [ { name = "x" type = "float32" } { name = "tag" type = "string" }
                                      { name = "more" type = "[int8]" count = 1 } ] } ]
  fields = [
    { name = "n" type = "int32" default = 3 }
    { name = "s" type = "string" }
    { name = "o" type = "option" }
    { name = "small" type = "int8" }
    { name = "v" type = "f64vec3" }
    { name = "list" type = "[int32]" count = 2 default = [1, 2] }
    { name = "names" type = "[string]" count = 1 }
    { name = "pos" type = ".pos" }
    { name = "parts" type = "[.pos]" count = 1 }
    { name = "other" type = "ref" }
    { name = "others" type = "[ref]" count = 1 }
  ] })";
inline const char* const kLeaf = R"(block = { fields = [ { name = "k" type = "uint64" } { name = "u" type = "uuid" } ] })";

inline void define_types() {
  vexa::blocks::define_block(vexa::id32("fz"), kSchema, (int)std::strlen(kSchema));
  vexa::blocks::define_block(vexa::id32("leaf"), kLeaf, (int)std::strlen(kLeaf));
}

inline std::vector<uint8_t> compiled(vexa::blocks::BlockStruct block) {
  u64 size = 0;
  u8* bytes = vexa::blocks::compile_to_bytes(block, &size);
  std::vector<uint8_t> out(bytes, bytes + size);
  if (bytes) vx::memory::default_allocator().deallocate(bytes);
  return out;
}

// Real compiled blocks of the fuzzed types (the blocks state must be up and
// the types defined).
inline std::vector<std::vector<uint8_t>> seeds() {
  using namespace vexa::blocks;
  std::vector<std::vector<uint8_t>> out;
  const BlockStruct empty = create(vexa::id32("fz"));
  out.push_back(compiled(empty));
  const BlockStruct b = create(vexa::id32("fz"));
  const BlockInstance i = add(b, 7);
  const BlockInstance j = add(b, 0);
  field_set_value(b, i, 0, 0, (i32)-5);
  field_set_value(b, i, 1, 0, vexa::id32("hello"));
  field_set_value(b, j, 2, 0, vexa::id32(""));
  field_set_value(b, j, 3, 0, (i8)4);
  const f64 v[3] = {1.5, -2, 1e300};
  field_set(b, j, 4, 0, v, 24);
  field_array_add(b, i, 5);
  field_set_value(b, i, 5, 2, (i32)9);
  field_array_remove(b, j, 5, 0);
  field_array_add_removed_id(b, j, 5, FSView_derived_id(0));
  field_array_add(b, j, 6);
  field_set_value(b, j, 6, 0, vexa::id32("name"));
  const BlockStruct pos = field_get_object(b, i, 7);
  field_set_value(pos, get_instance_at(pos, 0), 1, 0, vexa::id32("nested"));
  field_array_add(pos, get_instance_at(pos, 0), 2);
  field_array_add(b, j, 8);
  const BlockStruct leaf = create(vexa::id32("leaf"));
  field_set_value(leaf, add(leaf, 3), 0, 0, (u64)0xFFFFFFFFFFFFFFFFull);
  field_set_value(b, i, 9, 0, leaf);
  out.push_back(compiled(b));
  out.push_back(compiled(leaf));
  field_array_clear(b, i, 5);
  field_array_set_cleared(b, i, 5, true);
  field_array_add(b, i, 5);
  out.push_back(compiled(b));
  return out;
}

// Extreme values for length and count fields, as u32 and as u64.
inline constexpr uint64_t kExtremes[] = {
    0xFFFFFFFFull, 0xFFFFFFFEull, 0xFFFFFFFDull, 0xFFFFFFFCull, 0x80000000ull, 0x7FFFFFFFull,
    0x7FFFFFFDull, 0x100000000ull, 0xFFFFFFFFFFFFFFFFull, 0x8000000000000000ull, 0xFFFFFFFF00000000ull,
};

// Writes one extreme value over a field of the data: from a position taken
// from `seed`, the first 4-byte window that holds a small number (below 256:
// a flag, count, handle or text length) gets a u32 extreme or, when the 4
// bytes after it are zero as in a u64 text length, sometimes a u64 one. Half
// the u64 writes also drop the text the old length headed, so that what
// follows stays in step for a reader that took the new length as 0: a length
// that disagrees with its data in exactly the way size arithmetic that wraps
// would not notice. Returns the new size; `written` tells whether anything
// changed.
inline size_t write_extreme(uint8_t* data, size_t size, uint32_t seed, bool* written = nullptr) {
  if (written) *written = false;
  if (size < 4) return size;
  const size_t windows = size - 3;
  const size_t start = (size_t)seed % windows;
  const uint64_t value = kExtremes[(seed >> 16) % (sizeof(kExtremes) / sizeof(kExtremes[0]))];
  for (size_t k = 0; k < windows; ++k) {
    const size_t at = (start + k) % windows;
    uint32_t small = 0;
    std::memcpy(&small, data + at, 4);
    if (small >= 256) continue;
    if (written) *written = true;
    uint32_t high = 1;
    if (at + 8 <= size) std::memcpy(&high, data + at + 4, 4);
    if (high == 0 && (value > 0xFFFFFFFFull || (seed >> 12) % 2 == 0)) {
      std::memcpy(data + at, &value, 8);
      const size_t text = ((size_t)small + 3) & ~size_t(3);
      const size_t after = at + 8;
      if ((seed >> 13) % 2 == 0 && after + text <= size) {
        std::memmove(data + after, data + after + text, size - after - text);
        size -= text;
      }
    } else {
      const uint32_t low = value > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)value;
      std::memcpy(data + at, &low, 4);
    }
    return size;
  }
  return size;
}

inline void setup_process() {
  static bool ready = false;
  if (ready) return;
  if (!vx::memory::initialized()) vx::memory::init(16u * 1024u * 1024u);
  vexa::names::init();
  vexa::random::init();
  vexa::runtime::set_log_level("off");
  ready = true;
}

inline void run(const uint8_t* data, size_t size) {
  using namespace vexa::blocks;
  // A copy of exactly `size` bytes, so reading one byte too far is caught.
  std::vector<uint8_t> bytes(data, data + size);
  init();
  define_types();

  vexa::ByteReader reader(bytes.data(), bytes.size());
  const BlockStruct read = read_compiled(&reader);
  if (reader.offset > bytes.size()) std::abort();
  if (read) {
    const std::vector<uint8_t> first = compiled(read);
    const BlockStruct again = parse(first.data(), first.size());
    if (!again || compiled(again) != first) std::abort();
  }

  const BlockStruct target = create(vexa::id32("fz"));
  add(target, 7);
  add(target, 0);
  vexa::ByteReader onto(bytes.data(), bytes.size());
  parse_onto(target, &onto, [](BlockStruct block, u32 user) {
    const BlockInstance found = get_instance(block, user);
    return found ? found : (instance_count(block) > 0 ? get_instance_at(block, 0) : 0);
  });
  if (onto.offset > bytes.size()) std::abort();
  const std::vector<uint8_t> after = compiled(target);
  if (after.empty() || !parse(after.data(), after.size())) std::abort();

  shutdown();
}

}  // namespace compiled_block_fuzz

// libFuzzer's own mutations; weak, so that the replay test can include this
// file without linking libFuzzer.
extern "C" __attribute__((weak)) size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size, unsigned int seed) {
  // A third of the mutations are libFuzzer's alone, a third extreme fields
  // alone, a third both.
  const unsigned kind = seed % 3;
  if (kind != 1 && LLVMFuzzerMutate) size = LLVMFuzzerMutate(data, size, max_size);
  if (kind != 0) size = compiled_block_fuzz::write_extreme(data, size, seed / 3);
  return size;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  compiled_block_fuzz::setup_process();
  compiled_block_fuzz::run(data, size);
  return 0;
}
