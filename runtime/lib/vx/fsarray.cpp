/*
 * Manages a growable byte buffer whose element size is chosen at run time. Both resize and push
 * obtain room through set_capacity, the one place that allocates and copies storage, while get and
 * push turn an index into a byte offset. Elements are moved with memcpy and no destructors run on
 * them, so they must be plain bytes that own nothing.
 */
#include "vx/fsarray.h"

#include <cstring>

#include "vx/assert.h"

namespace vx {

FSArray::~FSArray() {
  if (allocator && data) allocator->deallocate(data);
  data = nullptr;
}

FSArray::FSArray(FSArray&& other) noexcept
    : allocator(other.allocator),
      _element_size(other._element_size),
      size(other.size),
      _capacity(other._capacity),
      _capacity_max(other._capacity_max),
      data(other.data) {
  // The source keeps its allocator, element size and maximum, so it is left empty but can be
  // filled again.
  other.size = other._capacity = 0;
  other.data = nullptr;
}

FSArray& FSArray::operator=(FSArray&& other) noexcept {
  if (this != &other) {
    if (allocator && data) allocator->deallocate(data);
    allocator = other.allocator;
    _element_size = other._element_size;
    size = other.size;
    _capacity = other._capacity;
    _capacity_max = other._capacity_max;
    data = other.data;
    other.size = other._capacity = 0;
    other.data = nullptr;
  }
  return *this;
}

namespace fsarray {

static constexpr const char* kSource = "runtime/lib/vx/fsarray";

void set_capacity(FSArray& a, u32 new_capacity) {
  if (new_capacity == a._capacity) return;
  if (a._capacity_max != 0 && new_capacity > a._capacity_max) {
    vexa::debug_assert(kSource, __LINE__, "new_capacity <= a._capacity_max",
                       nullptr);
    return;
  }
  // Truncating first keeps the copy below within the new storage.
  if (new_capacity < a.size) a.size = new_capacity;
  u8* storage = nullptr;
  if (new_capacity != 0) {
    VX_ASSERT(a.allocator != nullptr);
    // The product is taken in 64 bits: 0x20000000 elements of 16 bytes would wrap to 0 in 32 bits.
    const u64 bytes = (u64)new_capacity * a._element_size;
    // A store that cannot grow cannot go on: the engine ends with the report.
    if (bytes > 0xFFFFFFFFull) memory::out_of_memory(bytes, "runtime/lib/vx/fsarray set_capacity");
    storage = (u8*)a.allocator->allocate((u32)bytes, 8, nullptr, nullptr, kNoLine);
    if (storage == nullptr) memory::out_of_memory(bytes, "runtime/lib/vx/fsarray set_capacity");
    if (a.size) std::memcpy(storage, a.data, (size_t)a.size * a._element_size);
  }
  if (a.allocator && a.data) a.allocator->deallocate(a.data);
  a.data = storage;
  a._capacity = new_capacity;
}

void resize(FSArray& a, u32 n) {
  if (a._capacity < n) {
    // From capacity 8, a request for 10 gives 24, while one for 100 gives exactly 100.
    u64 c = (u64)a._capacity * 2 + 8;
    if (c < n) c = n;
    set_capacity(a, (u32)(c > 0xFFFFFFFFull ? 0xFFFFFFFFull : c));
    // A growth refused by the maximum keeps the size within the storage.
    if (a._capacity < n) return;
  }
  a.size = n;
}

u32 push(FSArray& a, const void* bytes, u32 length) {
  if (length > a._element_size) assert_fail("length <= a._element_size", kSource, __LINE__);
  if (a._capacity < a.size + 1) set_capacity(a, a._capacity * 2 + 8);
  const u32 index = a.size++;
  // When set_capacity refuses growth at the maximum, the capacity still equals the old size, so
  // this check ends the process before any byte is written.
  if (index >= a._capacity) assert_fail("index >= 0 && index < a._capacity", kSource, __LINE__);
  if (length) std::memcpy(a.data + (size_t)index * a._element_size, bytes, length);
  return index;
}

u8* get(const FSArray& a, u32 index) {
  if (index >= a._capacity) assert_fail("index >= 0 && index < a._capacity", kSource, __LINE__);
  return a.data + (size_t)index * a._element_size;
}

}  // namespace fsarray
}  // namespace vx
