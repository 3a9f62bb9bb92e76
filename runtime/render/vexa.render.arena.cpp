// The frame queue's command arena: chained chunks, rewound and reused frame to
// frame, consolidated into one chunk after a frame that outgrew the first.

#include "render/vexa.render.arena.h"

#include <new>

#include "vx/pages.h"

namespace vexa::render {

namespace {
constexpr u64 kHeader = sizeof(CommandArena::Chunk);
// The backing allocator takes u32 sizes; chunks stay well below that.
constexpr u64 kMaxChunk = 1ull << 30;
}  // namespace

CommandArena::CommandArena(vx::Allocator& backing, u32 size) : _backing(&backing) {
  _first = new_chunk(kHeader + size, __FILE__, "CommandArena", __LINE__);
  if (_first) enter(_first);
}

CommandArena::~CommandArena() {
  for (Chunk* c = _first; c;) {
    Chunk* next = c->next;
    _backing->deallocate(c);
    c = next;
  }
  _first = _current = nullptr;
  _cursor = _end = nullptr;
}

CommandArena::Chunk* CommandArena::new_chunk(u64 size, const char* file, const char* function, u32 line) {
  if (size > kMaxChunk) return nullptr;
  void* p = _backing->allocate(u32(size), 8, file, function, line);
  if (!p) return nullptr;
  vx::pages::advise_huge(p, size);
  auto* c = static_cast<Chunk*>(p);
  c->next = nullptr;
  c->size = size;
  return c;
}

void CommandArena::enter(Chunk* chunk) {
  _current = chunk;
  _cursor = reinterpret_cast<u8*>(chunk) + kHeader;
  _end = reinterpret_cast<u8*>(chunk) + chunk->size;
}

void* CommandArena::allocate_slow(u32 size, u32 align, const char* file, const char* function, u32 line) {
  if (align == 0) align = 1;
  const u64 need = kHeader + (u64)size + align;
  // What the current chunk leaves unused still counts as used, so that the
  // consolidated chunk of the next frame holds everything this frame took.
  const u64 used_here = _current ? u64(_end - (reinterpret_cast<u8*>(_current) + kHeader)) : 0;
  Chunk* next = _current ? _current->next : nullptr;
  if (!next || next->size < need) {
    // A new chunk at least as large as everything so far, so that a frame
    // needs only a few of them; it goes before any smaller chunk kept for reuse.
    u64 grow = capacity();
    if (grow < need) grow = need;
    if (grow > kMaxChunk) grow = need;
    Chunk* c = new_chunk(grow, file, function, line);
    if (!c) return nullptr;
    if (_current) {
      c->next = _current->next;
      _current->next = c;
    } else {
      _first = c;
    }
    next = c;
  }
  _used_before += used_here;
  enter(next);
  u8* p = (u8*)vx::align_forward((uintptr_t)_cursor, align);
  _cursor = p + size;
  return p;
}

u32 CommandArena::total_allocated() {
  if (!_current) return 0;
  const u64 used = _used_before + u64(_cursor - (reinterpret_cast<u8*>(_current) + kHeader));
  return used > 0xFFFFFFFFull ? 0xFFFFFFFFu : u32(used);
}

u64 CommandArena::capacity() const {
  u64 total = 0;
  for (const Chunk* c = _first; c; c = c->next) total += c->size;
  return total;
}

void CommandArena::reset() {
  if (_first && _current != _first) {
    // The frame outgrew the first chunk: next frame gets one chunk that holds
    // all of it with an eighth to spare, and the chain is released.
    u64 want = _used_before + u64(_cursor - (reinterpret_cast<u8*>(_current) + kHeader));
    want += want / 8;
    if (want + kHeader > kMaxChunk) want = kMaxChunk - kHeader;
    Chunk* one = new_chunk(kHeader + want, __FILE__, "CommandArena", __LINE__);
    if (one) {
      for (Chunk* c = _first; c;) {
        Chunk* next = c->next;
        _backing->deallocate(c);
        c = next;
      }
      _first = one;
    }
  }
  _used_before = 0;
  if (_first) enter(_first);
}

CommandArena* create_arena(vx::Allocator& backing, u32 size) {
  void* mem = backing.allocate(sizeof(CommandArena), alignof(CommandArena), __FILE__, "create_arena", __LINE__);
  if (!mem) return nullptr;
  return new (mem) CommandArena(backing, size);
}

void destroy_arena(vx::Allocator& backing, CommandArena* arena) {
  if (!arena) return;
  arena->~CommandArena();
  backing.deallocate(arena);
}

}  // namespace vexa::render
