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
// One size class per slab. The slab's header holds the class, the link of its
// class's list (or of the spare slabs) and one bit per 16 bytes of the slab,
// set where a free block begins. Blocks start
// at a cache line, so that blocks of 16, 32 and 64 bytes never straddle two
// lines.
constexpr size_t kSlab = size_t(64) << 10;
constexpr uint32_t kBitmapWords = kSlab / 16 / 64;
// Each word of the bitmap covers one span of the slab.
constexpr size_t kSpan = 64 * 16;
// firstFree of a slab on no list and not being filled (none of its blocks
// is free).
constexpr uint32_t kUnlisted = UINT32_MAX;
struct SlabHeader {
  int sizeClass;  // 0: a spare slab
  // No free block begins in a bitmap word below this one. kUnlisted when the
  // slab is neither on its class's list of slabs with free blocks nor being
  // filled: its next block given back puts it on that list.
  uint32_t firstFree;
  uint8_t* next;
  alignas(64) uint64_t freeBits[kBitmapWords];
};
constexpr size_t kSlabHeader = (sizeof(SlabHeader) + 63) & ~size_t(63);
// The range is committed this much at a time: one huge page, at a huge-page
// boundary, so that filling it faults once instead of once per 4 KiB page.
constexpr size_t kCommitStep = size_t(2) << 20;
// The range starts at a commit step, so every slab starts at a multiple of
// its size and a block's slab is its address with the low bits cleared.
static_assert(kCommitStep % kSlab == 0);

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

// The slab a block lies in (slabs start at multiples of their size).
uint8_t* slabOf(const void* block) { return (uint8_t*)((uintptr_t)block & ~(uintptr_t)(kSlab - 1)); }

// The bitmaps of a slab of each class whose blocks are all free.
struct Bitmaps {
  uint64_t words[kWrenPoolClasses][kBitmapWords] = {};
  constexpr Bitmaps() {
    for (int k = 1; k < kWrenPoolClasses; k++) {
      const size_t end = kSlabHeader / 16 + (kSlab - kSlabHeader) / ((size_t)k * 16) * (size_t)k;
      for (size_t granule = kSlabHeader / 16; granule < end; granule += (size_t)k) {
        words[k][granule >> 6] |= uint64_t(1) << (granule & 63);
      }
    }
  }
};
constexpr Bitmaps kFullBitmaps;

const uint64_t* fullBitmap(int c) { return kFullBitmaps.words[c]; }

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

// Hands a slab, every block of it free, to size class `c` to fill: a spare
// one when there is one, else the next slab of the range. Kept out of the
// search for the next free block, which runs once per bitmap word.
__attribute__((noinline)) bool newSlab(WrenPool* pool, int c) {
  if (pool->base == nullptr && (pool->unusable || !reserve(pool))) return false;
  uint8_t* slab = pool->spareSlabs;
  if (slab != nullptr) {
    pool->spareSlabs = ((SlabHeader*)slab)->next;
#if defined(WREN_POOL_SANITIZED)
    // Its blocks were poisoned when given back.
    ASAN_UNPOISON_MEMORY_REGION(slab + kSlabHeader, kSlab - kSlabHeader);
#endif
  } else {
    if ((size_t)(pool->end - pool->top) < kSlab) return false;
    if (pool->top + kSlab > pool->committed) {
      if (mprotect(pool->committed, kCommitStep, PROT_READ | PROT_WRITE) != 0) return false;
      pool->committed += kCommitStep;
    }
    slab = pool->top;
    pool->top += kSlab;
  }
  // A range taken over from a freed VM holds its old headers.
  std::memset(slab, 0, kSlabHeader);
  SlabHeader* header = (SlabHeader*)slab;
  header->sizeClass = c;
  std::memcpy(header->freeBits, fullBitmap(c), sizeof header->freeBits);
  pool->filling[c] = slab;
  return true;
}

// Makes the class's next slab with free blocks the one it fills.
bool nextSlab(WrenPool* pool, int c) {
  uint8_t* slab = pool->partial[c];
  if (slab == nullptr) return newSlab(pool, c);
  pool->partial[c] = ((SlabHeader*)slab)->next;
  pool->filling[c] = slab;
  return true;
}

// Hands out the lowest free block of the class's bitmap word, which has one.
inline void* takeBlock(WrenPool* pool, int c, uint64_t* word, uint64_t bits) {
  *word = bits & (bits - 1);
  pool->liveBlocks++;
  uint8_t* block = pool->span[c] + ((size_t)__builtin_ctzll(bits) << 4);
#if defined(WREN_POOL_SANITIZED)
  ASAN_UNPOISON_MEMORY_REGION(block, (size_t)c * 16);
#endif
  return block;
}

