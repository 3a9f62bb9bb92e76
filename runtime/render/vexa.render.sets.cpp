// Render sets and set drawing: sets of geometry with child sets, gathering a
// set's geometry depth first, the depth key of a geometry, the rules that say
// which render layers of a path draw it, and draw_set, which hands each layer
// its items and runs the path's executors in order. A child set that died is
// skipped when gathering, and a child that would make a set reachable from
// itself is refused, so gathering always ends; both walks visit each set once.

#include <cstring>
#include <new>

#include "render/vexa.render.h"
#include "vexa.log.h"
#include "vx/pages.h"
#include "vexa.runtime.tick.h"

namespace vexa::render {

namespace {

constexpr ID32 kFieldFrameTime = hash32("frame.time");
constexpr ID32 kFieldFrameIndex = hash32("frame.index");

RenderSet* live(Render* render, u32 set, const char* what) {
  if (render && render->_sets.valid(set)) {
    RenderSet* s = render->_sets.get(set);
    if (s) return s;
  }
  vexa::log::error("vexa / render / set / {}: invalid render set {}\n", what, set);
  return nullptr;
}

RenderSet* new_set(Render* render) {
  vx::Allocator& a = *render->allocator;
  void* p = a.allocate(sizeof(RenderSet), alignof(RenderSet), __FILE__, "create_set", __LINE__);
  auto* s = new (p) RenderSet();
  s->_geo = vx::Array<u32>(a);
  s->children = vx::Array<u32>(a);
  s->where = vx::Hash<RenderSetEntries>(a);
  s->next_same = vx::Array<u32>(a);
  return s;
}

// Files entry `at` of the set (a live one) under its geometry: the geometry's
// first entry when it has none yet, else linked after its last.
void index_entry(RenderSet* s, u32 at) {
  const u32 geometry = s->_geo.data[at];
  s->next_same.data[at] = ~0u;
  const u32 e = vx::hash::detail::find_index(s->where, geometry);
  if (e == vx::Hash<RenderSetEntries>::END) {
    vx::hash::set(s->where, geometry, RenderSetEntries{at, at});
    return;
  }
  RenderSetEntries& w = s->where._entries.data[e].value;
  s->next_same.data[w.last] = at;
  w.last = at;
}

void build_index(RenderSet* s) {
  vx::hash::clear(s->where);
  vx::hash::reserve(s->where, s->_geo.size - s->holes);
  s->next_same.size = 0;
  vx::array::resize(s->next_same, s->_geo.size);
  for (u32 i = 0; i < s->_geo.size; ++i)
    if (s->_geo.data[i] != 0) index_entry(s, i);
  s->indexed = true;
}

// Closes up the holes, keeping the order of the entries. The positions move,
// so the index goes; the next removal builds it again.
void close_up(RenderSet* s) {
  u32 kept = 0;
  for (u32 i = 0; i < s->_geo.size; ++i)
    if (s->_geo.data[i] != 0) s->_geo.data[kept++] = s->_geo.data[i];
  s->_geo.size = kept;
  s->holes = 0;
  s->indexed = false;
  vx::hash::clear(s->where);
  s->next_same.size = 0;
}

// Appends the set's own geometry to `out`, in order, without the holes.
void append_geometry(const RenderSet* s, vx::Array<u32>& out) {
  if (s->holes == 0) {
    vx::array::append(out, s->_geo);
    return;
  }
  const u32 live = s->_geo.size - s->holes;
  vx::array::reserve(out, out.size + live);
  u32* to = out.data + out.size;
  for (u32 i = 0; i < s->_geo.size; ++i)
    if (s->_geo.data[i] != 0) *to++ = s->_geo.data[i];
  out.size += live;
}

void free_set(Render* render, RenderSet* s) {
  s->~RenderSet();
  render->allocator->deallocate(s);
}

bool contains(const vx::Array<ID32>& list, ID32 id) {
  for (ID32 x : list)
    if (x == id) return true;
  return false;
}

// Starts a walk over child sets: a number no set's `visit` holds yet.
u32 begin_walk(Render* render) {
  render->set_walk.size = 0;
  if (++render->set_visit == 0) {
    // The walk numbers wrapped: clear every mark once.
    for (u32 d = 1; d < render->_sets.size(); ++d)
      if (RenderSet* s = render->_sets._items[d]) s->visit = 0;
    render->set_visit = 1;
  }
  return render->set_visit;
}

// Whether `target` is `from` or reachable from it through live children.
// Each set is visited once, so a graph whose sets hold a child many times
// (or by many paths) takes time in proportion to its sets and links.
bool reaches(Render* render, u32 from, u32 target) {
  const u32 walk = begin_walk(render);
  vx::Array<u32>& stack = render->set_walk;
  vx::array::push_back(stack, from);
  while (stack.size) {
    const u32 set = stack[stack.size - 1];
    stack.size -= 1;
    if (set == target) return true;
    RenderSet* s = render->_sets.get(set);
    if (!s || s->visit == walk) continue;
    s->visit = walk;
    for (u32 child : s->children)
      if (render->_sets.valid(child)) vx::array::push_back(stack, child);
  }
  return false;
}

// Appends the geometry of `set` and of the sets below it, depth first, a set's
// own geometry before its children's, in the order they were added. Each set
// is gathered once, however many times it is reached; the walk keeps its own
// stack, so a deep chain does not recurse.
void gather(Render* render, u32 set, vx::Array<u32>& out) {
  const u32 walk = begin_walk(render);
  vx::Array<u32>& stack = render->set_walk;
  vx::array::push_back(stack, set);
  while (stack.size) {
    RenderSet* s = render->_sets.get(stack[stack.size - 1]);
    stack.size -= 1;
    if (!s || s->visit == walk) continue;
    s->visit = walk;
    append_geometry(s, out);
    // Pushed last to first, so that the first child is taken next.
    for (u32 i = s->children.size; i-- > 0;)
      if (render->_sets.valid(s->children[i])) vx::array::push_back(stack, s->children[i]);
  }
}

}  // namespace

u32 create_set(Render* render) {
  if (!render || !pool_has_room(render->_sets.can_add(), "render set")) return 0;
  return render->_sets.add(new_set(render));
}

u32 create_set(Render* render, const vx::Array<u32>& geometry) {
  if (!render || !pool_has_room(render->_sets.can_add(), "render set")) return 0;
  RenderSet* s = new_set(render);
  vx::array::copy(s->_geo, geometry);
  for (u32 g : s->_geo)
    if (g == 0) s->holes += 1;  // handle 0 is no geometry: such entries are holes from the start
  return render->_sets.add(s);
}

void destroy_set(Render* render, u32 set) {
  RenderSet* s = live(render, set, "destroy_set");
  if (!s) return;
  render->_sets.remove(set);
  free_set(render, s);
}

bool valid_set(Render* render, u32 set) { return render && render->_sets.valid(set); }

bool set_add(Render* render, u32 set, u32 geometry) {
  RenderSet* s = live(render, set, "set_add");
  if (!s) return false;
  if (!render->_geo.valid(geometry)) {
    vexa::log::error("vexa / render / set / set_add: invalid geometry {}\n", geometry);
    return false;
  }
  vx::array::push_back(s->_geo, geometry);
  if (s->indexed) {
    vx::array::push_back(s->next_same, ~0u);
    index_entry(s, s->_geo.size - 1);
  }
  return true;
}

// Removes the first entry of the geometry through the index: its place
// becomes a hole and the geometry's next entry, if any, becomes its first.
void set_remove(Render* render, u32 set, u32 geometry) {
  if (!render || !render->_sets.valid(set) || !render->_geo.valid(geometry)) return;
  RenderSet* s = render->_sets.get(set);
  if (!s || geometry == 0) return;
  if (!s->indexed) build_index(s);
  const u32 e = vx::hash::detail::find_index(s->where, geometry);
  if (e == vx::Hash<RenderSetEntries>::END) return;
  RenderSetEntries& w = s->where._entries.data[e].value;
  const u32 at = w.first;
  const u32 next = s->next_same.data[at];
  if (next == ~0u)
    vx::hash::remove(s->where, geometry);
  else
    w.first = next;
  s->_geo.data[at] = 0;
  s->holes += 1;
  // Holes at the end go at once (no live entry links to them), so removing
  // the newest entries first never needs a close-up.
  while (s->_geo.size && s->_geo.data[s->_geo.size - 1] == 0) {
    s->_geo.size -= 1;
    s->next_same.size -= 1;
    s->holes -= 1;
  }
  if (s->holes * 2 > s->_geo.size) close_up(s);
}

bool set_add_set(Render* render, u32 set, u32 child) {
  RenderSet* s = live(render, set, "set_add_set");
  if (!s) return false;
  if (!render->_sets.valid(child)) {
    vexa::log::error("vexa / render / set / set_add_set: invalid child set {}\n", child);
    return false;
  }
  if (reaches(render, child, set)) {
    vexa::log::error("vexa / render / set / set_add_set: adding set {} to set {} would make a cycle, refused\n", child,
                     set);
    return false;
  }
  vx::array::push_back(s->children, child);
  return true;
}

i32 set_get_count(Render* render, u32 set) {
  const RenderSet* s = live(render, set, "set_get_count");
  return s ? (i32)(s->_geo.size - s->holes) : 0;
}

void set_get_geometry(Render* render, u32 set, vx::Array<u32>& out) {
  if (!live(render, set, "set_get_geometry")) return;
  gather(render, set, out);
}

void copy_draw_data(const Geometry& g, DrawData& out) {
  std::memcpy(out.world, g.world, sizeof out.world);
  out.count = g.count;
  out.instance_count = g.instance_count;
  out.material = g.material;
  out.basis = g.basis;
  out.instanced = g.instanced;
  out.index_buffer = g.index_buffer;
  out.stencil_refs[0] = g.stencil_refs[0];
  out.stencil_refs[1] = g.stencil_refs[1];
  out.primitive = g.primitive;
  out.index_type = g.index_type;
  out.mergeable = geometry_is_quad(g) ? 1 : 0;
  out.opaque = g.opaque;
  const u32 slots = g.vertex_buffers.size;
  out.slot_count = slots;
  if (slots <= 2) {
    out.inline_slots[0] = slots > 0 ? g.vertex_buffers.data[0] : 0;
    out.inline_slots[1] = slots > 1 ? g.vertex_buffers.data[1] : 0;
    out.slots = nullptr;
  } else {
    out.inline_slots[0] = out.inline_slots[1] = 0;
    out.slots = g.vertex_buffers.data;
  }
}

u64 depth_key(f32 view_depth) {
  const f32 neg = -view_depth;
  u32 u;
  std::memcpy(&u, &neg, 4);
  const u32 s = (u & 0x80000000u) ? ~u : (u | 0x80000000u);
  return (u64)((s >> 10) & 0x3FF000u);
}

namespace {

// Quad grouping state of one render layer during a draw_set.
struct LayerQuads {
  u32 material = 0;  // the last material asked about, and the answer
  u32 basis = 0;
  bool merges = false;
  u32 last = ~0u;  // the group last joined or opened
  u32 open = 0;    // groups open in the layer
  u8 mode = 0;
};
// Layers past this many in a path draw their quads one by one.
constexpr u32 kQuadLayers = 16;

u64 group_key(u32 layer, const SortTie& tie) {
  return (tie.hi * 0x9E3779B97F4A7C15ull) ^ ((((u64)tie.lo << 8) | layer) * 0xC2B2AE3D27D4EB4Full) ^ 1;
}

bool same_tie(const QuadGroup& q, u32 layer, const SortTie& tie) {
  return q.layer == layer && q.tie_hi == tie.hi && q.tie_lo == tie.lo;
}

bool draws_like(const Geometry& a, const Geometry& b) {
  return a.material == b.material && a.basis == b.basis && a.primitive == b.primitive &&
         a.stencil_refs[0] == b.stencil_refs[0] && a.stencil_refs[1] == b.stencil_refs[1];
}

void close_group(QuadGroup& q, LayerQuads& lq) {
  if (!q.open) return;
  q.open = false;
  lq.open -= 1;
}

// Files geometry g, one of layer `index`'s items, into the layer's quad
// groups. A quad the layer may merge joins the open group of its sort tie
// when it draws like that group's first member (true: it needs no item of
// its own), else it opens a new group; any other item closes the open group
// of its tie, since it draws between that group's members and later ones.
// `opened` receives the group a quad opened (~0u when none).
bool file_quad(Render* render, const Layer& layer, u32 index, LayerQuads& lq, const Geometry& g,
               const MaterialBasis& basis, const DrawItem& item, bool quad, u32* opened) {
  const u32 handle = item.geometry;
  *opened = ~0u;
  if (!quad && lq.open == 0) return false;
  vx::Array<QuadGroup>& groups = render->quad_groups;
  const SortTie tie = sort_tie(item, lq.mode);
  const u64 key = group_key(index, tie);
  u32 at = ~0u;
  if (lq.last != ~0u && groups.data[lq.last].open && same_tie(groups.data[lq.last], index, tie)) {
    at = lq.last;
  } else if (lq.open) {
    const u32 found = vx::hash::get(render->open_quad_groups, key, ~0u);
    if (found != ~0u && groups.data[found].open && same_tie(groups.data[found], index, tie)) at = found;
  }
  bool merges = false;
  if (quad) {
    if (g.material != lq.material || g.basis != lq.basis) {
      lq.material = g.material;
      lq.basis = g.basis;
      lq.merges = layer_merges_quads(render, layer, g.material, basis);
    }
    merges = lq.merges;
  }
  if (merges && at != ~0u && draws_like(*groups.data[at].lead, g)) {
    groups.data[at].quads += 1;
    vx::array::push_back(render->quad_members, QuadMember{at, handle, &g});
    lq.last = at;
    return true;
  }
  if (at != ~0u) close_group(groups.data[at], lq);
  if (!merges) return false;
  // The group that held this key's entry (another tie, the keys being equal) can no longer be found: it closes.
  const u32 held = vx::hash::get(render->open_quad_groups, key, ~0u);
  if (held != ~0u) close_group(groups.data[held], lq);
  QuadGroup q;
  q.tie_hi = tie.hi;
  q.tie_lo = tie.lo;
  q.layer = index;
  q.quads = 1;
  q.lead = &g;
  q.lead_handle = handle;
  const u32 made = groups.size;
  vx::array::push_back(groups, q);
  vx::hash::set(render->open_quad_groups, key, made);
  lq.open += 1;
  lq.last = made;
  *opened = made;
  return false;
}

}  // namespace

bool layer_draws(const Layer& layer, const Geometry& g, const MaterialBasis& basis) {
  if (contains(g.layers_exclude, layer.id)) return false;
  if (contains(g.layers_include, layer.id)) return true;
  for (ID32 s : basis.layers)
    if ((s == layer.id || contains(layer.include, s)) && !contains(layer.exclude, s)) return true;
  return false;
}

namespace {

// Paths with at most this many layers tell which of them draw a geometry by bits.
constexpr u32 kLayerBits = 64;

// Bit i set when layer i of the path is a render layer that draws g.
u64 render_layers_drawing(Layer* const* layers, u32 count, const Geometry& g, const MaterialBasis& basis) {
  u64 bits = 0;
  for (u32 i = 0; i < count; ++i)
    if (layers[i]->kind == kLayerRender && layer_draws(*layers[i], g, basis)) bits |= 1ull << i;
  return bits;
}

// The quad that set drawing filed last, when it was a quad of one render
// layer that names no layers of its own and joined or opened a group there.
// A next geometry that draws like it (same material, basis, primitive and
// stencil references, hence the same layer) with the same sort inputs (depth
// key and z; the basis and material being the same) has the same sort tie,
// so file_quad would put it in the same group: it joins without the layer
// and group lookups. Sprites of one atlas come this way by the thousand.
struct QuadRun {
  u32 group = ~0u;  // ~0u: no run
  u32 material = 0;
  u32 basis = 0;
  u32 stencil_refs[2] = {0, 0};
  u8 primitive = 0;
  u64 depth_key = 0;
  u32 z_bits = 0;
};

void start_run(QuadRun& run, const Geometry& g, const DrawItem& item, u32 group) {
  run.group = group;
  run.material = g.material;
  run.basis = g.basis;
  run.stencil_refs[0] = g.stencil_refs[0];
  run.stencil_refs[1] = g.stencil_refs[1];
  run.primitive = g.primitive;
  run.depth_key = item.depth_key;
  std::memcpy(&run.z_bits, &item.z, 4);
}

// The view-space depth of a geometry's box centre: row 2 of the view matrix
// (r) times the world matrix times the centre. Both ways of filing a quad
// take it from here, so that they agree to the bit.
inline f32 view_depth(const Geometry& g, const f32 r[4]) {
  const f32* w = g.world;
  const f32 c0 = g.aabb_center[0], c1 = g.aabb_center[1], c2 = g.aabb_center[2];
  const f32 x = w[0] * c0 + w[4] * c1 + w[8] * c2 + w[12];
  const f32 y = w[1] * c0 + w[5] * c1 + w[9] * c2 + w[13];
  const f32 z = w[2] * c0 + w[6] * c1 + w[10] * c2 + w[14];
  return r[0] * x + r[1] * y + r[2] * z + r[3];
}

// The view-space depth of a point.
inline f32 view_depth_of(const f32 p[3], const f32 r[4]) { return r[0] * p[0] + r[1] * p[1] + r[2] * p[2] + r[3]; }

inline bool continues_run(const QuadRun& run, const Geometry& g) {
  return g.sort_group == 0 && g.material == run.material && g.basis == run.basis && g.primitive == run.primitive &&
         g.stencil_refs[0] == run.stencil_refs[0] && g.stencil_refs[1] == run.stencil_refs[1] && !g.layer_lists &&
         geometry_is_quad(g);
}

}  // namespace

void draw_set(Render* render, Queue* queue, u32 set, u32 path, const RenderView& view) {
  if (!render || !queue) return;
  if (render->engine_bindings.size == 3 && render->engine_bindings[2].buffer != 0) {
    render->frame_time = (f32)vexa::runtime::time_now();
    render->frame_index = (i32)vexa::runtime::frame_count();
    const u32 frame = render->engine_bindings[2].buffer;
    render->device->input_buffer_set_field(frame, kFieldFrameTime, &render->frame_time, sizeof render->frame_time,
                                          (u32)render->parity);
    render->device->input_buffer_set_field(frame, kFieldFrameIndex, &render->frame_index, sizeof render->frame_index,
                                          (u32)render->parity);
  }
  if (!render->_paths.valid(path) || !render->_paths.get(path)) {
    vexa::log::error("vexa / render / draw_set: invalid render path {}\n", path);
    return;
  }
  if (!render->_sets.valid(set)) {
    vexa::log::error("vexa / render / draw_set: invalid render set {}\n", set);
    return;
  }
  RenderPath* p = render->_paths.get(path);

  vx::Array<u32>& gathered = render->gathered;
  gathered.size = 0;
  gather(render, set, gathered);

  // Room for a copy of every gathered geometry, sized once per submission.
  vx::Array<DrawData>& data = render->draw_data;
  data.size = 0;
  if (data.capacity < gathered.size) {
    vx::array::set_capacity(data, gathered.size);
    vx::pages::advise_huge(data.data, (u64)data.capacity * sizeof(DrawData));
  }
  DrawData* const copies = data.data;
  u32 copied = 0;

  // Row 2 of the view matrix gives view-space z.
  const f32* v = view.view;
  const f32 row[4] = {v[2], v[6], v[10], v[14]};
  Layer* const* layers = p->layers.data;
  const u32 layer_count = p->layers.size;
  u32 stale = 0;
  const u32* handles = gathered.data;
  const u32 gathered_count = gathered.size;
  // Quads of the merging basis go into groups per layer (see file_quad).
  render->quad_groups.size = 0;
  render->quad_members.size = 0;
  vx::hash::clear(render->open_quad_groups);
  LayerQuads quads[kQuadLayers];
  for (u32 i = 0; i < layer_count && i < kQuadLayers; ++i)
    if (layers[i]->kind == kLayerRender) quads[i].mode = static_cast<const RenderLayerDesc*>(layers[i]->desc)->sort;
  const MaterialBasis* bits_basis = nullptr;  // the basis basis_bits were worked out for
  u64 basis_bits = 0;
  // Every gathered geometry may join a group: the members need no room checks.
  if (render->quad_members.capacity < gathered_count) vx::array::reserve(render->quad_members, gathered_count);
  QuadRun run;
  const bool runs = render->quad_runs != 0;
  const parray<Geometry*>& pool = render->_geo;
  for (u32 at = 0; at < gathered_count; ++at) {
    const u32 handle = handles[at];
    if (!pool.valid(handle)) {
      ++stale;
      run.group = ~0u;
      continue;
    }
    const Geometry* g = pool._items.data[pool._sparse_to_dense.data[parray<Geometry*>::index_of(handle)]];
    // The records of the next handles are mostly in memory order; fetch them
    // ahead (the two lines set drawing reads of a record that names no layer).
    if (at + 20 < gathered_count && pool.valid(handles[at + 20])) {
      const char* r = reinterpret_cast<const char*>(pool.get(handles[at + 20]));
      __builtin_prefetch(r);
      __builtin_prefetch(r + 64);
    }
    if (!g || g->count == 0) {
      run.group = ~0u;
      continue;
    }
    if (run.group != ~0u && continues_run(run, *g)) {
      // A quad like the one before it, with the same sort inputs: it joins
      // the group that one joined or opened, as file_quad would have it.
      const u64 key = depth_key(view_depth(*g, row));
      u32 z_bits;
      std::memcpy(&z_bits, &g->world[14], 4);
      if (key == run.depth_key && z_bits == run.z_bits) {
        render->quad_groups.data[run.group].quads += 1;
        vx::Array<QuadMember>& members = render->quad_members;
        members.data[members.size++] = QuadMember{run.group, handle, g};
        continue;
      }
    }
    run.group = ~0u;
    if (!render->_bases.valid(g->basis)) continue;  // its basis was undefined: nothing to draw with
    const MaterialBasis* basis = render->_bases.get(g->basis);
    // A geometry of a sort group sorts where its group stands.
    const bool grouped = g->sort_group != 0;
    DrawItem item{depth_key(grouped ? view_depth_of(g->sort_pos, row) : view_depth(*g, row)),
                  basis->idx & 0xFFFu,
                  g->material,
                  grouped ? g->sort_pos[2] : g->world[14],
                  handle,
                  kNoDrawData,
                  g->sort_group};
    // The render layers that draw g, as bits (when the path has few enough
    // layers). For a geometry that names no layer of its own they follow
    // from its basis alone, and are worked out once per run of one basis.
    u64 drawn_by = 0;
    const bool by_bits = layer_count <= kLayerBits;
    if (by_bits) {
      if (!g->layer_lists) {
        if (basis != bits_basis) {
          bits_basis = basis;
          basis_bits = render_layers_drawing(layers, layer_count, *g, *basis);
        }
        drawn_by = basis_bits;
      } else {
        drawn_by = render_layers_drawing(layers, layer_count, *g, *basis);
      }
    }
    // A quad drawn by more than one layer keeps one DrawData for all of them,
    // which a group would take over: such quads are not grouped.
    bool quad = geometry_is_quad(*g);
    if (quad) {
      u32 drawing = 0;
      if (by_bits) drawing = drawn_by == 0 ? 0 : (drawn_by & (drawn_by - 1)) == 0 ? 1 : 2;
      else
        for (u32 i = 0; i < layer_count && drawing < 2; ++i)
          if (layers[i]->kind == kLayerRender && layer_draws(*layers[i], *g, *basis)) ++drawing;
      quad = drawing == 1;
    }
    for (u32 i = 0; i < layer_count; ++i) {
      Layer* layer = layers[i];
      if (by_bits) {
        if (!(drawn_by >> i)) break;
        if (!((drawn_by >> i) & 1)) continue;
      } else if (layer->kind != kLayerRender || !layer_draws(*layer, *g, *basis)) {
        continue;
      }
      u32 opened = ~0u;
      if (i < kQuadLayers && file_quad(render, *layer, i, quads[i], *g, *basis, item, quad, &opened)) {
        if (runs && quad && by_bits && !g->layer_lists) start_run(run, *g, item, quads[i].last);
        continue;
      }
      if (runs && opened != ~0u && by_bits && !g->layer_lists) start_run(run, *g, item, opened);
      if (item.data == kNoDrawData) {
        item.data = copied;
        copy_draw_data(*g, copies[copied++]);
      }
      if (opened != ~0u) render->quad_groups.data[opened].copy = item.data;
      vx::array::push_back(layer->items, item);
    }
  }
  data.size = copied;
  write_quad_groups(render, copies, view, layers, layer_count);
  if (stale)
    vexa::log::error("vexa / render / draw_set: set {} lists {} geometries that were destroyed, skipped\n", set,
                     stale);
  for (u32 i = 0; i < layer_count; ++i) layers[i]->executor(render, queue, layers[i], view);
  gathered.size = 0;
  data.size = 0;
}

void destroy_all_sets(Render* render) {
  for (u32 i = 1; i < render->_sets.size(); ++i) {
    if (RenderSet* s = render->_sets._items[i]) free_set(render, s);
    render->_sets._items[i] = nullptr;
  }
}

}  // namespace vexa::render
