#pragma once
// Helpers shared by the sources of the blocks module; not for other modules.

#include <new>
#include <utility>

#include "vexa.blocks.h"
#include "vexa.log.h"

namespace vexa::blocks::detail {

// The module state (also reached through state()).
extern BlocksState* g_state;

// Adds a live block to the module's pool and its lookup slots, setting its handle.
void add_live_block(BlocksState* s, BlockStructData* data);
// Adds an instance record to a block's pool and lookup slots; its handle.
BlockInstance add_instance_record(BlockStructData* data);
// Removes a live instance's record; the last instance takes its position.
void remove_instance_record(BlockStructData* data, BlockInstance instance);

// Holders of nested blocks. `hold` counts one more `object` value holding a
// block and `let_go` one fewer; `own` marks a block as made for a value, so
// that it goes once no value holds it; `adopt` is `own` and `hold` for a
// block just made and stored in the value it was made for. The `_position`
// forms do so for every block an `object` field holds at a position (its
// value, or each element of its array).
void hold(BlockStruct nested);
void let_go(BlockStruct nested);
void own(BlockStruct nested);
void adopt(BlockStruct nested);
void adopt_position(BlockStructData* holder, u32 field, u32 position);
void let_go_position(const BlockStructData* holder, u32 field, u32 position);

// Frees the blocks made for a value that no value holds any more and whose
// handles were never given out (BlocksState::released), with in turn the
// ones only they held.
void free_released();

// Open around every operation that may let go of nested blocks. A block such
// an operation lets go of, which nothing else can name, is freed when the
// outermost open operation ends, never inside it: an operation reads and
// moves values in several steps, and a later step may still read a block an
// earlier one let go of (a snapshot applied that is one of the blocks its
// target let go of, an element moved before its slot goes).
extern int g_open_operations;
struct Operation {
  Operation() { ++g_open_operations; }
  ~Operation() {
    if (--g_open_operations == 0 && g_state && g_state->released.size != 0) free_released();
  }
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;
};

// A bulk store with room for `bytes`, backed by `backing` (see
// vexa.blocks.bulk.cpp); null when it cannot be made.
vx::Allocator* make_bulk_store(vx::Allocator& backing, u64 bytes);
void free_bulk_store(vx::Allocator& backing, vx::Allocator* store);
// Bytes that FSView_own_storage takes from an empty store for one copy of
// `view` (header, arrays with their room, a heap copy), alignment included.
u64 FSView_storage_bytes(const FSView* view);

// Sizes a block for `n` more instances at once, before they are added: the
// instance pool, lookup slots and user handle map get room for them, the
// columns and modified flags room for their positions, and the array views
// of those positions their storage (given by resize_instances). All of it
// comes from one bulk store of the block, made here when the block has none
// (unless a few instances without array views need none).
void reserve_bulk(BlockStructData* data, u32 n);

// Logs a failed argument check of a blocks operation at error level.
[[gnu::cold]] void check_failed(const char* function, const char* expression);

// Constructs a T in memory from the allocator, tagged with the allocating function.
template <typename T, typename... A>
T* make(vx::Allocator& allocator, const char* function, A&&... args) {
  void* p = allocator.allocate((u32)sizeof(T), (u32)alignof(T), "runtime/vexa.blocks", function, __LINE__);
  return new (p) T(std::forward<A>(args)...);
}

template <typename T>
void unmake(vx::Allocator& allocator, T* p) {
  if (!p) return;
  p->~T();
  allocator.deallocate(p);
}

// Whether a handle pool can take one more item: its 21-bit index space is
// not exhausted (freed indices are reused only past the pool's reserve).
template <typename T>
bool pool_has_room(const parray<T>& pool) {
  return pool._free_indices.size > pool._min_free || pool._sparse_to_dense.size < (1u << 21);
}

// Address of position `position` of a field's value store.
inline u8* position_ptr(const BlockField& f, u32 position) {
  return f.field->data + (u64)position * f.field->_element_size;
}
inline FSView* position_view(const BlockField& f, u32 position) {
  return reinterpret_cast<FSView*>(position_ptr(f, position));
}

}  // namespace vexa::blocks::detail

// Checks an argument; on failure logs the expression and returns the rest of
// the arguments (nothing for void functions).
#define VEXA_BLOCKS_CHECK(expr, ...)                                  \
  do {                                                                \
    if (!(expr)) {                                                    \
      ::vexa::blocks::detail::check_failed(__func__, #expr);          \
      return __VA_ARGS__;                                             \
    }                                                                 \
  } while (0)

// The same, reporting the check as `text` where the expression spells it with
// local names or casts.
#define VEXA_BLOCKS_CHECK_AS(expr, text, ...)                         \
  do {                                                                \
    if (!(expr)) {                                                    \
      ::vexa::blocks::detail::check_failed(__func__, text);           \
      return __VA_ARGS__;                                             \
    }                                                                 \
  } while (0)
