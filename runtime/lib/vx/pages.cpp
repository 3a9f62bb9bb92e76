#include "vx/pages.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

// Under the leak checker, large blocks are roots it scans: the C heap's
// blocks they point to (the script VM's objects chain through them) are
// then seen as reachable.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define VX_PAGES_LEAK_CHECKED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(VX_PAGES_LEAK_CHECKED)
#define VX_PAGES_LEAK_CHECKED 1
#endif
#if defined(VX_PAGES_LEAK_CHECKED)
#include <sanitizer/lsan_interface.h>
#endif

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

// The large blocks of resize_block: each block's address and the bytes
// mapped for it.
struct LargeBlocks {
  std::mutex lock;
  std::unordered_map<uintptr_t, u64> mapped;
  u64 bytes = 0;
};

LargeBlocks& large_blocks() {
  alignas(LargeBlocks) static unsigned char storage[sizeof(LargeBlocks)];
  static LargeBlocks* b = new (storage) LargeBlocks;
  return *b;
}

u64 round_to_huge_pages(u64 size) { return (size + kHugePageSize - 1) & ~(kHugePageSize - 1); }

// The leak checker's view of the large blocks (nothing without it).
void note_large_block(void* block, u64 mapped) {
#if defined(VX_PAGES_LEAK_CHECKED)
  __lsan_register_root_region(block, mapped);
#else
  (void)block;
  (void)mapped;
#endif
}

void forget_large_block(void* block, u64 mapped) {
#if defined(VX_PAGES_LEAK_CHECKED)
  __lsan_unregister_root_region(block, mapped);
#else
  (void)block;
  (void)mapped;
#endif
}

// Moves a mapping's pages to a fresh place at a huge-page boundary with room
// for `size` bytes (a multiple of kHugePageSize), without copying them.
// Null when no place can be had; the mapping is then untouched.
void* move_mapping(void* block, u64 mapped, u64 size) {
  const u64 span = size + kHugePageSize;
  void* raw = mmap(nullptr, span, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const uintptr_t start = (uintptr_t)raw;
  const uintptr_t aligned = (start + kHugePageSize - 1) & ~(uintptr_t)(kHugePageSize - 1);
  void* moved = mremap(block, mapped, size, MREMAP_MAYMOVE | MREMAP_FIXED, (void*)aligned);
  if (moved == MAP_FAILED) {
    munmap(raw, span);
    return nullptr;
  }
  // The reserved room around the moved pages goes back.
  if (aligned > start) munmap(raw, aligned - start);
  const uintptr_t tail = start + span - (aligned + size);
  if (tail) munmap((void*)(aligned + size), tail);
  if (kAdviseHuge >= 0) ::madvise(moved, size, kAdviseHuge);
  return moved;
}

}  // namespace

void* resize_block(void* block, u64 size) {
  // Only a block at a huge-page boundary can be a large one; the C heap's
  // blocks seldom are, and those few are looked up and not found.
  u64 mapped = 0;
  LargeBlocks& large = large_blocks();
  if (block && ((uintptr_t)block & (kHugePageSize - 1)) == 0) {
    std::lock_guard<std::mutex> guard(large.lock);
    auto it = large.mapped.find((uintptr_t)block);
    if (it != large.mapped.end()) mapped = it->second;
  }

  if (mapped == 0) {
    // A block of the C heap, or none.
    if (size < kLargeBlock) {
      if (size == 0) {
        std::free(block);
        return nullptr;
      }
      return std::realloc(block, size);
    }
    Mapping m = map_huge(size);
    if (!m.data) return nullptr;
    if (block) {
      const size_t old = malloc_usable_size(block);
      std::memcpy(m.data, block, old < size ? old : size);
      std::free(block);
    }
    std::lock_guard<std::mutex> guard(large.lock);
    large.mapped[(uintptr_t)m.data] = m.size;
    large.bytes += m.size;
    note_large_block(m.data, m.size);
    return m.data;
  }

  if (size < kLargeBlock) {
    // Small again (or freed): back to the C heap.
    void* small = nullptr;
    if (size > 0) {
      small = std::malloc(size);
      if (!small) return nullptr;
      std::memcpy(small, block, size);
    }
    // The address leaves the record and the pages go back under the lock:
    // another thread may be given the same address at once.
    std::lock_guard<std::mutex> guard(large.lock);
    large.mapped.erase((uintptr_t)block);
    large.bytes -= mapped;
    forget_large_block(block, mapped);
    munmap(block, mapped);
    return small;
  }

  const u64 wanted = round_to_huge_pages(size);
  if (wanted == mapped) return block;
  // Remapping frees the old addresses: the record changes with it, under the
  // lock.
  std::lock_guard<std::mutex> guard(large.lock);
  void* resized = nullptr;
  if (wanted < mapped) {
    // Shrinking gives the tail's pages back where they are.
    resized = mremap(block, mapped, wanted, 0);
    if (resized == MAP_FAILED) return nullptr;
  } else {
    // Growing stays in place when the addresses after the block are free.
    resized = mremap(block, mapped, wanted, 0);
    if (resized == MAP_FAILED) resized = move_mapping(block, mapped, wanted);
    if (!resized) return nullptr;
  }
  large.mapped.erase((uintptr_t)block);
  large.mapped[(uintptr_t)resized] = wanted;
  large.bytes += wanted - mapped;
  forget_large_block(block, mapped);
  note_large_block(resized, wanted);
  return resized;
}

u64 large_block_bytes() {
  LargeBlocks& large = large_blocks();
  std::lock_guard<std::mutex> guard(large.lock);
  return large.bytes;
}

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
