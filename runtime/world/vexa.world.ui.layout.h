#pragma once
// The UI layout solver: rectangles for a tree of items from per-item box-model
// flags (how an item arranges its children), placement flags (how an item sits
// in its parent), sizes, margins and size limits. Self-contained (standard
// library only), 16-bit integer geometry, one solve per lay_run_context.
//
// Use: lay_init_context once; per solve lay_reset_context, lay_item for every
// item (item 0 is the root), lay_insert to build the tree, the setters,
// lay_run_context, then read each item's rect; lay_destroy_context at the end.
//
// The horizontal axis is solved fully (sizes, then placement) before the
// vertical one, so that wrapping decided horizontally feeds the vertical
// sizes. Broken arguments (ids out of range, inserting the root or an item
// twice, flags outside their masks) are reported on stderr and the call does
// nothing, so that no caller can bring the process down through the solver.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vexa::world {

// Box model of an item: how it arranges its children (flags bits 0-4).
inline constexpr uint32_t LAY_ROW = 0x002;
inline constexpr uint32_t LAY_COLUMN = 0x003;
inline constexpr uint32_t LAY_LAYOUT = 0x000;
inline constexpr uint32_t LAY_FLEX = 0x002;
inline constexpr uint32_t LAY_NOWRAP = 0x000;
inline constexpr uint32_t LAY_WRAP = 0x004;
inline constexpr uint32_t LAY_START = 0x008;
inline constexpr uint32_t LAY_MIDDLE = 0x000;
inline constexpr uint32_t LAY_END = 0x010;
inline constexpr uint32_t LAY_JUSTIFY = 0x018;
// Placement of an item in its parent (flags bits 5-9).
inline constexpr uint32_t LAY_LEFT = 0x020;
inline constexpr uint32_t LAY_TOP = 0x040;
inline constexpr uint32_t LAY_RIGHT = 0x080;
inline constexpr uint32_t LAY_BOTTOM = 0x100;
inline constexpr uint32_t LAY_HFILL = 0x0A0;
inline constexpr uint32_t LAY_VFILL = 0x140;
inline constexpr uint32_t LAY_HCENTER = 0x000;
inline constexpr uint32_t LAY_VCENTER = 0x000;
inline constexpr uint32_t LAY_CENTER = 0x000;
inline constexpr uint32_t LAY_FILL = 0x1E0;
inline constexpr uint32_t LAY_BREAK = 0x200;
// State bits kept by the solver (bits 10-12).
inline constexpr uint32_t LAY_ITEM_INSERTED = 0x400;
inline constexpr uint32_t LAY_ITEM_HFIXED = 0x800;
inline constexpr uint32_t LAY_ITEM_VFIXED = 0x1000;
inline constexpr uint32_t LAY_ITEM_BOX_MASK = 0x1F;
inline constexpr uint32_t LAY_ITEM_LAYOUT_MASK = 0x3E0;
inline constexpr uint32_t LAY_INVALID_ID = 0xFFFFFFFFu;

struct lay_item_t {
  uint32_t flags;
  uint32_t first_child;
  uint32_t next_sibling;
  int16_t margins[4];  // left, top, right, bottom
  int16_t size[2];     // 0: from the content
  int16_t min[2];
  int16_t max[2];
};

// x, y, width, height: rect[d] is the position and rect[2 + d] the size on axis d.
struct lay_rect_t {
  int16_t v[4];
};

// Items and rects share one block from the C heap: capacity items, then
// capacity rects.
struct lay_context {
  lay_item_t* items;
  lay_rect_t* rects;
  uint32_t capacity;
  uint32_t count;
};

