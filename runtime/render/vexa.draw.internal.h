#pragma once
// Stream helpers shared by the draw-context sources: the per-commit stream
// limits, appends that grow the storage geometrically (vx::array::append
// reserves exactly, which would make a frame of many small appends
// quadratic), and a copy that keeps capacity.
#include <cstring>
#include <new>

#include "render/vexa.draw.h"
#include "render/vexa.render.h"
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

// A new batch record T (a geometry over four vertex buffers in the shape
// layout, ImageBatch or ShapeBatch) from the context's allocator, its
// geometry drawing triangles with `material` and appended to `list`; null
// when the geometry cannot be made.
template <typename T>
T* new_batch(Context& c, vx::Array<T*>& list, u32 material) {
  Render* r = c.render;
  const u32 geometry = create_geometry(r, 3, material, 0);
  if (!geometry) return nullptr;
  vx::Allocator& a = *c.allocator;
  T* b = new (a.allocate(sizeof(T), alignof(T), __FILE__, "create", __LINE__)) T();
  b->geometry = geometry;
  static const u8 kZeros[16] = {};
  for (u32 slot = 0; slot < 4; ++slot) {
    r->device->create_vertex_buffer(&b->vertex_buffers[slot], kZeros, 16);
    geometry_set_vertex_buffer(r, geometry, slot, b->vertex_buffers[slot]);
  }
  vx::array::push_back(list, b);
  return b;
}

// Destroys every batch record of `list` with its geometry (out of the
// context's set) and buffers, and empties the list.
template <typename T>
void release_batch_records(Context& c, vx::Array<T*>& list) {
  Render* r = c.render;
  for (T* b : list) {
    if (valid_geometry(r, b->geometry)) {
      set_remove(r, c.set, b->geometry);
      destroy_geometry(r, b->geometry);
    }
    for (u32 vb : b->vertex_buffers)
      if (vb) r->device->destroy_vertex_buffer(vb);
    b->~T();
    c.allocator->deallocate(b);
  }
  vx::array::clear(list);
}

// dst becomes a copy of src, reusing dst's storage when it is large enough.
template <typename T>
inline void assign(vx::Array<T>& dst, const vx::Array<T>& src) {
  dst.size = 0;
  push_values(dst, src.data, src.size);
}

}  // namespace vexa::render::draw
