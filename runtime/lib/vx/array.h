#pragma once
// vx::Array<T>: growable array of plain values (moved with byte copies, never
// constructed or destroyed). Operations live in namespace vx::array. Growth by
// push, append or resize goes to the larger of the needed size and
// 2 * capacity + 8, so that an array filled piece by piece copies each element
// a bounded number of times on average; reserve, copy and set_capacity set an
// exact capacity; storage only shrinks through set_capacity. A refused block
// ends the engine (memory::out_of_memory), except through try_set_capacity and
// try_resize, which answer false instead.

#include <cstring>
#include <type_traits>
#include <utility>

#include "vx/assert.h"
#include "vx/memory.h"
#include "vx/types.h"

namespace vx {

template <typename T>
struct Array {
  static_assert(std::is_trivially_copyable_v<T>, "vx::Array holds plain values only");

  Array() = default;
  explicit Array(Allocator& a) : allocator(&a) {}
  ~Array() {
    if (allocator && data) allocator->deallocate(data);
  }
  // A copy has the same allocator and a capacity of exactly the source's size.
  Array(const Array& other);
  Array& operator=(const Array& other);
  Array(Array&& other) noexcept
      : allocator(other.allocator), size(other.size), capacity(other.capacity), data(other.data) {
    other.size = other.capacity = 0;
    other.data = nullptr;
  }
  Array& operator=(Array&& other) noexcept {
    if (this != &other) {
      if (allocator && data) allocator->deallocate(data);
      allocator = other.allocator;
      size = other.size;
      capacity = other.capacity;
      data = other.data;
      other.size = other.capacity = 0;
      other.data = nullptr;
    }
    return *this;
  }

  T& operator[](u32 i) {
#ifndef NDEBUG
    VX_ASSERT(i < size);
#endif
    return data[i];
  }
  const T& operator[](u32 i) const {
#ifndef NDEBUG
    VX_ASSERT(i < size);
#endif
    return data[i];
  }