namespace lay_detail {

inline void report(const char* expression) {
  std::fprintf(stderr, "[ui layout] refused: `%s` failed\n", expression);
}

inline int16_t clamp16(int v) { return (int16_t)(v < -32768 ? -32768 : (v > 32767 ? 32767 : v)); }
inline int imin(int a, int b) { return a < b ? a : b; }
inline int imax(int a, int b) { return a > b ? a : b; }
inline float fmin(float a, float b) { return a < b ? a : b; }

// Grows the block to `capacity` items and rects, moving the rects to their
// new place after the items.
inline bool grow(lay_context* ctx, uint32_t capacity) {
  const size_t bytes = (size_t)capacity * (sizeof(lay_item_t) + sizeof(lay_rect_t));
  void* block = std::realloc(ctx->items, bytes);
  if (!block) return false;
  lay_item_t* items = (lay_item_t*)block;
  lay_rect_t* old_rects = (lay_rect_t*)(items + ctx->capacity);
  lay_rect_t* rects = (lay_rect_t*)(items + capacity);
  if (ctx->count) std::memmove(rects, old_rects, (size_t)ctx->count * sizeof(lay_rect_t));
  ctx->items = items;
  ctx->rects = rects;
  ctx->capacity = capacity;
  return true;
}

inline bool valid(const lay_context* ctx, uint32_t id) {
  if (id != LAY_INVALID_ID && id < ctx->count) return true;
  report("id != LAY_INVALID_ID && id < ctx->count");
  return false;
}

// The placement of an item on axis d: 0x20 start, 0x80 end, 0xA0 both, 0 centre.
inline uint32_t placement(uint32_t flags, int d) { return ((flags & LAY_ITEM_LAYOUT_MASK) >> d) & 0xA0; }

// Start margin, size and end margin of a child on axis d.
inline int extent(const lay_context* ctx, uint32_t c, int d) {
  const lay_rect_t& r = ctx->rects[c];
  return r.v[d] + r.v[2 + d] + ctx->items[c].margins[2 + d];
}

inline int stacked_size(const lay_context* ctx, uint32_t item, int d) {
  int need = 0;
  for (uint32_t c = ctx->items[item].first_child; c != LAY_INVALID_ID; c = ctx->items[c].next_sibling)
    need += extent(ctx, c, d);
  return need;
}

inline int overlay_size(const lay_context* ctx, uint32_t item, int d) {
  int need = 0;
  for (uint32_t c = ctx->items[item].first_child; c != LAY_INVALID_ID; c = ctx->items[c].next_sibling)
    need = imax(need, extent(ctx, c, d));
  return need;
}

// The longest line of a wrapping row (lines start at children marked LAY_BREAK).
inline int wrapped_stacked_size(const lay_context* ctx, uint32_t item, int d) {
  int line = 0, longest = 0;
  for (uint32_t c = ctx->items[item].first_child; c != LAY_INVALID_ID; c = ctx->items[c].next_sibling) {
    if (ctx->items[c].flags & LAY_BREAK) {
      longest = imax(longest, line);
      line = 0;
    }
    line += extent(ctx, c, d);
  }
  return imax(longest, line);
}

// The sum over the lines of a wrapping row of each line's largest extent.
inline int wrapped_overlay_size(const lay_context* ctx, uint32_t item, int d) {
  int line = 0, total = 0;
  for (uint32_t c = ctx->items[item].first_child; c != LAY_INVALID_ID; c = ctx->items[c].next_sibling) {
    if (ctx->items[c].flags & LAY_BREAK) {
      total += line;
      line = 0;
    }
    line = imax(line, extent(ctx, c, d));
  }
  return total + line;
}

inline void calc_size(lay_context* ctx, uint32_t item, int d) {
  for (uint32_t c = ctx->items[item].first_child; c != LAY_INVALID_ID; c = ctx->items[c].next_sibling)
    calc_size(ctx, c, d);
  lay_item_t& it = ctx->items[item];
  lay_rect_t& r = ctx->rects[item];
  r.v[d] = it.margins[d];
  int s = it.size[d];
  if (s == 0) {
    switch (it.flags & 7) {
      case LAY_COLUMN | LAY_WRAP:
        s = d == 1 ? stacked_size(ctx, item, 1) : overlay_size(ctx, item, 0);
        break;
      case LAY_ROW | LAY_WRAP:
        s = d == 0 ? wrapped_stacked_size(ctx, item, 0) : wrapped_overlay_size(ctx, item, 1);
        break;
      case LAY_COLUMN:
      case LAY_ROW:
        s = (int)(it.flags & 1) == d ? stacked_size(ctx, item, d) : overlay_size(ctx, item, d);
        break;
      default:
        s = overlay_size(ctx, item, d);
        break;
    }
  }
  // The maximum wins over a larger minimum; given sizes are clamped too.
  r.v[2 + d] = clamp16(imin(it.max[d], imax(s, it.min[d])));
}

// Children from `start` up to (not including) `end` laid over one another in
// `space` from `offset`, each squeezed to fit.
inline void squeezed_overlay(lay_context* ctx, int d, uint32_t start, uint32_t end, int offset, int space) {
  for (uint32_t c = start; c != end; c = ctx->items[c].next_sibling) {
    const lay_item_t& ci = ctx->items[c];
    lay_rect_t& r = ctx->rects[c];
    const int end_margin = ci.margins[2 + d];
    const int room = imax(0, space - r.v[d] - end_margin);
    int size = r.v[2 + d];
    switch (placement(ci.flags, d)) {
      case 0:  // centre
        size = imin(size, room);
        r.v[d] = clamp16(r.v[d] + (space - size) / 2 - end_margin);
        break;
      case 0x80:  // end
        size = imin(size, room);
        r.v[d] = clamp16(space - size - end_margin);
        break;
      case 0xA0:  // fill
        size = room;
        break;
      default:  // start
        size = imin(size, room);
        break;
    }
    r.v[2 + d] = clamp16(size);
    r.v[d] = clamp16(r.v[d] + offset);
  }
}

// Squeezed overlays line by line; returns the end offset.
inline int wrapped_squeezed_overlay(lay_context* ctx, uint32_t item, int d) {
  int offset = ctx->rects[item].v[d];
  int line = 0;
  uint32_t start = ctx->items[item].first_child;
  for (uint32_t c = start; c != LAY_INVALID_ID; c = ctx->items[c].next_sibling) {
    if (ctx->items[c].flags & LAY_BREAK) {
      squeezed_overlay(ctx, d, start, c, offset, line);
      offset += line;
      start = c;
      line = 0;
    }
    line = imax(line, extent(ctx, c, d));
  }
  squeezed_overlay(ctx, d, start, LAY_INVALID_ID, offset, line);
  offset += line;
  return offset;
}

inline void overlay(lay_context* ctx, uint32_t item, int d) {
  const int offset = ctx->rects[item].v[d];
  const int space = ctx->rects[item].v[2 + d];
  for (uint32_t c = ctx->items[item].first_child; c != LAY_INVALID_ID; c = ctx->items[c].next_sibling) {
    const lay_item_t& ci = ctx->items[c];
    lay_rect_t& r = ctx->rects[c];
    switch (placement(ci.flags, d)) {
      case 0:
        r.v[d] = clamp16(r.v[d] + (space - r.v[2 + d]) / 2 - ci.margins[2 + d]);
        break;
      case 0x80:
        r.v[d] = clamp16(r.v[d] + space - r.v[2 + d] - ci.margins[d] - ci.margins[2 + d]);
        break;
      case 0xA0:
        r.v[2 + d] = clamp16(imax(0, space - r.v[d] - ci.margins[2 + d]));
        break;
      default:
        break;
    }
    r.v[d] = clamp16(r.v[d] + offset);
  }
}

// Children stacked along axis d, line by line when wrapping.
inline void stacked(lay_context* ctx, uint32_t item, int d, bool wrap) {
  const uint32_t item_flags = ctx->items[item].flags;
  const lay_rect_t ir = ctx->rects[item];
  const int space = ir.v[2 + d];
  const float max_x2 = (float)(ir.v[d] + space);
  uint32_t start = ctx->items[item].first_child;
  while (start != LAY_INVALID_ID) {
    int used = 0;
    uint32_t fillers = 0, squeezable = 0, total = 0;
    uint32_t end = LAY_INVALID_ID;
    for (uint32_t c = start; c != LAY_INVALID_ID; c = ctx->items[c].next_sibling) {
      lay_item_t& ci = ctx->items[c];
      const lay_rect_t& r = ctx->rects[c];
      int extend = used;
      if (placement(ci.flags, d) == 0xA0) {
        ++fillers;
        extend += r.v[d] + ci.margins[2 + d];
      } else {
        if (!(ci.flags & (LAY_ITEM_HFIXED << d))) ++squeezable;
        extend += r.v[d] + r.v[2 + d] + ci.margins[2 + d];
      }
      if (wrap && total > 0 && (extend > space || (ci.flags & LAY_BREAK))) {
        end = c;
        ci.flags |= LAY_BREAK;
        break;
      }
      used = extend;
      ++total;
    }
    const int16_t extra = (int16_t)(space - used);
    float filler = 0, spacer = 0, extra_margin = 0, eater = 0;
    if (extra > 0) {
      if (fillers) {
        filler = (float)extra / (float)fillers;
      } else if (total) {
        switch (item_flags & LAY_JUSTIFY) {
          case LAY_JUSTIFY:
            // The spacer goes between children: none for a single one.
            if (total > 1) spacer = (float)extra / (float)(total - 1);
            break;
          case LAY_START:
            break;
          case LAY_END:
            extra_margin = (float)extra;
            break;
          default:
            extra_margin = (float)extra / 2.0f;
            break;
        }
      }
    } else if (!wrap && extra < 0 && squeezable) {
      eater = (float)extra / (float)squeezable;
    }
    float x = (float)ir.v[d];
    for (uint32_t c = start; c != end; c = ctx->items[c].next_sibling) {
      const lay_item_t& ci = ctx->items[c];
      lay_rect_t& r = ctx->rects[c];
      x += (float)r.v[d] + extra_margin;
      float x1;
      if (placement(ci.flags, d) == 0xA0)
        x1 = x + filler;
      else if (ci.flags & (LAY_ITEM_HFIXED << d))
        x1 = x + (float)r.v[2 + d];
      else
        x1 = x + ((float)r.v[2 + d] + eater > 0.0f ? (float)r.v[2 + d] + eater : 0.0f);
      const int ix0 = (int)x;
      const int ix1 = wrap ? (int)fmin(max_x2 - (float)ci.margins[2 + d], x1) : (int)x1;
      r.v[d] = clamp16(ix0);
      r.v[2 + d] = clamp16(ix1 - ix0);
      x = x1 + (float)ci.margins[2 + d];
      extra_margin = spacer;
    }
    start = end;
  }
}

inline void arrange(lay_context* ctx, uint32_t item, int d) {
  const uint32_t flags = ctx->items[item].flags;
  switch (flags & 7) {
    case LAY_COLUMN | LAY_WRAP:
      if (d == 1) {
        stacked(ctx, item, 1, true);
        const int offset = wrapped_squeezed_overlay(ctx, item, 0);
        ctx->rects[item].v[2] = clamp16(offset - ctx->rects[item].v[0]);
      }
      break;
    case LAY_ROW | LAY_WRAP:
      if (d == 0)
        stacked(ctx, item, 0, true);
      else
        (void)wrapped_squeezed_overlay(ctx, item, 1);
      break;
    case LAY_COLUMN:
    case LAY_ROW:
      if ((int)(flags & 1) == d)
        stacked(ctx, item, d, false);
      else
        squeezed_overlay(ctx, d, ctx->items[item].first_child, LAY_INVALID_ID, ctx->rects[item].v[d],
                         ctx->rects[item].v[2 + d]);
      break;
    default:
      overlay(ctx, item, d);
      break;
  }
  for (uint32_t c = ctx->items[item].first_child; c != LAY_INVALID_ID; c = ctx->items[c].next_sibling)
    arrange(ctx, c, d);
}

}  // namespace lay_detail

