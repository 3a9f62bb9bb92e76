#pragma once
// vx::Queue<T>: ring queue of plain values over a vx::Array whose size is the
// ring's length. Element i (0 = front) is storage[(offset + i) % length]. When
// full it grows to 2 * length + 8 and moves the wrapped front part to the end.

#include <cstring>
#include <type_traits>

#include "vx/array.h"

namespace vx {

template <typename T>
struct Queue {
  Queue() = default;
  explicit Queue(Allocator& a) : storage(a) {}

  T& operator[](u32 i) { return storage.data[(offset + i) % storage.size]; }
  const T& operator[](u32 i) const { return storage.data[(offset + i) % storage.size]; }

  Array<T> storage;
  u32 size = 0;
  u32 offset = 0;
};

namespace queue {

template <typename T> inline u32 size(const Queue<T>& q) { return q.size; }
template <typename T> inline bool empty(const Queue<T>& q) { return q.size == 0; }

template <typename T>
void push_back(Queue<T>& q, const std::type_identity_t<T>& value) {
  const T item = value;
  if (q.size == q.storage.size) {
    const u32 old_len = q.storage.size;
    const u32 new_len = old_len * 2 + 8;
    array::resize(q.storage, new_len);
    if (q.offset + q.size > old_len) {
      const u32 tail = old_len - q.offset;
      std::memmove((void*)(q.storage.data + (new_len - tail)), (const void*)(q.storage.data + q.offset),
                   (size_t)tail * sizeof(T));
      q.offset += new_len - old_len;
    }
  }
  q.storage.data[(q.offset + q.size) % q.storage.size] = item;
  ++q.size;
}

// Takes the front value; the queue must not be empty.
template <typename T>
T pop_front(Queue<T>& q) {
  VX_ASSERT(q.size > 0);
  const T v = q.storage.data[q.offset % q.storage.size];
  q.offset = (q.offset + 1) % q.storage.size;
  --q.size;
  return v;
}

template <typename T>
T& front(Queue<T>& q) {
  VX_ASSERT(q.size > 0);
  return q.storage.data[q.offset % q.storage.size];
}

template <typename T>
void clear(Queue<T>& q) {
  q.size = 0;
  q.offset = 0;
}

}  // namespace queue
}  // namespace vx
