// The store heap: size-class blocks carved from huge-page chunks.

#include "world/vexa.world.heap.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VEXA_HEAP_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(VEXA_HEAP_SANITIZED)
#define VEXA_HEAP_SANITIZED 1
#endif
#if defined(VEXA_HEAP_SANITIZED)
#include <sanitizer/asan_interface.h>
#define VEXA_HEAP_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define VEXA_HEAP_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
// Both arguments are still evaluated and cast to void, so variables passed only to the poison
// calls raise no unused warnings in a plain build.
#define VEXA_HEAP_POISON(p, n) ((void)(p), (void)(n))
#define VEXA_HEAP_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace vexa::world {

namespace {

#if defined(VEXA_HEAP_SANITIZED)
constexpr bool kMapChunks = false;
#else
constexpr bool kMapChunks = true;
#endif


// The result of __builtin_clz is undefined for 0; class_of calls this only with values of 128 or
// more.
u32 log2_floor(u32 v) { return 31u - (u32)__builtin_clz(v); }

}  // namespace

u32 StoreHeap::class_of(u32 size) {
  if (size <= 128) return size == 0 ? 0 : (size + 15) / 16 - 1;
  const u32 s = size - 1;
  // Working on size - 1 keeps an exact class size in its own class. For 200 bytes, s = 199 and k =
  // 7; the two bits below the top one are (199 >> 5) & 3 = 2, giving class 10, which class_bytes
  // turns into 7 << 5 = 224.
  const u32 k = log2_floor(s);
  return 8 + (k - 7) * 4 + ((s >> (k - 2)) & 3);
}

u32 StoreHeap::class_bytes(u32 c) {
  if (c < 8) return (c + 1) * 16;
  c -= 8;
  const u32 k = 7 + c / 4;
  return (5 + c % 4) << (k - 2);
}

void StoreHeap::bind(vx::Allocator& backing) {
  _backing = &backing;
  _large.bind(backing);
  if (_chunks.capacity == 0) _chunks = vx::Array<Chunk>(backing);
  if (_run_class.capacity == 0) _run_class = vx::Array<u8>(backing);
}

StoreHeap::~StoreHeap() { release(); }

void StoreHeap::release() {
  for (Chunk& c : _chunks) {
    // The poison must be lifted before the range goes back, or its next user would trip over it.
    VEXA_HEAP_UNPOISON(c.base, c.size);
    if (c.mapping.data)
      vx::pages::give_back(c.mapping);
    else
      _backing->deallocate(c.base);
  }
  vx::array::set_capacity(_chunks, 0);
  vx::array::set_capacity(_run_class, 0);
  // Free lists and cursors point into the chunks just freed, so they are reset to make the next
  // allocation start a new run.
  for (Class& c : _classes) c = Class{};
  _last = 0;
}

u64 StoreHeap::chunk_bytes() const {
  u64 n = 0;
  for (const Chunk& c : _chunks) n += c.size;
  return n;
}

bool StoreHeap::add_chunk(u32 runs) {
  Chunk c;
  if (kMapChunks) {
    c.mapping = vx::pages::take(kChunkBytes);
    c.base = c.mapping.data;
    c.size = c.mapping.size;
  }
  if (!c.base) {
    // release() picks the way to free a chunk by mapping.data, so a chunk from _backing must carry
    // an empty mapping.
    c.mapping = vx::pages::Mapping{};
    c.base = (u8*)_backing->allocate(kChunkBytes, 16, __FILE__, "add_chunk", __LINE__);
    c.size = kChunkBytes;
  }
  if (!c.base) return false;
  const u32 n = (u32)(c.size / kRunBytes);
  if (n < runs) {
    if (c.mapping.data)
      vx::pages::give_back(c.mapping);
    else
      _backing->deallocate(c.base);
    return false;
  }
  // A chunk's entries are consecutive in _run_class, so first_run plus the run's index within the
  // chunk finds its class.
  c.first_run = _run_class.size;
  vx::array::resize(_run_class, _run_class.size + n);
  for (u32 i = 0; i < n; ++i) _run_class.data[c.first_run + i] = 0;
  VEXA_HEAP_POISON(c.base, c.size);
  vx::array::push_back(_chunks, c);
  return true;
}