inline void lay_init_context(lay_context* ctx) { std::memset(ctx, 0, sizeof *ctx); }

// Grows the storage to `count` items when it holds fewer.
inline void lay_reserve_items_capacity(lay_context* ctx, uint32_t count) {
  if (count >= ctx->capacity && !lay_detail::grow(ctx, count))
    lay_detail::report("reserve: out of memory");
}

inline void lay_reset_context(lay_context* ctx) { ctx->count = 0; }

inline void lay_destroy_context(lay_context* ctx) {
  std::free(ctx->items);
  ctx->items = nullptr;
  ctx->rects = nullptr;
  ctx->capacity = 0;
  ctx->count = 0;
}

// Appends an item: no children, no size, no margins, max 0x7FFF; LAY_INVALID_ID
// when the storage cannot grow.
inline uint32_t lay_item(lay_context* ctx) {
  const uint32_t id = ctx->count;
  if (id >= ctx->capacity) {
    const uint32_t capacity = ctx->capacity == 0 ? 32 : ctx->capacity * 4;
    if (!lay_detail::grow(ctx, capacity)) {
      lay_detail::report("lay_item: out of memory");
      return LAY_INVALID_ID;
    }
  }
  ++ctx->count;
  lay_item_t& it = ctx->items[id];
  std::memset(&it, 0, sizeof it);
  it.first_child = LAY_INVALID_ID;
  it.next_sibling = LAY_INVALID_ID;
  it.max[0] = it.max[1] = 0x7FFF;
  std::memset(&ctx->rects[id], 0, sizeof(lay_rect_t));
  return id;
}

