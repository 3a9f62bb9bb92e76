#pragma once
// Stream helpers shared by the draw-context sources: the per-commit stream
// limits, appends that grow the storage geometrically (vx::array::append
// reserves exactly, which would make a frame of many small appends
// quadratic), and a copy that keeps capacity.
#include <cstring>

#include "render/vexa.draw.h"
#include "vx/array.h"

namespace vexa::render::draw {

// Floats one stream of a context may hold per commit (4M vertices, 64 MiB):
// far above a frame's drawing (10,000 rectangles are 60,000 vertices), low
// enough that a runaway shape costs neither gigabytes nor seconds.
inline constexpr u64 kMaxStreamFloats = 1ull << 24;
// Vertices of the 3D streams per commit (64 MiB per stream): far above any
// frame's drawing, with every index and byte size inside 32 bits.
inline constexpr u64 kMaxVertices3D = 1ull << 22;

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

// The length of the list that drawing of a kind appends to (vertices for shapes).
inline u32 drawn_size(const Context& c, u8 kind) {
  switch (kind) {
    case kDrawnShapes: return c.positions.size / 4;
    case kDrawnTexts: return c.texts.size;
    case kDrawnCallerTexts: return c.external_texts.size;
    case kDrawnImages: return c.images.size;
    default: return 0;
  }
}

// Closes the open segment of a grouped context's drawing.
inline void close_segment(Context& c) {
  if (c.open_kind == kDrawnNone) return;
  const Segment s{c.open_kind, drawn_size(c, c.open_kind)};
  vx::array::push_back(c.segments, s);
  c.open_kind = kDrawnNone;
}

// Called before drawing of a kind is appended: in a grouped context, drawing
// of another kind than the open segment's opens a segment of its own.
inline void note_kind(Context& c, u8 kind) {
  if (!c.sort_group || c.open_kind == kind) return;
  close_segment(c);
  c.open_kind = kind;
  if (kind == kDrawnImages) c.images_open = c.images.size;
}

// dst becomes a copy of src, reusing dst's storage when it is large enough.
template <typename T>
inline void assign(vx::Array<T>& dst, const vx::Array<T>& src) {
  dst.size = 0;
  push_values(dst, src.data, src.size);
}

}  // namespace vexa::render::draw
