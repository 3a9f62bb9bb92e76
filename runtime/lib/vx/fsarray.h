#pragma once
// vx::FSArray: array whose element size is fixed when it is constructed, so a
// value type chosen at run time can be held (block field values). Elements are
// raw bytes; an optional maximum capacity (0 = none) bounds growth. Operations
// live in namespace vx::fsarray.

#include "vx/memory.h"
#include "vx/types.h"

namespace vx {

struct FSArray {
  FSArray() = default;
  FSArray(Allocator& a, u32 element_size, u32 capacity_max = 0)
      : allocator(&a), _element_size(element_size), _capacity_max(capacity_max) {}
  ~FSArray();
  FSArray(const FSArray&) = delete;
  FSArray& operator=(const FSArray&) = delete;
  FSArray(FSArray&& other) noexcept;
  FSArray& operator=(FSArray&& other) noexcept;

  Allocator* allocator = nullptr;
  u32 _element_size = 0;
  u32 size = 0;
  u32 _capacity = 0;
  u32 _capacity_max = 0;
  u8* data = nullptr;
};

namespace fsarray {

inline u32 size(const FSArray& a) { return a.size; }
inline u32 element_size(const FSArray& a) { return a._element_size; }
inline u32 capacity(const FSArray& a) { return a._capacity; }

// Sets the capacity to exactly n (truncating the size when n is below it).
// Exceeding a set maximum reports the assertion "new_capacity <= a._capacity_max"
// and leaves the array unchanged.
void set_capacity(FSArray& a, u32 new_capacity);
// Size becomes n; when the capacity is below n it becomes max(2 * capacity + 8, n).
// When a set maximum refuses that growth, the array stays as it was.
void resize(FSArray& a, u32 n);
// Appends one element, copying `length` bytes (at most the element size) into
// its slot; the rest of the slot is left as it was. Returns its index.
u32 push(FSArray& a, const void* bytes, u32 length);
// Address of element `index` (which must lie below the capacity).
u8* get(const FSArray& a, u32 index);

}  // namespace fsarray
}  // namespace vx
