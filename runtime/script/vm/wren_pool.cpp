// The VM's small-block allocator: size classes, free lists, slabs in one
// reserved range.

#include "script/vm/wren_pool.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define WREN_POOL_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(WREN_POOL_SANITIZED)
#define WREN_POOL_SANITIZED 1
#endif
#if defined(WREN_POOL_SANITIZED)
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// Address space reserved per VM; only the slabs in use are committed.
constexpr size_t kReserve = size_t(1) << 30;
// One size class per slab; the slab's first bytes hold the class. Blocks
// start one cache line in, so that blocks of 16, 32 and 64 bytes never
// straddle two lines.
constexpr size_t kSlab = size_t(64) << 10;
constexpr size_t kSlabHeader = 64;
// The range is committed this much at a time: one huge page, at a huge-page
// boundary, so that filling it faults once instead of once per 4 KiB page.
constexpr size_t kCommitStep = size_t(2) << 20;

// The range of a freed VM with its committed pages, kept for the next VM (a
// VM made anew after another, as on a reload, then does not fault and clear
// its pages again). Pages past kSpareResident are given back to the system
// first.
constexpr size_t kSpareResident = size_t(64) << 20;
struct Spare {
  std::mutex lock;
  uint8_t* base = nullptr;
  uint8_t* committed = nullptr;
};

Spare& spare() {
  alignas(Spare) static unsigned char storage[sizeof(Spare)];
  static Spare* s = new (storage) Spare;
  return *s;
}

int sizeClass(size_t size) { return (int)((size + 15) >> 4); }

uint8_t* slabOf(const WrenPool* pool, const void* block) {
  return pool->base + (((uintptr_t)block - (uintptr_t)pool->base) & ~(uintptr_t)(kSlab - 1));
}

bool takeRange(WrenPool* pool) {
  {
    Spare& s = spare();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.base != nullptr) {
      pool->base = pool->top = s.base;
      pool->committed = s.committed;
      pool->end = pool->base + kReserve;
      s.base = s.committed = nullptr;
      return true;
    }
  }
  // Reserved with room to put the range at a commit-step boundary.
  void* raw = mmap(nullptr, kReserve + kCommitStep, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (raw == MAP_FAILED) {
    pool->unusable = true;
    return false;
  }
  const uintptr_t start = (uintptr_t)raw;
  const uintptr_t aligned = (start + kCommitStep - 1) & ~(uintptr_t)(kCommitStep - 1);
  if (aligned > start) munmap(raw, aligned - start);
  const uintptr_t tail = start + kReserve + kCommitStep - (aligned + kReserve);
  if (tail) munmap((void*)(aligned + kReserve), tail);
#if defined(MADV_HUGEPAGE)
  // A hint: where the kernel refuses it the pages are ordinary ones.
  madvise((void*)aligned, kReserve, MADV_HUGEPAGE);
#endif
  pool->base = pool->committed = pool->top = (uint8_t*)aligned;
  pool->end = pool->base + kReserve;
  return true;
}

bool reserve(WrenPool* pool) {
  if (!takeRange(pool)) return false;
#if defined(WREN_POOL_SANITIZED)
  // The objects in the pool point at blocks of the C heap (long element
  // arrays, strings, foreign data); only the committed part is readable and
  // scanned.
  __lsan_register_root_region(pool->base, kReserve);
#endif
  return true;
}

// Hands the next slab of the range to size class `c`.
bool newSlab(WrenPool* pool, int c) {
  if (pool->base == nullptr && (pool->unusable || !reserve(pool))) return false;
  if ((size_t)(pool->end - pool->top) < kSlab) return false;
  if (pool->top + kSlab > pool->committed) {
    if (mprotect(pool->committed, kCommitStep, PROT_READ | PROT_WRITE) != 0) return false;
    pool->committed += kCommitStep;
  }
  uint8_t* slab = pool->top;
  pool->top += kSlab;
  std::memcpy(slab, &c, sizeof c);
  pool->cursor[c] = slab + kSlabHeader;
  pool->limit[c] = slab + kSlab;
  return true;
}

}  // namespace

void* wrenPoolAllocate(WrenPool* pool, size_t size) {
  const int c = sizeClass(size);
  const size_t blockSize = (size_t)c * 16;
  void* block = pool->freeBlocks[c];
  if (block != nullptr) {
#if defined(WREN_POOL_SANITIZED)
    ASAN_UNPOISON_MEMORY_REGION(block, blockSize);
#endif
    pool->freeBlocks[c] = *(void**)block;
    pool->liveBlocks++;
    return block;
  }
  if ((size_t)(pool->limit[c] - pool->cursor[c]) < blockSize && !newSlab(pool, c)) return nullptr;
  block = pool->cursor[c];
  pool->cursor[c] += blockSize;
  pool->liveBlocks++;
  return block;
}

size_t wrenPoolBlockSize(const WrenPool* pool, const void* block) {
  int c;
  std::memcpy(&c, slabOf(pool, block), sizeof c);
  return (size_t)c * 16;
}

void wrenPoolRelease(WrenPool* pool, void* block) {
  int c;
  std::memcpy(&c, slabOf(pool, block), sizeof c);
#if defined(WREN_POOL_SANITIZED)
  if (__asan_address_is_poisoned(block)) {
    std::fprintf(stderr, "wren pool: block %p given back twice\n", block);
    std::abort();
  }
  // No stale pointer in a free block keeps a leaked block looking reachable.
  std::memset(block, 0, (size_t)c * 16);
#endif
  *(void**)block = pool->freeBlocks[c];
  pool->freeBlocks[c] = block;
  pool->liveBlocks--;
#if defined(WREN_POOL_SANITIZED)
  ASAN_POISON_MEMORY_REGION(block, (size_t)c * 16);
#endif
}

void wrenPoolDestroy(WrenPool* pool) {
  if (pool->base != nullptr) {
#if defined(WREN_POOL_SANITIZED)
    if (pool->liveBlocks != 0) {
      std::fprintf(stderr, "wren pool: %llu blocks were never given back (leaked)\n",
                   (unsigned long long)pool->liveBlocks);
      std::abort();
    }
    // The next user of these pages must not find them poisoned.
    ASAN_UNPOISON_MEMORY_REGION(pool->base, (size_t)(pool->committed - pool->base));
    std::memset(pool->base, 0, (size_t)(pool->committed - pool->base));
    __lsan_unregister_root_region(pool->base, kReserve);
#endif
    Spare& s = spare();
    std::unique_lock<std::mutex> guard(s.lock);
    if (s.base == nullptr) {
      const size_t committed = (size_t)(pool->committed - pool->base);
      if (committed > kSpareResident) madvise(pool->base + kSpareResident, committed - kSpareResident, MADV_DONTNEED);
      s.base = pool->base;
      s.committed = pool->committed;
    } else {
      guard.unlock();
      munmap(pool->base, kReserve);
    }
  }
  std::memset(pool, 0, sizeof *pool);
}
