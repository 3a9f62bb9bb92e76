// The orders a render layer draws its items in. Each item gets a key made of
// plain integers (depth bucket, basis index, material handle, or the order
// bits of z) so that the sort compares integers only; the keys are sorted
// with the item's position (a radix sort for the integer-only orders of
// many items); the render executor reads the items through the sorted keys,
// and sort_items permutes the items themselves into that order.
// The layer keeps the key and item storage between submissions.

#include <algorithm>
#include <cstring>

#include "render/vexa.render.h"

namespace vexa::render {

namespace {

// Order-preserving unsigned bits of a float; -0 counts as +0 and every NaN as
// one value above +inf, so that the order is a strict weak one for any input.
u32 float_order(f32 f) {
  if (f == 0.0f) f = 0.0f;
  u32 u;
  std::memcpy(&u, &f, 4);
  if (f != f) return 0xFFFFFFFFu;
  return (u & 0x80000000u) ? ~u : (u | 0x80000000u);
}

// Stable LSD radix sort of entries by `hi` alone (their `lo` is the gathering
// order, which stability keeps), a byte per pass; a byte that every key shares
// is skipped. `tmp` holds n entries.
void radix_sort(SortEntry* keys, SortEntry* tmp, u32 n) {
  u32 counts[8][256] = {};
  for (u32 i = 0; i < n; ++i) {
    const u64 k = keys[i].hi;
    for (int b = 0; b < 8; ++b) counts[b][(k >> (8 * b)) & 0xFF] += 1;
  }
  SortEntry* from = keys;
  SortEntry* to = tmp;
  for (int b = 0; b < 8; ++b) {
    u32* c = counts[b];
    if (c[(from[0].hi >> (8 * b)) & 0xFF] == n) continue;  // one value in this byte: nothing moves
    u32 sum = 0;
    for (u32 v = 0; v < 256; ++v) {
      const u32 here = c[v];
      c[v] = sum;
      sum += here;
    }
    for (u32 i = 0; i < n; ++i) to[c[(from[i].hi >> (8 * b)) & 0xFF]++] = from[i];
    SortEntry* t = from;
    from = to;
    to = t;
  }
  if (from != keys) std::memcpy(keys, from, n * sizeof(SortEntry));
}

// The basis field of the items of a sort group: past every other basis, so
// that at one depth or z a group draws after the other items there.
constexpr u64 kGroupBasis = 0xFFFu;

// The compared part of an item's key: hi, then lo (the material in the z
// orders; by_state and by_depth compare the gathering order there instead).
// The items of a sort group (the drawings of one UI) share one depth and z
// and take the group in place of basis and material, so that they stay
// together and keep their gathering order, whatever the direction.
inline SortTie key_of(const DrawItem& it, u8 mode) {
  const u64 bucket = (it.depth_key >> 12) & 0x3FFu;  // the key's only non-zero bits
  const bool grouped = it.group != 0;
  const u64 basis = grouped ? kGroupBasis : it.basis_index & 0xFFFu;
  const u64 material = grouped ? it.group : it.material;
  // The z orders: z, then basis and material, or the group and the gathering order.
  const u64 below_z = grouped ? (basis << 20) | (it.group & 0xFFFFFu) : basis << 20;
  const u32 z_lo = grouped ? it.data : it.material;
  switch (mode) {
    case kSortByState:  // basis, material ascending; depth descending; then gathering order
      return {(basis << 42) | (material << 10) | (grouped ? 0 : 0x3FFu - bucket), 0};
    case kSortByDepth:  // depth, basis, material ascending; then gathering order
      return {(bucket << 44) | (basis << 32) | material, 0};
    case kSortByZDescending:
      return {((u64)~float_order(it.z) << 32) | below_z, z_lo};
    default:  // kSortByZAscending
      return {((u64)float_order(it.z) << 32) | below_z, z_lo};
  }
}

// Below this many items a comparison sort is quicker than the radix passes.
constexpr u32 kRadixMin = 512;

}  // namespace

bool sort_order(Layer& layer, u8 mode) {
  if (mode == kSortUnsorted) return false;
  const u32 n = layer.items.size;
  if (n < 2) return false;
  if (mode > kSortUnsorted) mode = kSortByState;
  // The second half of the key storage is the radix sort's scratch.
  vx::array::resize(layer.keys, 2 * n);
  const DrawItem* items = layer.items.data;
  SortEntry* keys = layer.keys.data;
  const bool lo_is_data = mode == kSortByState || mode == kSortByDepth;
  for (u32 i = 0; i < n; ++i) {
    const DrawItem& it = items[i];
    const SortTie tie = key_of(it, mode);
    SortEntry& k = keys[i];
    k.index = i;
    k.hi = tie.hi;
    k.lo = lo_is_data ? it.data : tie.lo;
  }
  if (n >= kRadixMin && lo_is_data)
    radix_sort(keys, keys + n, n);  // stable: equal keys keep the gathering order, as lo would give
  else
    std::sort(keys, keys + n, [](const SortEntry& a, const SortEntry& b) {
      return a.hi != b.hi ? a.hi < b.hi : a.lo < b.lo;
    });
  // The z orders compare the material in lo; once sorted, lo takes the draw-record index there too.
  if (!lo_is_data)
    for (u32 i = 0; i < n; ++i) keys[i].lo = items[keys[i].index].data;
  return true;
}

SortTie sort_tie(const DrawItem& item, u8 mode) {
  // Unsorted layers draw in gathering order: every item ties with every other.
  if (mode == kSortUnsorted) return {0, 0};
  return key_of(item, mode > kSortUnsorted ? (u8)kSortByState : mode);
}

void sort_items(Layer& layer, u8 mode) {
  if (!sort_order(layer, mode)) return;
  const u32 n = layer.items.size;
  const DrawItem* items = layer.items.data;
  const SortEntry* keys = layer.keys.data;
  vx::array::resize(layer.sorted, n);
  DrawItem* out = layer.sorted.data;
  for (u32 i = 0; i < n; ++i) out[i] = items[keys[i].index];
  std::swap(layer.items.data, layer.sorted.data);
  std::swap(layer.items.capacity, layer.sorted.capacity);
}

}  // namespace vexa::render
