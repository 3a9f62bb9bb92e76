#include "vx/pages.h"

#include <sys/mman.h>

#include <cstdint>
#include <mutex>
#include <new>

namespace vx::pages {

namespace {

// The kernel's huge-page advice, or one it refuses where the system has none.
#if defined(MADV_HUGEPAGE)
constexpr int kAdviseHuge = MADV_HUGEPAGE;
#else
constexpr int kAdviseHuge = -1;
#endif

// Mappings given back, oldest first.
constexpr int kKeepCount = 16;
struct Keep {
  std::mutex lock;
  Mapping kept[kKeepCount];
  int count = 0;
  u64 bytes = 0;

  void drop_oldest() {
    bytes -= kept[0].size;
    unmap(kept[0]);
    for (int i = 1; i < count; ++i) kept[i - 1] = kept[i];
    kept[--count] = Mapping{};
  }
};

// Never destroyed: blocks may give their mappings back while the program's
// statics are being torn down.
Keep& keep() {
  alignas(Keep) static unsigned char storage[sizeof(Keep)];
  static Keep* k = new (storage) Keep;
  return *k;
}

}  // namespace

void advise_huge(void* p, u64 size) {
  if (kAdviseHuge < 0 || !p) return;
  const uintptr_t begin = ((uintptr_t)p + kHugePageSize - 1) & ~(uintptr_t)(kHugePageSize - 1);
  const uintptr_t end = ((uintptr_t)p + size) & ~(uintptr_t)(kHugePageSize - 1);
  if (end > begin) ::madvise((void*)begin, end - begin, kAdviseHuge);
}

Mapping map_huge(u64 size) { return map_huge(size, kAdviseHuge); }

Mapping map_huge(u64 size, int advice) {
  Mapping m;
  if (size == 0 || size > (1ull << 46)) return m;
  const u64 rounded = (size + kHugePageSize - 1) & ~(kHugePageSize - 1);
  // Map one huge page more than needed, then give back what lies before the
  // first huge-page boundary and after the rounded size.
  const u64 span = rounded + kHugePageSize;
  void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return m;
  const uintptr_t start = (uintptr_t)raw;
  const uintptr_t aligned = (start + kHugePageSize - 1) & ~(uintptr_t)(kHugePageSize - 1);
  if (aligned > start) munmap(raw, aligned - start);
  const uintptr_t tail = start + span - (aligned + rounded);
  if (tail) munmap((void*)(aligned + rounded), tail);
  m.data = (u8*)aligned;
  m.size = rounded;
  m.huge = advice >= 0 && madvise(m.data, m.size, advice) == 0;
  return m;
}

void unmap(Mapping& mapping) {
  if (mapping.data) munmap(mapping.data, mapping.size);
  mapping = Mapping{};
}

Mapping take(u64 size) {
  if (size == 0) return Mapping{};
  {
    Keep& k = keep();
    std::lock_guard<std::mutex> guard(k.lock);
    int best = -1;
    for (int i = 0; i < k.count; ++i)
      if (k.kept[i].size >= size && (best < 0 || k.kept[i].size < k.kept[best].size)) best = i;
    if (best >= 0) {
      const Mapping m = k.kept[best];
      for (int i = best + 1; i < k.count; ++i) k.kept[i - 1] = k.kept[i];
      k.kept[--k.count] = Mapping{};
      k.bytes -= m.size;
      return m;
    }
  }
  return map_huge(size);
}

void give_back(Mapping& mapping) {
  if (!mapping.data) return;
  if (mapping.size > kKeepLimit) {
    unmap(mapping);
    return;
  }
  Keep& k = keep();
  std::lock_guard<std::mutex> guard(k.lock);
  while (k.count > 0 && (k.count == kKeepCount || k.bytes + mapping.size > kKeepLimit)) k.drop_oldest();
  k.kept[k.count++] = mapping;
  k.bytes += mapping.size;
  mapping = Mapping{};
}

u64 kept_bytes() {
  Keep& k = keep();
  std::lock_guard<std::mutex> guard(k.lock);
  return k.bytes;
}

void release_kept() {
  Keep& k = keep();
  std::lock_guard<std::mutex> guard(k.lock);
  while (k.count > 0) k.drop_oldest();
}

}  // namespace vx::pages