// Makes the lowest word with free blocks of the slab class `c` fills the one
// it hands out, and hands out that word's first block; nullptr, the slab
// given up, when it has none.
inline void* takeFromFillingSlab(WrenPool* pool, int c) {
  uint8_t* slab = pool->filling[c];
  if (slab == nullptr) return nullptr;
  SlabHeader* header = (SlabHeader*)slab;
  for (uint32_t w = header->firstFree; w < kBitmapWords; w++) {
    const uint64_t bits = header->freeBits[w];
    if (bits == 0) continue;
    header->firstFree = w;
    pool->word[c] = &header->freeBits[w];
    pool->span[c] = slab + (size_t)w * kSpan;
    return takeBlock(pool, c, &header->freeBits[w], bits);
  }
  // Every block of it is in use: a block given back lists it again.
  header->firstFree = kUnlisted;
  pool->filling[c] = nullptr;
  pool->word[c] = nullptr;
  return nullptr;
}

// The class's slab has no free block left: the next one is filled. Hands out
// its first block, or nullptr when the pool has no room left.
__attribute__((noinline)) void* allocateFromNextSlab(WrenPool* pool, int c) {
  for (;;) {
    if (!nextSlab(pool, c)) return nullptr;
    if (void* block = takeFromFillingSlab(pool, c)) return block;
  }
}

// The class's bitmap word has no free block left: the next one is the lowest
// word with free blocks of the slab it fills, or of the next slab with free
// blocks when that one has none left.
__attribute__((noinline)) void* allocateFromNextWord(WrenPool* pool, int c) {
  if (void* block = takeFromFillingSlab(pool, c)) return block;
  return allocateFromNextSlab(pool, c);
}

}  // namespace

void* wrenPoolAllocate(WrenPool* pool, size_t size) {
  const int c = sizeClass(size);
  uint64_t* word = pool->word[c];
  if (__builtin_expect(word != nullptr, 1)) {
    const uint64_t bits = *word;
    if (__builtin_expect(bits != 0, 1)) return takeBlock(pool, c, word, bits);
  }
  return allocateFromNextWord(pool, c);
}

size_t wrenPoolBlockSize(const WrenPool*, const void* block) {
  int c;
  std::memcpy(&c, slabOf(block), sizeof c);
  return (size_t)c * 16;
}

void wrenPoolRelease(WrenPool* pool, void* block) {
  SlabHeader* header = (SlabHeader*)slabOf(block);
  const size_t offset = (uintptr_t)block & (kSlab - 1);
  const uint32_t w = (uint32_t)(offset / kSpan);
  const uint64_t bit = uint64_t(1) << ((offset >> 4) & 63);
#if defined(WREN_POOL_SANITIZED)
  if (header->freeBits[w] & bit) {
    std::fprintf(stderr, "wren pool: block %p given back twice\n", block);
    std::abort();
  }
  // No stale pointer in a free block keeps a leaked block looking reachable.
  std::memset(block, 0, (size_t)header->sizeClass * 16);
  ASAN_POISON_MEMORY_REGION(block, (size_t)header->sizeClass * 16);
#endif
  // Setting a bit twice changes nothing: a slab with a free block is on its
  // list or being filled already.
  header->freeBits[w] |= bit;
  pool->liveBlocks--;
  if (w < header->firstFree) {
    if (header->firstFree == kUnlisted) {
      // Its first free block: the slab waits on its class's list.
      const int c = header->sizeClass;
      header->next = pool->partial[c];
      pool->partial[c] = (uint8_t*)header;
    }
    header->firstFree = w;
  }
}

void wrenPoolSortFree(WrenPool* pool) {
  if (pool->base == nullptr) return;
  uint8_t* lists[kWrenPoolClasses] = {};
  uint8_t* spare = nullptr;
  // From the highest slab down, each slab goes to the head of its list: each
  // list ends in address order. The slabs being filled join their lists.
  for (uint8_t* slab = pool->top; slab > pool->base;) {
    slab -= kSlab;
    SlabHeader* header = (SlabHeader*)slab;
    const int c = header->sizeClass;
    if (c != 0) {
      // Whether any block is free, from which word, and whether all are
      // (the search ends once both are known).
      const uint64_t* full = fullBitmap(c);
      uint32_t first = kUnlisted;
      bool all = true;
      for (uint32_t w = 0; w < kBitmapWords && (all || first == kUnlisted); w++) {
        const uint64_t bits = header->freeBits[w];
        if (bits != 0 && first == kUnlisted) first = w;
        all = all && bits == full[w];
      }
      header->firstFree = first;
      if (!all) {
        if (first != kUnlisted) {
          header->next = lists[c];
          lists[c] = slab;
        }
        continue;
      }
      // No block of it is in use: any class may take it.
      header->sizeClass = 0;
    }
    header->next = spare;
    spare = slab;
  }
  for (int c = 0; c < kWrenPoolClasses; c++) {
    pool->partial[c] = lists[c];
    pool->filling[c] = nullptr;
    pool->word[c] = nullptr;
  }
  pool->spareSlabs = spare;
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