// Appends `child` to the children of `parent`.
inline void lay_insert(lay_context* ctx, uint32_t parent, uint32_t child) {
  if (!lay_detail::valid(ctx, parent) || !lay_detail::valid(ctx, child)) return;
  if (child == 0) return lay_detail::report("child != 0");
  if (parent == child) return lay_detail::report("parent != child");
  lay_item_t& c = ctx->items[child];
  if (c.flags & LAY_ITEM_INSERTED) return lay_detail::report("!(pchild->flags & LAY_ITEM_INSERTED)");
  lay_item_t& p = ctx->items[parent];
  if (p.first_child == LAY_INVALID_ID) {
    p.first_child = child;
  } else {
    uint32_t last = p.first_child;
    while (ctx->items[last].next_sibling != LAY_INVALID_ID) last = ctx->items[last].next_sibling;
    ctx->items[last].next_sibling = child;
  }
  c.next_sibling = LAY_INVALID_ID;
  c.flags |= LAY_ITEM_INSERTED;
}

// Inserts `later` right after `earlier` among the children of earlier's
// parent: appending to a long list without walking it.
inline void lay_append(lay_context* ctx, uint32_t earlier, uint32_t later) {
  if (!lay_detail::valid(ctx, earlier) || !lay_detail::valid(ctx, later)) return;
  if (later == 0) return lay_detail::report("later != 0");
  if (earlier == later) return lay_detail::report("earlier != later");
  lay_item_t& l = ctx->items[later];
  if (l.flags & LAY_ITEM_INSERTED) return lay_detail::report("!(plater->flags & LAY_ITEM_INSERTED)");
  lay_item_t& e = ctx->items[earlier];
  if (!(e.flags & LAY_ITEM_INSERTED)) return lay_detail::report("earlier->flags & LAY_ITEM_INSERTED");
  l.next_sibling = e.next_sibling;
  l.flags |= LAY_ITEM_INSERTED;
  e.next_sibling = later;
}

