#include "vx/memory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "vexa.log.h"
#include "vx/assert.h"
#include "vx/pages.h"

namespace vx {

namespace {

constexpr u32 kGapWord = 0xFFFFFFFFu;
constexpr u32 kFreedBit = 0x80000000u;

u32 read_u32(const u8* p) {
  u32 v;
  std::memcpy(&v, p, 4);
  return v;
}
void write_u32(u8* p, u32 v) { std::memcpy(p, &v, 4); }

// Steps back from a data pointer over the 0xFF gap words to the header word.
u8* find_header(void* data) {
  u8* p = (u8*)data - 4;
  while (read_u32(p) == kGapWord) p -= 4;
  return p;
}

// Fills the gap between the header word and the data with 0xFF, rounded up to
// whole words (the data has not been written yet).
void fill_gap(u8* header, u8* data) {
  const uintptr_t gap = (uintptr_t)(data - (header + 4));
  if (gap) std::memset(header + 4, 0xFF, (gap + 3) & ~uintptr_t(3));
}

}  // namespace

// ---------------------------------------------------------------- Mallocator

Mallocator::~Mallocator() {
  if (_counter != 0) std::printf("Mallocator has %u bytes of unfreed memory!\n", _counter);
}

void* Mallocator::allocate(u32 size, u32, const char*, const char*, u32) {
  return std::malloc(size ? size : 1);
}

void Mallocator::deallocate(void* p) {
  if (p) std::free(p);
}

// ----------------------------------------------------------- MallocAllocator

MallocAllocator::~MallocAllocator() {
  if (_live != 0) std::printf("MallocAllocator has %u bytes of unfreed memory!\n", _live);
}

void* MallocAllocator::allocate(u32 size, u32 align, const char* file, const char* function,
                                u32 line) {
  if (align == 0) align = 1;
  // Data must sit a whole number of words after the header so that the header
  // is found by stepping back over gap words: alignments below 4 are served at
  // 4, larger ones must be multiples of 4 (the scratch ring forwards those).
  VX_ASSERT(align < 4 || align % 4 == 0);
  const u64 total = (u64)size + align + 4;
  if (total >= kGapWord) {
    vexa::log::error("vexa / memory / allocation of {} bytes is too large ({}:{} {})\n", size,
                     file ? file : "?", line, function ? function : "?");
    return nullptr;
  }
  u8* block = (u8*)std::malloc((size_t)total);
  if (!block) {
    vexa::log::error("vexa / memory / out of memory allocating {} bytes ({}:{} {})\n", size,
                     file ? file : "?", line, function ? function : "?");
    return nullptr;
  }
  write_u32(block, (u32)total);
  u8* data = (u8*)align_forward((uintptr_t)(block + 4), align < 4 ? 4 : align);
  fill_gap(block, data);
  _live += (u32)total;
  return data;
}

void MallocAllocator::deallocate(void* p) {
  if (!p) return;
  u8* header = find_header(p);
  _live -= read_u32(header);
  std::free(header);
}

u32 MallocAllocator::allocated_size(void* p) { return read_u32(find_header(p)); }

u32 MallocAllocator::usable_size(void* p) {
  u8* header = find_header(p);
  return read_u32(header) - (u32)((u8*)p - header);
}

// ---------------------------------------------------------- ScratchAllocator

ScratchAllocator::ScratchAllocator(Allocator& backing, u32 size) : _backing(&backing) {
  // Headers sit on word boundaries and hold the size in 31 bits.
  size &= ~3u;
  if (size > 0x7FFFFFFCu) size = 0x7FFFFFFCu;
  _begin = (u8*)backing.allocate(size, 1, __FILE__, __func__, __LINE__);
  _end = _begin ? _begin + size : nullptr;
  _allocate = _free = _begin;
}

ScratchAllocator::~ScratchAllocator() {
  // Blocks still live in the ring are dropped with it.
  _backing->deallocate(_begin);
  _begin = _end = _allocate = _free = nullptr;
}

void* ScratchAllocator::allocate(u32 size, u32 align, const char* file, const char* function,
                                 u32 line) {
  VX_ASSERT(align == 1 || align % 4 == 0);
  if (align == 0) align = 1;
  // A block holds at least one word, so its data never starts at the ring's
  // end (a pointer there would be taken for a backing allocator's block).
  const u64 rounded = size == 0 ? 4 : ((u64)size + 3) & ~u64(3);
  if (rounded > 0xFFFFFFFCull || (u64)(_end - _begin) < rounded + align + 3)
    return _backing->allocate(size, align, file, function, line);
  size = (u32)rounded;

  const bool empty = _allocate == _free;
  u8* header = _allocate;
  u8* data = (u8*)align_forward((uintptr_t)(header + 4), align);
  u8* block_end = data + size;
  bool wrapped = false;

  if (block_end > _end) {
    // Try again from the ring's start.
    wrapped = true;
    header = _begin;
    data = (u8*)align_forward((uintptr_t)(header + 4), align);
    block_end = data + size;
    if (block_end > _end) return _backing->allocate(size, align, file, function, line);
  }

  // The new block [header, block_end) must not touch a live block, and must
  // leave the cursors apart (equal cursors mean an empty ring).
  if (!empty) {
    if (_allocate > _free) {
      // Live region [free, allocate): a block placed at the cursor runs into
      // free space up to the end (but may not bring the cursor round onto
      // free); one placed at the start must end before free.
      if (wrapped ? block_end >= _free : (block_end == _end && _free == _begin))
        return _backing->allocate(size, align, file, function, line);
    } else {
      // Live region [free, end) + [begin, allocate): free space is [allocate, free).
      if (wrapped || block_end >= _free)
        return _backing->allocate(size, align, file, function, line);
    }
  }

  if (wrapped) {
    if (empty) {
      // Nothing is live: restart both cursors at the ring's start.
      _free = _begin;
    } else {
      // Mark the tail [allocate, end) as a released block so the free cursor
      // skips it and wraps.
      write_u32(_allocate, (u32)(_end - _allocate) | kFreedBit);
    }
  }

  write_u32(header, (u32)(block_end - header));
  fill_gap(header, data);
  _allocate = block_end == _end ? _begin : block_end;
  return data;
}

void ScratchAllocator::deallocate(void* p) {
  if (!p) return;
  if (!in_ring(p)) {
    _backing->deallocate(p);
    return;
  }
  u8* h = find_header(p);
  const u32 size = read_u32(h);
  if (size & kFreedBit) assert_fail("(h->size & 0x80000000u) == 0", "runtime/lib/vx/memory", __LINE__);
  write_u32(h, size | kFreedBit);
  while (_free != _allocate) {
    const u32 v = read_u32(_free);
    if ((v & kFreedBit) == 0) break;
    _free += v & ~kFreedBit;
    if (_free >= _end) _free = _begin;
  }
}

u32 ScratchAllocator::allocated_size(void* p) {
  if (!in_ring(p)) return _backing->allocated_size(p);
  return read_u32(find_header(p)) & ~kFreedBit;
}

u32 ScratchAllocator::usable_size(void* p) {
  if (!in_ring(p)) return _backing->usable_size(p);
  u8* header = find_header(p);
  return (read_u32(header) & ~kFreedBit) - (u32)((u8*)p - header);
}

// ----------------------------------------------------------- LinearAllocator

LinearAllocator::LinearAllocator(Allocator& backing, u32 size) : _backing(&backing) {
  _start = (u8*)backing.allocate(size, 1, __FILE__, "LinearAllocator", __LINE__);
  _end = _start ? _start + size : nullptr;
  _cursor = _start;
}

LinearAllocator::~LinearAllocator() {
  reset();
  _backing->deallocate(_start);
  _start = _end = _cursor = nullptr;
}

void* LinearAllocator::allocate(u32 size, u32 align, const char* file, const char* function,
                                u32 line) {
  VX_ASSERT(align == 1 || align % 4 == 0);
  if (align == 0) align = 1;
  const u64 rounded = ((u64)size + 3) & ~u64(3);
  if (_cursor) {
    u8* p = (u8*)align_forward((uintptr_t)_cursor, align);
    if (p <= _end && (u64)(_end - p) >= rounded) {
      _cursor = p + rounded;
      return p;
    }
  }
  // The block is full: serve the request from backing, chained for release at
  // the next reset. The chain link sits in the first 8 bytes of the block and
  // the data follows at the requested alignment.
  if (!_warned) {
    _warned = true;
    vexa::log::warn(
        "vexa / memory / linear allocator of {} bytes is full, serving {} bytes from its backing "
        "allocator\n",
        (u64)(_end - _start), size);
  }
  const u32 a = align < 8 ? 8 : align;
  const u64 total = rounded + a;
  if (total > 0xFFFFFFF0ull) return nullptr;
  u8* block = (u8*)_backing->allocate((u32)total, 8, file, function, line);
  if (!block) return nullptr;
  *(void**)block = _overflow;
  _overflow = block;
  return (u8*)align_forward((uintptr_t)(block + 8), a);
}

void LinearAllocator::reset() {
  while (_overflow) {
    void* next = *(void**)_overflow;
    _backing->deallocate(_overflow);
    _overflow = next;
  }
  _cursor = _start;
}

LinearAllocator* create_linear(Allocator& backing, u32 size) {
  void* mem = backing.allocate(sizeof(LinearAllocator), 8, __FILE__, "create_linear", __LINE__);
  if (!mem) return nullptr;
  return new (mem) LinearAllocator(backing, size);
}

void destroy_linear(Allocator& backing, LinearAllocator* linear) {
  if (!linear) return;
  linear->~LinearAllocator();
  backing.deallocate(linear);
}

// -------------------------------------------------------------- memory module

namespace memory {
namespace {
alignas(Mallocator) unsigned char g_mallocator_storage[sizeof(Mallocator)];
alignas(MallocAllocator) unsigned char g_default_storage[sizeof(MallocAllocator)];
alignas(ScratchAllocator) unsigned char g_scratch_storage[sizeof(ScratchAllocator)];
Mallocator* g_mallocator = nullptr;
MallocAllocator* g_default = nullptr;
ScratchAllocator* g_scratch = nullptr;
}  // namespace

void init(u32 scratch_size) {
  VX_ASSERT(g_default == nullptr);
  g_mallocator = new (g_mallocator_storage) Mallocator();
  g_default = new (g_default_storage) MallocAllocator();
  g_scratch = new (g_scratch_storage) ScratchAllocator(*g_default, scratch_size);
}

void shutdown() {
  // Huge-page mappings kept for reuse go with the allocators.
  pages::release_kept();
  if (g_scratch) g_scratch->~ScratchAllocator();
  if (g_default) g_default->~MallocAllocator();
  if (g_mallocator) g_mallocator->~Mallocator();
  std::fflush(stdout);
  g_scratch = nullptr;
  g_default = nullptr;
  g_mallocator = nullptr;
  std::memset(g_mallocator_storage, 0, sizeof g_mallocator_storage);
  std::memset(g_default_storage, 0, sizeof g_default_storage);
  std::memset(g_scratch_storage, 0, sizeof g_scratch_storage);
}

bool initialized() { return g_default != nullptr; }

void out_of_memory(u64 bytes, const char* what) {
  char report[256];
  const int length = std::snprintf(report, sizeof report,
                                   "vexa / memory / out of memory: %llu bytes for %s could not be had; the engine "
                                   "ends\n",
                                   (unsigned long long)bytes, what ? what : "?");
  // The log formats into memory of its own; when it has none, the line on
  // standard error is the report.
  bool logged = false;
  try {
    if (vexa::log::enabled(vexa::log::Level::critical)) {
      vexa::log::critical("{}", std::string_view(report, length > 0 ? (size_t)length : 0));
      vexa::log::flush();
      logged = true;
    }
  } catch (...) {
  }
  if (!logged) std::fputs(report, stderr);
  std::fflush(stderr);
  std::fflush(stdout);
  std::_Exit(1);
}

Allocator& default_allocator() {
  VX_ASSERT(g_default != nullptr);
  return *g_default;
}

Allocator& default_scratch_allocator() {
  VX_ASSERT(g_scratch != nullptr);
  return *g_scratch;
}

Allocator& mallocator() {
  VX_ASSERT(g_mallocator != nullptr);
  return *g_mallocator;
}
}  // namespace memory

}  // namespace vx