u8* StoreHeap::take_runs(u32 n, u32 c) {
  // Only the newest chunk is tried. With 20 of its 32 runs used, a 1 MiB block (16 runs) opens
  // another chunk and the remaining 12 stay unused.
  Chunk* chunk = _chunks.size ? &_chunks.data[_chunks.size - 1] : nullptr;
  if (!chunk || chunk->runs_used + n > chunk->size / kRunBytes) {
    if (!add_chunk(n)) return nullptr;
    // add_chunk appends to _chunks, which may move the array, so the pointer is taken again.
    chunk = &_chunks.data[_chunks.size - 1];
  }
  u8* run = chunk->base + (u64)chunk->runs_used * kRunBytes;
  for (u32 i = 0; i < n; ++i) _run_class.data[chunk->first_run + chunk->runs_used + i] = (u8)(c + 1);
  chunk->runs_used += n;
  return run;
}

i32 StoreHeap::chunk_of(const void* p) {
  const u8* b = (const u8*)p;
  // The bound check covers a _last that no longer names a chunk, as when the array is empty.
  if (_last < _chunks.size) {
    const Chunk& c = _chunks.data[_last];
    if (b >= c.base && b < c.base + c.size) return (i32)_last;
  }
  for (u32 i = _chunks.size; i-- > 0;) {
    const Chunk& c = _chunks.data[i];
    if (b >= c.base && b < c.base + c.size) {
      _last = i;
      return (i32)i;
    }
  }
  return -1;
}

void* StoreHeap::allocate(u32 size, u32 align, const char* file, const char* function, u32 line) {
  if (size > kLargestClassBytes || align > kLargestAlign || !_backing)
    return _backing ? _large.allocate(size, align, file, function, line) : nullptr;
  const u32 c = class_of(size);
  const u32 bytes = class_bytes(c);
  Class& k = _classes[c];
  void* p = nullptr;
  if (k.free_list) {
    p = k.free_list;
    // A free block is poisoned throughout, so its link must be opened before it is read.
    VEXA_HEAP_UNPOISON(p, sizeof(void*));
    k.free_list = *(void**)p;
    // Freed blocks lie anywhere: the next one's line is fetched now, so that
    // the next allocation of this class does not wait for it.
    if (k.free_list) __builtin_prefetch(k.free_list, 1);
  } else {
    if (!k.cursor || k.cursor + bytes > k.end) {
      const u32 runs = bytes > kRunBytes ? (bytes + kRunBytes - 1) / kRunBytes : 1;
      u8* run = take_runs(runs, c);
      if (!run) return nullptr;
      k.cursor = run;
      // The end is cut to whole blocks: 160-byte blocks fill 409 * 160 = 65440 of 65536 bytes. A
      // block of several runs gets a range of exactly one block.
      k.end = run + (bytes > kRunBytes ? bytes : kRunBytes / bytes * bytes);
    }
    p = k.cursor;
    k.cursor += bytes;
  }
  VEXA_HEAP_UNPOISON(p, bytes);
  return p;
}

void StoreHeap::deallocate(void* p) {
  if (!p) return;
  const i32 i = chunk_of(p);
  if (i < 0) return _large.deallocate(p);
  const Chunk& chunk = _chunks.data[i];
  const u32 run = chunk.first_run + (u32)(((u8*)p - chunk.base) / kRunBytes);
  // The run's entry gives the class, so the caller passes no size; p must be the start of a live
  // block, since it is linked as it stands.
  const u32 c = (u32)_run_class.data[run] - 1;
  Class& k = _classes[c];
  VEXA_HEAP_POISON(p, class_bytes(c));
  // Only the link's bytes are opened for the write below, then closed again. The smallest class,
  // 16 bytes, has room for the link.
  VEXA_HEAP_UNPOISON(p, sizeof(void*));
  *(void**)p = k.free_list;
  k.free_list = p;
  VEXA_HEAP_POISON(p, sizeof(void*));
}

u32 StoreHeap::allocated_size(void* p) {
  const i32 i = p ? chunk_of(p) : -1;
  if (i < 0) return p ? _large.allocated_size(p) : vx::kNotTracked;
  const Chunk& chunk = _chunks.data[i];
  // This is the class's size, not the size asked for: a 200-byte request reports 224.
  return class_bytes((u32)_run_class.data[chunk.first_run + (u32)(((u8*)p - chunk.base) / kRunBytes)] - 1);
}

u32 StoreHeap::usable_size(void* p) { return allocated_size(p); }

}  // namespace vexa::world
