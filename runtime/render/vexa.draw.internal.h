#pragma once
// Stream helpers shared by the draw-context sources: appends that grow the
// storage geometrically (vx::array::append reserves exactly, which would make
// a frame of many small appends quadratic), and a copy that keeps capacity.
#include <cstring>

#include "vx/array.h"

namespace vexa::render::draw {

// Makes room for `more` elements past the size, doubling the capacity.
template <typename T>
inline void ensure_room(vx::Array<T>& a, u32 more) {
  if (a.size + more > a.capacity) vx::array::grow(a, a.size + more);
}

template <typename T>
inline void push_values(vx::Array<T>& a, const T* values, u32 n) {
  if (n == 0) return;
  ensure_room(a, n);
  std::memcpy((void*)(a.data + a.size), (const void*)values, (size_t)n * sizeof(T));
  a.size += n;
}

// dst becomes a copy of src, reusing dst's storage when it is large enough.
template <typename T>
inline void assign(vx::Array<T>& dst, const vx::Array<T>& src) {
  dst.size = 0;
  push_values(dst, src.data, src.size);
}

}  // namespace vexa::render::draw