  Allocator* allocator = nullptr;
  u32 size = 0;
  u32 capacity = 0;
  T* data = nullptr;
};

namespace array {

// Alignment of the storage: the element's own, with 2 raised to 4 so that every
// allocator (the ring ones take 1 or multiples of 4) accepts it.
template <typename T>
constexpr u32 storage_align() {
  return alignof(T) == 1 ? 1u : (alignof(T) < 4 ? 4u : (u32)alignof(T));
}

template <typename T> inline u32 size(const Array<T>& a) { return a.size; }
template <typename T> inline u32 capacity(const Array<T>& a) { return a.capacity; }
template <typename T> inline bool empty(const Array<T>& a) { return a.size == 0; }
template <typename T> inline bool any(const Array<T>& a) { return a.size != 0; }
template <typename T> inline T* begin(Array<T>& a) { return a.data; }
template <typename T> inline T* end(Array<T>& a) { return a.data + a.size; }
template <typename T> inline const T* begin(const Array<T>& a) { return a.data; }
template <typename T> inline const T* end(const Array<T>& a) { return a.data + a.size; }
template <typename T> inline T& front(Array<T>& a) { VX_ASSERT(a.size > 0); return a.data[0]; }
template <typename T> inline T& back(Array<T>& a) { VX_ASSERT(a.size > 0); return a.data[a.size - 1]; }

// Sets the capacity to exactly n (truncating the size when n is below it).
// False, with the array as it was, when the block is refused: for an answer
// that a caller can do without (one a script asked for), where a refusal is
// an error to report rather than the end.
template <typename T>
[[nodiscard]] bool try_set_capacity(Array<T>& a, u32 n) {
  if (n == a.capacity) return true;
  const u32 kept = n < a.size ? n : a.size;
  T* storage = nullptr;
  if (n > 0) {
    VX_ASSERT(a.allocator != nullptr);
    const u64 bytes = (u64)n * sizeof(T);
    if (bytes > 0xFFFFFFFFull) return false;
    storage = (T*)a.allocator->allocate((u32)bytes, storage_align<T>(), "runtime/lib/vx/array",
                                        "set_capacity", __LINE__);
    if (storage == nullptr) return false;
    if (kept) std::memcpy((void*)storage, (const void*)a.data, (size_t)kept * sizeof(T));
  }
  if (a.allocator && a.data) a.allocator->deallocate(a.data);
  a.data = storage;
  a.size = kept;
  a.capacity = n;
  return true;
}

// Sets the capacity to exactly n (truncating the size when n is below it).
template <typename T>
void set_capacity(Array<T>& a, u32 n) {
  // A store that cannot grow cannot go on: the engine ends with the report.
  if (!try_set_capacity(a, n)) memory::out_of_memory((u64)n * sizeof(T), "runtime/lib/vx/array set_capacity");
}

// The larger of 2 * capacity + 8 and min_capacity.
template <typename T>
u32 grown_capacity(const Array<T>& a, u32 min_capacity) {
  u64 n = (u64)a.capacity * 2 + 8;
  if (n < min_capacity) n = min_capacity;
  return n > 0xFFFFFFFFull ? 0xFFFFFFFFu : (u32)n;
}

// Capacity becomes the larger of 2 * capacity + 8 and min_capacity.
template <typename T>
void grow(Array<T>& a, u32 min_capacity = 0) {
  set_capacity(a, grown_capacity(a, min_capacity));
}

// When n exceeds the capacity, sets the capacity to exactly n.
template <typename T>
void reserve(Array<T>& a, u32 n) {
  if (n > a.capacity) set_capacity(a, n);
}

// How many uses in a row an array's storage must be far past its need before
// shrink_past gives it back: an array whose fills alternate between long and
// short keeps its storage instead of freeing and taking it again every use.
inline constexpr u32 kShrinkAfterFarUses = 32;

// Gives back storage that a reused array no longer needs. A use is far past
// the need when the capacity is above `keep` elements and more than four
// times what is needed (`need`, or the size when larger); `far_uses` (a
// counter kept beside the array, starting at 0) counts such uses in a row and
// drops to 0 on any other. At the kShrinkAfterFarUses-th far use in a row the
// capacity becomes the larger of the need and `keep`. Arrays refilled every
// frame or every string call it, so that one large fill does not hold its
// storage for good.
template <typename T>
void shrink_past(Array<T>& a, u32 need, u32 keep, u32& far_uses) {
  const u32 used = need > a.size ? need : a.size;
  if (a.capacity <= keep || a.capacity / 4 <= used) {
    far_uses = 0;
    return;
  }
  if (++far_uses < kShrinkAfterFarUses) return;
  far_uses = 0;
  set_capacity(a, used > keep ? used : keep);
}

// Size becomes n; new elements are not initialised.
template <typename T>
void resize(Array<T>& a, u32 n) {
  if (n > a.capacity) grow(a, n);
  a.size = n;
}

// As resize, but false (the array as it was) when the storage cannot grow.
template <typename T>
[[nodiscard]] bool try_resize(Array<T>& a, u32 n) {
  if (n > a.capacity && !try_set_capacity(a, grown_capacity(a, n))) return false;
  a.size = n;
  return true;
}

template <typename T>
void push_back(Array<T>& a, const std::type_identity_t<T>& value) {
  if (a.size + 1 > a.capacity) {
    // The value may live inside the array's own storage.
    const T copy = value;
    grow(a);
    std::memcpy((void*)&a.data[a.size++], (const void*)&copy, sizeof(T));
    return;
  }
  std::memcpy((void*)&a.data[a.size++], (const void*)&value, sizeof(T));
}

template <typename T>
void pop_back(Array<T>& a) {
  VX_ASSERT(a.size > 0);
  --a.size;
}

// Size becomes 0; the storage stays.
template <typename T>
void clear(Array<T>& a) {
  a.size = 0;
}

// Appends n elements from items (which may be a's own elements), in one copy.
// Storage grows as by push (an empty array gets the larger of n and 8).
template <typename T>
void append(Array<T>& a, const T* items, u32 n) {
  if (n == 0) return;
  const uintptr_t at = (uintptr_t)items, begin = (uintptr_t)a.data;
  const bool own = a.data && at >= begin && at < begin + (uintptr_t)a.size * sizeof(T);
  const u64 offset = own ? (u64)(items - a.data) : 0;
  if (a.size + n > a.capacity) grow(a, a.size + n);
  // Growing moves a's elements, and items with them.
  if (own) items = a.data + offset;
  std::memmove((void*)(a.data + a.size), (const void*)items, (size_t)n * sizeof(T));
  a.size += n;
}

// Appends every element of other (which may be a itself), making room for
// all of them first.
template <typename T>
void append(Array<T>& a, const Array<T>& other) {
  append(a, other.data, other.size);
}

// Makes dst a copy of src: dst keeps its allocator (takes src's when it has
// none); the capacity is exactly src's size.
template <typename T>
void copy(Array<T>& dst, const Array<T>& src) {
  if (&dst == &src) return;
  if (!dst.allocator) dst.allocator = src.allocator;
  dst.size = 0;
  set_capacity(dst, 0);
  if (src.size) {
    set_capacity(dst, src.size);
    std::memcpy((void*)dst.data, (const void*)src.data, (size_t)src.size * sizeof(T));
  }
  dst.size = src.size;
}

}  // namespace array

template <typename T>
Array<T>::Array(const Array& other) : allocator(other.allocator) {
  array::copy(*this, other);
}

template <typename T>
Array<T>& Array<T>::operator=(const Array& other) {
  if (this != &other) {
    if (allocator && data) allocator->deallocate(data);
    data = nullptr;
    size = capacity = 0;
    allocator = other.allocator;
    array::copy(*this, other);
  }
  return *this;
}

// Range-for over the elements in use.
template <typename T> inline T* begin(Array<T>& a) { return a.data; }
template <typename T> inline T* end(Array<T>& a) { return a.data + a.size; }
template <typename T> inline const T* begin(const Array<T>& a) { return a.data; }
template <typename T> inline const T* end(const Array<T>& a) { return a.data + a.size; }

}  // namespace vx
