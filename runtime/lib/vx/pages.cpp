#include "vx/pages.h"

#include <sys/mman.h>

namespace vx::pages {

namespace {

// The kernel's huge-page advice, or one it refuses where the system has none.
#if defined(MADV_HUGEPAGE)
constexpr int kAdviseHuge = MADV_HUGEPAGE;
#else
constexpr int kAdviseHuge = -1;
#endif

}  // namespace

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

}  // namespace vx::pages