// Width and height; 0 sizes the axis from the content.
inline void lay_set_size(lay_context* ctx, uint32_t item, int16_t width, int16_t height) {
  if (!lay_detail::valid(ctx, item)) return;
  lay_item_t& it = ctx->items[item];
  it.size[0] = width;
  it.size[1] = height;
  it.flags = (it.flags & ~(LAY_ITEM_HFIXED | LAY_ITEM_VFIXED)) | (width != 0 ? LAY_ITEM_HFIXED : 0) |
             (height != 0 ? LAY_ITEM_VFIXED : 0);
}

inline void lay_set_behave(lay_context* ctx, uint32_t item, uint32_t flags) {
  if (!lay_detail::valid(ctx, item)) return;
  if ((flags & LAY_ITEM_LAYOUT_MASK) != flags) return lay_detail::report("(flags & LAY_ITEM_LAYOUT_MASK) == flags");
  lay_item_t& it = ctx->items[item];
  it.flags = (it.flags & ~LAY_ITEM_LAYOUT_MASK) | flags;
}

inline void lay_set_contain(lay_context* ctx, uint32_t item, uint32_t flags) {
  if (!lay_detail::valid(ctx, item)) return;
  if ((flags & LAY_ITEM_BOX_MASK) != flags) return lay_detail::report("(flags & LAY_ITEM_BOX_MASK) == flags");
  lay_item_t& it = ctx->items[item];
  it.flags = (it.flags & ~LAY_ITEM_BOX_MASK) | flags;
}

inline void lay_set_min_max(lay_context* ctx, uint32_t item, const int16_t min[2], const int16_t max[2]) {
  if (!lay_detail::valid(ctx, item)) return;
  lay_item_t& it = ctx->items[item];
  it.min[0] = min[0], it.min[1] = min[1];
  it.max[0] = max[0], it.max[1] = max[1];
}

inline void lay_set_margins_ltrb(lay_context* ctx, uint32_t item, int16_t l, int16_t t, int16_t r, int16_t b) {
  if (!lay_detail::valid(ctx, item)) return;
  lay_item_t& it = ctx->items[item];
  it.margins[0] = l, it.margins[1] = t, it.margins[2] = r, it.margins[3] = b;
}

// Solves every item from the root (item 0).
inline void lay_run_context(lay_context* ctx) {
  if (ctx == nullptr) return lay_detail::report("ctx != NULL");
  if (ctx->count == 0) return;
  lay_detail::calc_size(ctx, 0, 0);
  lay_detail::arrange(ctx, 0, 0);
  lay_detail::calc_size(ctx, 0, 1);
  lay_detail::arrange(ctx, 0, 1);
}

// The solved rect of an item (zeros for an id out of range).
inline lay_rect_t lay_get_rect(const lay_context* ctx, uint32_t item) {
  if (!lay_detail::valid(ctx, item)) return lay_rect_t{{0, 0, 0, 0}};
  return ctx->rects[item];
}

}  // namespace vexa::world
