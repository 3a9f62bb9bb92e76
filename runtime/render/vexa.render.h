#pragma once
// The renderer: one `Render` state per process that owns the device's frame
// queue, every render object's pool and name map, and the engine constant
// buffers. Operations are free functions taking the `Render` first, on the
// main thread. What lives where:
//   vexa.render.cpp                  lifecycle and frame submission (create, ready, destroy,
//                                    frame_submit, submit, submit_now)
//   vexa.render.backend.h            backend interface, command records, recording, replay
//   vexa.render.backend.none.*       the null backend
//   vexa.render.resources.cpp        named resources, vertex formats, sampler states, `VEXARNDR`
//   vexa.render.shader_library.*     shader libraries (`EMSLMETA`)
//   vexa.render.material_inputs.cpp  material inputs, input buffers and pools, input blocks (`VEXAMATb`)
//   vexa.render.material_bases.cpp   material bases (`VEXAMATB`)
//   vexa.render.materials.cpp        materials and material instances (`VEXAMATI`)
//   vexa.render.assets.cpp           the functions the asset store calls with compiled render items
//   vexa.render.geometry.cpp         geometry objects: records, buffers, layer lists, world boxes, ray test
//   vexa.render.sets.cpp             render sets, gathering, depth keys, layer selection (draw_set)
//   vexa.render.sort.cpp             the sort orders of a render layer's draw items
//   vexa.render.paths.cpp            render paths and their render, pass and compute layers
//   vexa.render.computes.cpp         compute programs and the compute asset loader
//   vexa.instancer.*                 the instancer (one instanced draw per container)
// Misuse that scripts or data can cause (a stale handle, a name defined twice,
// a damaged file) is logged and reported by the return value.

#include <cstring>

#include "parray.h"
#include "render/vexa.render.backend.h"
#include "render/vexa.render.shader_library.h"
#include "render/vexa.render.types.h"
#include "vexa.bytereader.h"
#include "vx/array.h"
#include "vx/hash.h"

namespace vexa::render {

// Elements and binding of a ring of input buffers that hands out one element per request.
struct InputBufferPool {
  vx::Array<u32> buffers;
  u32 capacity = 0;
  u32 next_element = 0;
  u32 current = 0;
  u32 binding = 0;
  ID32 library = 0;
  ID32 type = 0;
  ID32 input_name = 0;
};

struct MaterialInputBlock {
  ID32 id = 0;
  ID32 type = 0;
  ID32 library = 0;
  ID32 input_name = 0;
  u32 buffer = 0;
  vx::Array<MaterialInput> inputs;
};

struct InputBufferInfo {
  u32 shared = 0;
  ID32 block_type = 0;
  ID32 library = 0;
  ID32 block_name = 0;
};

struct MaterialBasis {
  u32 idx = 0;
  ID32 id = 0;
  u32 render_state = 0;
  ID32 vertex_format = 0;
  ShaderFunctionRef vertex;
  ShaderFunctionRef fragment;
  ShaderFunctionRef geometry;
  u32 polygon_offset = 0;
  f32 offset_units = 0;
  f32 offset_factor = 0;
  u8 depth_test = 0;
  u8 depth_write = 0;
  u8 depth_compare = 7;
  BlendState blend;
  f32 blend_constant[4] = {0, 0, 0, 0};
  u8 cull = 0;
  u8 front_face = 0;
  vx::Array<ID32> layers;
  vx::Array<u32> shared_blocks;
  vx::Array<LayerBasis> layer_bases;
  vx::Array<MaterialInput> inputs;
  vx::Array<InputBufferSlice> input_buffers;
  vx::Array<InputBufferInfo> input_buffer_info;
  vx::Hash<ID32> field_blocks;  // input field name -> block type
};

struct Material {
  u32 source_id = 0;
  u32 basis = 0;
  u32 stencil_refs[2] = {kStencilUnset, kStencilUnset};
  vx::Array<MaterialInput> inputs;
  vx::Array<InputBufferSlice> input_buffers;
  vx::Array<InputBufferInfo> input_buffer_info;
  // Image inputs that no input buffer holds (read through samplers by name):
  // every draw of the material binds them itself.
  u32 sampled_images = 0;
};

// One draw call's worth of state, listed by render sets. What set drawing
// reads of every geometry comes first: a record that names no layer of its
// own is read in its first two cache lines (records start on a line).
struct Geometry {
  f32 world[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  f32 aabb_center[3] = {0, 0, 0};
  u32 material = 0;
  u32 basis = 0;
  u8 primitive = 3;
  u8 index_type = 0;  // 0 none, 1 16-bit, 2 32-bit
  // Bit s is set while quad stream s (of the copy below) repeats vertex 2 as
  // vertex 3 and vertex 1 as vertex 4: two triangles on one edge, which the
  // merged streams keep as four vertices drawn through shared indices.
  u8 quad_shape = 0;
  // 1 while layers_include or layers_exclude holds an id: set drawing reads
  // the lists (a line of the record further on) only then.
  u8 layer_lists = 0;
  u32 instanced = 0;
  u32 index_buffer = 0;
  u64 count = 0;
  u64 instance_count = 1;
  u32 stencil_refs[2] = {kStencilUnset, kStencilUnset};  // back, front
  // 1 when its owner knows that every fragment it draws has alpha 1 (opaque
  // colours of a plain shader): blending it source-alpha-over changes nothing,
  // so the device may draw it without blending.
  u8 opaque = 0;
  // Non-zero when the geometry is one of the draw items of a group that is
  // ordered as one thing (the drawings of one UI, see draw::set_sort_group):
  // the z and view-depth orders then place it by sort_pos, not by its own
  // world translation, and its group's items keep their gathering order
  // among themselves. In the record's second cache line, which set drawing
  // reads anyway.
  u32 sort_group = 0;
  vx::Array<u32> vertex_buffers;
  vx::Array<ID32> layers_include;
  vx::Array<ID32> layers_exclude;
  f32 aabb_extents[3] = {0, 0, 0};
  // A copy of a six-vertex quad's vertices (24 position, 24 colour and 12
  // texture-coordinate floats) when its owner gave one: the render layer then
  // merges it with its like neighbours into one draw.
  vx::Array<f32> quad;
  // Where a geometry of a sort group stands for the sort (the group's world
  // translation); read only when sort_group is set.
  f32 sort_pos[3] = {0, 0, 0};
};

// Where the entries of one geometry are in a render set's `_geo`: its first
// and its last entry (the others follow from RenderSet::next_same).
struct RenderSetEntries {
  u32 first = 0;
  u32 last = 0;
};

// What one submission draws: geometry plus child sets drawn with it.
struct RenderSet {
  // Geometry handles in the order they were added. Removing one leaves 0 in
  // its place (no geometry has handle 0), counted by `holes`; readers skip
  // them, trailing ones are dropped at once, and the array is closed up in
  // order when they are more than half of it.
  vx::Array<u32> _geo;
  vx::Array<u32> children;
  u32 visit = 0;  // the number of the last walk over child sets that reached this set
  u32 holes = 0;
  // Finds a geometry's first entry without a scan: built at the first removal
  // after `_geo` was last closed up, kept by set_add from then on. `where`
  // maps a geometry handle to its first and last entry; next_same[i] is the
  // next entry after i of the same geometry (~0u: none).
  bool indexed = false;
  vx::Hash<RenderSetEntries> where;
  vx::Array<u32> next_same;
};

// One geometry in one render layer, with what its sort order reads.
struct DrawItem {
  u64 depth_key = 0;
  u32 basis_index = 0;
  u32 material = 0;
  f32 z = 0;
  u32 geometry = 0;
  // Index of the geometry's DrawData in Render::draw_data, filled when the set
  // was gathered (the executor runs in the same draw_set, before anything can
  // change the geometry); kNoDrawData: look the handle up instead.
  u32 data = ~0u;
  // The geometry's sort group (Geometry::sort_group), 0 when none.
  u32 group = 0;
};
inline constexpr u32 kNoDrawData = ~0u;

// What the render executor reads of one geometry, copied once per draw_set in
// gathering order (which mostly follows memory order), so that the draws,
// visited in sort order, each read one compact record of two cache lines
// rather than the geometry's record and its vertex-buffer list.
struct alignas(64) DrawData {
  f32 world[16];
  u64 count;
  u64 instance_count;
  u32 material;
  u32 basis;
  u32 instanced;
  u32 index_buffer;
  u32 stencil_refs[2];  // back, front
  u8 primitive;
  u8 index_type;
  // 1 when the geometry keeps a copy of its quad's vertices; kDrawQuadGroup
  // when the record stands for a group of such quads that draw_set merged
  // (its `count` is then the group's index count and inline_slots[0] its
  // first quad in the frame's merged streams).
  u8 mergeable;
  u8 opaque;  // Geometry::opaque
  u32 slot_count;  // vertex-buffer slots of the geometry
  // The slots themselves: kept here when they fit, else the geometry's own list.
  const u32* slots;
  u32 inline_slots[2];
};
static_assert(sizeof(DrawData) == 128);
inline constexpr u8 kDrawQuadGroup = 2;
// A merged quad keeps vertices 0, 1, 2 and 5 of its six; its six indices
// (kMergedQuadIndices) draw the same two triangles.
inline constexpr u32 kMergedQuadVertices = 4;
inline constexpr u32 kMergedQuadIndices = 6;
inline constexpr u8 kMergedDirtyPositions = 1;
inline constexpr u8 kMergedDirtyAll = 2;
// A group whose quads are all screen-aligned squares of one colour each is
// drawn as point sprites, one vertex per quad (vexa.render.points.cpp): its
// DrawData's `mergeable` is then kDrawPointGroup, `count` its point count and
// inline_slots[0] its first point in the frame's point streams.
inline constexpr u8 kDrawPointGroup = 3;
// The same for a group whose every quad is white (colour 1, 1, 1, 1): drawn
// with kWhitePointSpriteBasis, which passes no colour to the fragment stage.
inline constexpr u8 kDrawWhitePointGroup = 4;
inline constexpr u8 kMergedDirtyPointPositions = 4;
inline constexpr u8 kMergedDirtyPointAll = 8;
// The floats one point takes in each point stream: centre and side (x, y, z,
// side in world units), colour, and texture rectangle (u at the world's -x
// side, v at its +y side, u at +x, v at -y).
inline constexpr u32 kPointFloats = 4;

// draw_set's quads of one render layer that draw together: a material of the
// merging basis, one sort key, no other item of the layer drawn between them.
// The first member's own item and DrawData stand for the group.
struct QuadGroup {
  u64 tie_hi = 0;  // the sort key the members share (sort_tie)
  u32 tie_lo = 0;
  u32 layer = 0;  // index of the layer in the path
  u32 copy = 0;   // the DrawData of the first member
  u32 quads = 0;
  u32 first = 0;  // first vertex in the merged streams, once laid out
  u32 written = 0;
  const Geometry* lead = nullptr;  // the first member
  u32 lead_handle = 0;
  bool open = true;
  bool tried_points = false;  // begun as point sprites (write_quad_groups)
  bool points = false;        // drawn as point sprites
  bool white = false;         // every point white (write_quad_groups)
};
// Numbers drawn from the renderer's one counter: a geometry's quad stamp at
// its creation and at every change of its quad copy (geometry_set_quad_stream),
// its world stamp at creation and at every geometry_set_world_matrix. Equal
// numbers mean unchanged vertices, so merged quads are written again only
// when these moved on. Also what a stretch of six merged vertices was written from.
struct MergedStamp {
  u64 quad = 0;  // 0: nothing known
  u64 world = 0;
};
// What a point was written from: the stamps, and the mirroring of its quad
// in world space (bit 0 x, bit 1 y), which sets its texture rectangle; and
// whether the colour it was given is white.
struct PointStamp {
  u64 quad = 0;  // 0: nothing known
  u64 world = 0;
  u32 mirror = 0;
  bool white = false;
};
struct QuadMember {
  u32 group;
  u32 handle;
  const Geometry* geometry;
};

// Sort modes of a render layer (every value above 4 sorts as by_state).
enum SortMode : u8 { kSortByState = 0, kSortByDepth = 1, kSortByZDescending = 2, kSortByZAscending = 3, kSortUnsorted = 4 };

// A draw item's place in the sort: compared as (hi, lo), then permuted by index.
struct SortEntry {
  u64 hi = 0;
  u32 lo = 0;
  u32 index = 0;
};

struct LayerColorTarget {
  ID32 target = 0;  // resource name; 0 = none; "target" = the submission's target
  f32 clear[4] = {0, 0, 0, 1};
  u8 load_action = 0;
  u8 store_action = 0;
  u32 level = 0;
  u32 layer = 0;
  u32 reserved = 0;
};
struct LayerDepthTarget {
  ID32 target = 0;
  f64 clear = 1.0;
  u8 load_action = 0;
  u8 store_action = 0;
  u32 level = 0;
  u32 layer = 0;
  u32 reserved = 0;
};
struct LayerStencilTarget {
  ID32 target = 0;
  u32 clear = 0;
  u8 load_action = 0;
  u8 store_action = 0;
  u32 level = 0;
  u32 layer = 0;
  u32 reserved = 0;
};
struct LayerTargets {
  f32 reserved[4] = {0, 0, 1, 1};
  LayerColorTarget color[4];
  LayerDepthTarget depth;
  LayerStencilTarget stencil;
};

struct RenderLayerDesc {
  ID32 name = 0;
  u8 sort = kSortByState;
  u32 material = 0;     // 0 = none; otherwise its basis state serves every draw of the layer
  ID32 basis_layer = 0;  // looked up in each draw's basis's layer_bases; 0 = none
  LayerTargets targets;
};

struct PassLayerDesc {
  ID32 name = 0;
  u32 material = 0;
  LayerTargets targets;
};

inline constexpr u32 kMaxComputeOverrides = 64;
struct ComputeInputOverride {
  ID32 type = 0;
  u32 word = 0;
  ID32 name = 0;
  u32 buffer = 0;
};
struct ComputeLayerDesc {
  u32 reserved = 0;
  u32 label = 0;
  ID32 compute = 0;
  u32 groups_x = 1;
  u32 groups_y = 1;
  u32 groups_z = 1;
  u32 override_count = 0;
  ComputeInputOverride overrides[kMaxComputeOverrides];
};

inline constexpr ID32 kLayerRender = hash32("render");
inline constexpr ID32 kLayerPass = hash32("pass");
inline constexpr ID32 kLayerCompute = hash32("compute");
// The basis whose quads render layers merge: its vertex function reads only
// draw.mvp and the material's skew, so quads taken into world space draw the
// same through the view-projection alone while the skew is zero.
inline constexpr ID32 kMergedQuadBasis = hash32("vexa: material_basis/sprite");
inline constexpr ID32 kMergedQuadSkewInput = hash32("sprite.skew");

struct Render;
struct RenderView;
struct Layer;
using LayerExecutor = void (*)(Render* render, Queue* queue, Layer* layer, const RenderView& view);

struct Layer {
  ID32 id = 0;
  ID32 name = 0;
  ID32 kind = 0;
  void* desc = nullptr;  // RenderLayerDesc, PassLayerDesc or ComputeLayerDesc, owned
  LayerExecutor executor = nullptr;
  vx::Array<ID32> include;
  vx::Array<ID32> exclude;
  vx::Array<DrawItem> items;
  // Sorting storage kept between submissions, so steady drawing does not allocate.
  vx::Array<SortEntry> keys;
  vx::Array<DrawItem> sorted;
  // Set once the layer's pass was refused for an attachment that cannot
  // serve: the refusal is logged once, the pass skipped at every drawing.
  bool refusal_logged = false;
  // Set once the layer was said to test depth against a depth buffer that no
  // pass cleared in the frame (logged once).
  bool stale_depth_logged = false;
};

struct RenderPath {
  vx::Array<Layer*> layers;
};

// Per-view constants (the `View` input type), written once per render or pass layer.
struct ViewConstants {
  f32 proj[16];
  f32 proj_inverse[16];
  f32 view[16];
  f32 view_inverse[16];
  f32 camera_position[4];
  f32 rect[4];
  f32 target_region[4];
  f32 fov[2];
  f32 near_far[2];
  f32 resolution[2];
};
static_assert(sizeof(ViewConstants) == 328);

// Per-draw constants (the `Draw` input type), written once per draw.
struct DrawConstants {
  f32 mvp[16];
  f32 world[16];
  f32 normal[16];
  u32 instanced;
};
static_assert(sizeof(DrawConstants) == 196);

struct ComputeBindingInfo {
  u32 shared = 0;
  ID32 type = 0;
  u32 word = 0;
  ID32 name = 0;
};

struct ComputeDesc {
  ID32 library = 0;
  ID32 function = 0;
};

struct Compute {
  ID32 library = 0;
  ID32 function = 0;
  u32 state = 0;
  vx::Array<u32> blocks;
  vx::Array<InputBufferSlice> bindings;  // {input buffer, binding index, 0}
  vx::Array<ComputeBindingInfo> binding_info;
};

// The camera and target of one submission.
struct RenderView {
  f32 proj[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  f32 view[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  f32 view_proj[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  ID32 target = 0;
  f32 rect[4] = {0, 0, 1, 1};
};

class BlockPool;

struct Render {
  Backend* device = nullptr;
  vx::Allocator* allocator = nullptr;
  Queue* queue = nullptr;
  vx::Array<u32> images;
  // Images made from pixels whose every alpha is 1 (see image_opaque).
  vx::Array<u32> opaque_images;
  vx::Hash<ShaderLibrary*> _libs;
  vx::Hash<VertexFormat> _vertex_formats;
  vx::Hash<SamplerState> _sampler_states;
  vx::Hash<u32> _samplers;
  vx::Hash<u32> _resources;
  vx::Hash<u32> _basis_ids;
  vx::Hash<u32> _mat_block_ids;
  parray<Material*> _materials;
  parray<MaterialBasis*> _bases;
  parray<MaterialInputBlock*> _mat_blocks;
  struct RenderAssets* assets = nullptr;  // atlases, fonts, styles, texts (vexa.render.store.h)
  vx::Hash<DepthStencilState> _depth_stencil_states;
  vx::Hash<Compute*> _computes;
  parray<Geometry*> _geo;
  // Where the geometry records and their quad copies live: blocks carved in
  // creation order (vexa.render.blocks.h), made by create, freed by destroy.
  BlockPool* geometry_blocks = nullptr;
  BlockPool* quad_blocks = nullptr;
  parray<RenderSet*> _sets;
  parray<RenderPath*> _paths;
  vx::Array<u32> gathered;  // draw_set's gathered geometry, reused between submissions
  vx::Array<u32> set_walk;  // sets still to visit in a walk over child sets, reused between walks
  u32 set_visit = 0;        // number of the current walk; a set whose `visit` holds it was reached
  vx::Array<DrawData> draw_data;  // draw_set's copies of the drawn geometry, reused between submissions
  // Quads merged by the render layers this frame, in world space: positions,
  // colours and texture coordinates of four vertices per quad (kMergedQuadVertices),
  // one vertex buffer each, uploaded before the queue that draws them is
  // replayed, and drawn through merged_indices (six per quad).
  vx::Array<f32> merged[3];
  u32 merged_buffers[3] = {0, 0, 0};
  u32 merged_indices = 0;
  // Per merged quad, what was written since the last upload (kMergedDirtyPositions,
  // kMergedDirtyAll), and the first and past-last quad so marked: only those
  // ranges are uploaded, the device buffers keeping the rest from earlier frames.
  vx::Array<u8> merged_dirty;
  u32 merged_dirty_first = ~0u;
  u32 merged_dirty_end = 0;
  // draw_set's quad groups and their members after the first, in gathering
  // order, and the open group of each (layer, sort key), reused between submissions.
  // The quad each six merged vertices were written from (what stays of the
  // streams between frames, as long as their storage does).
  vx::Array<MergedStamp> merged_stamps;
  u64 stamp = 0;  // the last stamp given
  // The stamps of each geometry, by the index of its handle (kept apart from
  // the records, whose size and layout set drawing depends on).
  vx::Array<MergedStamp> geo_stamps;
  vx::Array<QuadGroup> quad_groups;
  vx::Array<QuadMember> quad_members;
  vx::Hash<u32> open_quad_groups;
  // Quad groups drawn as point sprites: one vertex a quad in three streams
  // (kPointFloats each), at the same indices as the merged quads, with the
  // stamps of what each point was written from; marked in merged_dirty with
  // the point bits. point_sprites turns the choice off (the quads are drawn).
  vx::Array<f32> points[3];
  u32 point_buffers[3] = {0, 0, 0};
  vx::Array<PointStamp> point_stamps;
  bool point_sprites = true;
  // 1: set drawing files a quad that draws like the one before it, with the
  // same sort inputs, straight into that one's group (see draw_set); 0 looks
  // every quad's layers and group up. Both give the same groups; tests
  // compare them.
  u8 quad_runs = 1;
  u32 default_set = 0;
  u32 default_path = 0;
  u32 debug_draw = 0;
  // The asset loaders registered at creation (font faces, fonts, font styles,
  // computes), removed again at destruction.
  u32 asset_loaders[4] = {0, 0, 0, 0};

  // Frame state.
  DrawableSize* drawable = nullptr;  // the device's record
  DrawableSize screen_size;
  u32 screen_handle = 1;
  u32 fullscreen_positions = 0;
  u32 fullscreen_uvs = 0;
  bool made_ready = false;
  bool warned_no_constants = false;  // render and pass layers without engine constants were reported
  // The depth buffers a pass cleared since the frame began, each as its depth
  // image or, for a target's own depth buffer, the colour image it comes with.
  vx::Array<u32> depth_cleared;
  vx::Array<InputBufferSlice> engine_bindings;  // empty until ready
  InputBufferPool* draw_pools[2] = {nullptr, nullptr};
  InputBufferPool* view_pools[2] = {nullptr, nullptr};
  InputBufferPool* frame_pool = nullptr;
  i32 parity = 0;
  f32 frame_time = 0;
  i32 frame_index = 0;
  // Replays of the frame queue so far, and submissions into it: see QueueMark.
  u64 replays = 0;
  u64 submits = 0;
};
// False, with a logged error, when a handle pool has no handle left for
// another object of the kind (`room` is the pool's can_add()): the maker then
// makes nothing and answers 0.
bool pool_has_room(bool room, const char* kind);

// Older name of the renderer state, kept for the platform layer.
using Renderer = Render;

// --- lifecycle and frame submission ---------------------------------------------

Render* create(Backend* device);
void ready(Render* render);
void destroy(Render* render);
void frame_submit(Render* render);
// Draws a render set through a render path into the frame queue (replayed at the next frame submission).
void submit(Render* render, u32 set, u32 path, const RenderView& view);
// The same into a queue of its own, replayed before returning.
void submit_now(Render* render, u32 set, u32 path, const RenderView& view);
// Where the frame queue stood when something was shown. A submission records
// the geometries it draws with their buffer handles and counts, but the
// device reads the buffers' contents (and the material inputs kept in input
// buffers) only when the queue is replayed at the next frame submission: what
// was shown at a mark and then submitted must not be rewritten before that
// replay, or the earlier submission draws the later contents.
struct QueueMark {
  u64 replays = 0;
  u64 submits = 0;
};
QueueMark queue_mark(const Render* render);
// Whether a submission into the frame queue since `mark` still waits for its
// replay: what was shown at `mark` may then still be read.
bool queue_reads_since(const Render* render, const QueueMark& mark);
// Records the drawing of a set through a path into a queue.
void draw_set(Render* render, Queue* queue, u32 set, u32 path, const RenderView& view);
// The description of a device image (the default description for an unknown one).
ImageDesc image_get_desc(Render* render, u32 image);

// --- named resources, vertex formats, sampler states ----------------------------

bool define_resource(Render* render, ID32 name, u32 image);
u32 resource_get_image(Render* render, ID32 name);
bool undefine_resource(Render* render, ID32 name);
bool define_vertex_format(Render* render, ID32 name, const VertexFormat& format);
bool undefine_vertex_format(Render* render, ID32 name);
bool define_sampler_state(Render* render, ID32 name, const SamplerState& state);
bool undefine_sampler_state(Render* render, ID32 name);
u32 get_sampler(Render* render, ID32 name);
// Defines every vertex format and sampler state of a `VEXARNDR` file; a
// damaged file is refused whole (nothing defined) and false is returned.
bool load_render_pipeline(Render* render, ID32 id, const u8* bytes, u64 length);

// --- shader libraries -------------------------------------------------------------

bool define_emsl_library(Render* render, ID32 id, const u8* bytes, u64 length);
bool undefine_library(Render* render, ID32 id);
// Defines the library anew under its id (or first), replacing the defined one
// only once the new one has been read; false (logged, the old one kept) for a
// library that cannot be read.
bool redefine_emsl_library(Render* render, ID32 id, const u8* bytes, u64 length);
ShaderLibrary* get_library(Render* render, ID32 id);
bool dispatch(Render* render, ID32 library, ID32 function, u32 x, u32 y, u32 z);

// --- material inputs, input buffers, input blocks --------------------------------

u32 create_input_buffer(Render* render, ID32 library, ID32 type, ID32 input_name, u32 count);
// Writes `size` bytes of `value` into a field of one element (see the
// backend's input_buffer_set_field).
void input_buffer_set_field(Render* render, u32 buffer, ID32 field, const void* value, u32 size, u32 element);
// The bytes a material input's value holds: its element size times its
// count (one element for a count of 0).
u64 material_input_bytes(const MaterialInput& input);
void input_buffer_write(Render* render, u32 buffer, const void* bytes, u32 size, i32 element);
// A pool of buffers of `capacity` elements, with its first buffer made at once.
InputBufferPool* input_buffer_pool_create(Render* render, ID32 library, ID32 type, ID32 input_name, u32 capacity,
                                          u32 binding);
void input_buffer_pool_destroy(Render* render, InputBufferPool* pool);
InputBufferSlice input_buffer_pool_next(Render* render, InputBufferPool* pool, const void* bytes, u32 size);
// Reads one input at the reader; false (nothing allocated, `input` unchanged
// apart from what was read) for a truncated input or a type outside 1..14.
bool read_material_input(Render* render, vx::Allocator& allocator, ByteReader& reader, MaterialInput& input);
void free_material_input(vx::Allocator& allocator, MaterialInput& input);
bool define_material_input_block(Render* render, ID32 id, const u8* bytes, u64 length);
u32 get_material_input_block(Render* render, ID32 id);
MaterialInput* material_input_block_get_input(Render* render, u32 block, ID32 name);

// --- material bases ---------------------------------------------------------------

// Reads a `VEXAMATB` file into `desc` (its inputs' data from the renderer's
// allocator; free with free_material_desc); false for a damaged file.
bool read_material_basis(Render* render, const u8* bytes, u64 length, MaterialBasisDesc& desc);
bool load_material_basis(Render* render, ID32 id, const u8* bytes, u64 length);
// An enumeration field of a basis description whose value is out of range.
struct BasisFieldProblem {
  const char* field = nullptr;  // e.g. "depth_compare", "stencil_front.pass_op"
  u32 value = 0;
  u32 largest = 0;  // the largest value the field takes
};
// Whether every enumeration of `desc` (compare functions, stencil operations,
// blend operations and factors, cull mode, front face) is in range; the first
// one that is not is written to `out`.
bool material_desc_enums_valid(const MaterialBasisDesc& desc, BasisFieldProblem* out);
// Defines a basis; refuses (logged, false) a description with an enumeration
// out of range or whose library, functions, vertex format or blocks are missing.
bool define_material(Render* render, ID32 id, const MaterialBasisDesc& desc);
MaterialBasisDesc copy_material_desc(vx::Allocator& allocator, const MaterialBasisDesc& desc);
void free_material_desc(vx::Allocator& allocator, MaterialBasisDesc& desc);
bool has_material_basis(Render* render, ID32 id);
u32 get_material_basis(Render* render, ID32 id);
bool undefine_material(Render* render, ID32 id);
bool reload_render_state(Render* render, u32 state);
// Rebuilds the render state of every basis whose vertex, fragment or geometry library is `library`.
void reload_render_states_using(Render* render, ID32 library);

// --- materials --------------------------------------------------------------------

u32 create_material(Render* render, ID32 basis_id);
u32 create_material_from_basis(Render* render, u32 basis);
u32 material_clone(Render* render, u32 material);
bool valid_material(Render* render, u32 material);
bool destroy_material(Render* render, u32 material);
MaterialInput* material_get_input(Render* render, u32 material, ID32 name);
// Copies the elements into the input (element size must match) and its buffer.
bool material_set_input_bytes(Render* render, u32 material, ID32 name, const void* elements, u32 element_size,
                              bool silent);
template <typename T>
bool material_set_input(Render* render, u32 material, ID32 name, const T* elements, bool silent = false) {
  return material_set_input_bytes(render, material, name, elements, u32(sizeof(T)), silent);
}
bool material_set_input_image(Render* render, u32 material, ID32 name, u32 image);
u32 material_get_input_image(Render* render, u32 material, ID32 name);
void material_report_missing_input(Render* render, u32 material, ID32 name);
bool material_set_stencil_references(Render* render, u32 material, u32 first, u32 second);
bool material_set_source_id(Render* render, u32 material, u32 id);
u32 material_get_source_id(Render* render, u32 material);
u32 load_material_instance(Render* render, const u8* bytes, u64 length);

// --- geometry -----------------------------------------------------------------------
// A stale geometry handle is logged and the call does nothing (getters return 0 or defaults).

// A geometry needs a live material (it gives the basis that sorting and layer
// selection read): material 0 or a stale one is refused with a logged error and 0.
u32 create_geometry(Render* render, u8 primitive, u32 material, u64 count);
// Keeps a copy of one vertex stream of a six-vertex quad geometry (slot 0: 24
// position floats, 1: 24 colour floats, 2: 12 texture-coordinate floats).
// Once all three were given, each repeating vertex 2 as vertex 3 and vertex 1
// as vertex 4 (the triangles (0, 1, 2) and (2, 1, 5), as a sprite's are),
// render layers draw runs of such quads of one material of the sprite basis
// as one draw (see kMergedQuadBasis).
void geometry_set_quad_stream(Render* render, u32 geometry, u32 slot, const f32* data, u32 floats);
// Uploads the quads the render layers merged into the queue (before it is
// replayed): those written since the last upload, or all of them into a
// device buffer too small for them; reset empties them once the frame's
// queue was replayed (the device buffers keep their contents).
void upload_merged_quads(Render* render);
void reset_merged_quads(Render* render);
u32 create_geometry_indexed(Render* render, u8 primitive, u32 material, u64 count, u8 index_type, u32 index_buffer);
u32 geometry_clone(Render* render, u32 geometry);
void destroy_geometry(Render* render, u32 geometry);
bool valid_geometry(Render* render, u32 geometry);
Geometry* get_geometry(Render* render, u32 geometry);  // null (not logged) when not live
bool geometry_set_material(Render* render, u32 geometry, u32 material);
u32 geometry_get_material(Render* render, u32 geometry);
void geometry_set_vert_count(Render* render, u32 geometry, u64 count);
u64 geometry_get_vert_count(Render* render, u32 geometry);
void geometry_set_instance_count(Render* render, u32 geometry, u64 count);
u64 geometry_get_instance_count(Render* render, u32 geometry);
void geometry_set_world_matrix(Render* render, u32 geometry, const f32 world[16]);
// geometry_set_world_matrix for an owner that hands many matrices over in one
// pass (the transform sync): inline, and false without a log line when the
// handle is not a live geometry, so that the caller can take the logged way.
inline bool geometry_put_world_matrix(Render* render, u32 geometry, const f32 world[16]) {
  const parray<Geometry*>& pool = render->_geo;
  if (!pool.valid(geometry)) return false;
  const u32 index = parray<Geometry*>::index_of(geometry);
  Geometry* g = pool._items.data[pool._sparse_to_dense.data[index]];
  if (!g || index >= render->geo_stamps.size) return false;
  std::memcpy(g->world, world, sizeof g->world);
  render->geo_stamps.data[index].world = ++render->stamp;
  return true;
}
void geometry_get_world_matrix(Render* render, u32 geometry, f32 out[16]);
void geometry_set_aabb(Render* render, u32 geometry, const f32 center[3], const f32 extents[3]);
void geometry_get_aabb(Render* render, u32 geometry, f32 out[6]);
bool geometry_set_vertex_buffer(Render* render, u32 geometry, u32 slot, u32 vertex_buffer);
u32 geometry_get_vertex_buffer(Render* render, u32 geometry, u32 slot);
u32 geometry_get_index_buffer(Render* render, u32 geometry);
void geometry_set_stencil_references(Render* render, u32 geometry, u32 first, u32 second);
void geometry_layer_include_add(Render* render, u32 geometry, ID32 layer);
void geometry_layer_exclude_add(Render* render, u32 geometry, ID32 layer);
void geometry_layer_include_remove(Render* render, u32 geometry, ID32 layer);
void geometry_layer_exclude_remove(Render* render, u32 geometry, ID32 layer);
// Appends the 8 world-space corners of the box (x, y, z each).
void geometry_get_world_obb(Render* render, u32 geometry, vx::Array<f32>& out);
bool geometry_obb_intersect_ray(Render* render, u32 geometry, const f32 origin[3], const f32 direction[3],
                                f32* out_distance);
// Slab test of a ray (unit direction) against a box; the entry parameter goes to *out_t.
bool box_intersect_ray(const f32 center[3], const f32 extents[3], const f32 origin[3], const f32 direction[3],
                       f32* out_t);
// Frees every geometry record (renderer destruction).
void destroy_all_geometry(Render* render);

// --- render sets and set drawing ------------------------------------------------------

u32 create_set(Render* render);
u32 create_set(Render* render, const vx::Array<u32>& geometry);
void destroy_set(Render* render, u32 set);
bool valid_set(Render* render, u32 set);
bool set_add(Render* render, u32 set, u32 geometry);
void set_remove(Render* render, u32 set, u32 geometry);
// Refuses (logged, false) a dead child and a child that would make the set reachable from itself.
bool set_add_set(Render* render, u32 set, u32 child);
i32 set_get_count(Render* render, u32 set);
// Appends the set's geometry, then its live children's, depth first.
void set_get_geometry(Render* render, u32 set, vx::Array<u32>& out);
// The depth key of a view-space depth: its top ten order bits in bits 12..21.
u64 depth_key(f32 view_depth);
// Whether a render layer draws a geometry with that basis.
bool layer_draws(const Layer& layer, const Geometry& geometry, const MaterialBasis& basis);
// Sorts the layer's keys into the draw order of its items for a sort mode:
// keys[i].index is the position in `items` of the i-th item to draw and
// keys[i].lo that item's `data`. Items equal in every compared field keep
// their gathering order in by_state and by_depth. False when the items are
// drawn as they are (unsorted, or fewer than two).
bool sort_order(Layer& layer, u8 mode);
// Permutes the layer's items into the draw order of a sort mode.
void sort_items(Layer& layer, u8 mode);
// Copies what the render executor reads of a geometry into a DrawData.
void copy_draw_data(const Geometry& g, DrawData& out);
// What a sort mode compares of an item besides its gathering order: items of
// one layer with equal ties keep their gathering order (or, in the z orders,
// an unspecified one) between themselves, so they may draw as one group.
struct SortTie {
  u64 hi;
  u32 lo;
};
SortTie sort_tie(const DrawItem& item, u8 mode);
// Whether a render layer draws a geometry of that material and basis as part
// of a merged quad group: a layer without a material override or a basis
// swap, a live material of the merging basis that is not skewed, and a render
// state that reads only the quad's three streams.
bool layer_merges_quads(Render* render, const Layer& layer, u32 material, const MaterialBasis& basis);
// Writes the vertices of draw_set's quad groups of two or more into the
// frame's merged streams and turns each group's DrawData into its draw.
// Groups whose quads all pass quad_point on a view that passes point_view
// are written as points (one vertex a quad) and drawn with kPointSpriteBasis.
void write_quad_groups(Render* render, DrawData* copies, const RenderView& view, Layer* const* layers,
                       u32 layer_count);

// --- quads drawn as point sprites (vexa.render.points.cpp) ------------------------------

// The basis that draws a group of merged quads as point sprites: the merging
// basis's inputs, its point streams in place of the quad streams.
inline constexpr ID32 kPointSpriteBasis = hash32("vexa: material_basis/sprite.point");
// kPointSpriteBasis for groups of white points: the same picture, with one
// value fewer passed from the vertex to the fragment stage (the software
// rasteriser sets up each one for every point).
inline constexpr ID32 kWhitePointSpriteBasis = hash32("vexa: material_basis/sprite.point_white");
// How a view maps world units to pixels, for point sprites: `scale` pixels a
// world unit, and the sides in world units that a point may take.
struct PointView {
  bool ok = false;
  f32 scale = 0;
  f32 min_side = 0, max_side = 0;
};
// A view that shows world squares as screen-aligned squares: an orthographic
// view-projection without rotation or shear, square pixels on a region of
// whole pixels. `max_point_size` is the device's largest point, in pixels.
PointView point_view(const f32 view_proj[16], const f32 region[4], f32 max_point_size);
// Pixels by which a draw of points widens the view's viewport on every side
// (the point shaders' SPRITE_POINT_MARGIN), its scissor kept to the view.
inline constexpr f32 kPointMargin = 256.0f;
// The viewport of a draw of points in the view's region (pixels from the
// target's top left corner, as a set_viewport command takes it).
void point_viewport(const f32 region[4], f32 out[4]);
// The point of a six-vertex quad copy (positions, colours, texture
// coordinates) taken into world space by `world`, when the quad is an
// axis-aligned square in the world's x-y plane with one colour and a texture
// rectangle along its sides: `out` gets the three streams' 12 floats and
// `mirror` its mirroring (bit 0 x, bit 1 y). False otherwise.
bool quad_point(const f32 world[16], const f32* quad, f32 out[3 * kPointFloats], u32* mirror);
// Writes geometry g's point as point q unless that place already holds it;
// false when g's quad makes no point of the view's sizes (nothing written).
bool write_point(Render* render, u32 q, const Geometry& g, u32 handle, const PointView& view);
// Whether a geometry keeps a six-vertex quad that can be merged.
// (All three bits of quad_shape say that all three streams were given, so
// that the copy holds its 60 floats: the test reads the record's first lines only.)
inline bool geometry_is_quad(const Geometry& g) {
  return g.quad_shape == 7 && g.count == 6 && g.index_type == 0 && g.instance_count == 1 &&
         g.primitive == (u8)Primitive::triangles;
}
void destroy_all_sets(Render* render);

// --- render paths and layers -----------------------------------------------------------

u32 create_path(Render* render);
void destroy_path(Render* render, u32 path);
bool valid_path(Render* render, u32 path);
// The index of the new layer, or ~0u (logged) for a stale path.
u32 path_add_render_layer(Render* render, u32 path, ID32 id, const RenderLayerDesc& desc,
                          const vx::Array<ID32>* include, const vx::Array<ID32>* exclude);
u32 path_add_pass_layer(Render* render, u32 path, ID32 id, const PassLayerDesc& desc);
u32 path_add_compute_layer(Render* render, u32 path, ID32 id, const ComputeLayerDesc& desc);
u32 path_remove(Render* render, u32 path, ID32 id);
void path_update(Render* render, u32 path, ID32 id, const RenderLayerDesc& desc);
void execute_render_layer(Render* render, Queue* queue, Layer* layer, const RenderView& view);
void execute_pass_layer(Render* render, Queue* queue, Layer* layer, const RenderView& view);
void execute_compute_layer(Render* render, Queue* queue, Layer* layer, const RenderView& view);
// Records cull mode, front face, render state and depth-stencil state of a basis;
// gives the render state's description and the state's stencil references (back, front).
const RenderStateDesc* encode_material_state(Render* render, CommandBuffer* cb, const MaterialBasis& basis,
                                             u32 out_refs[2]);
PassDescription layer_pass_description(Render* render, ID32 name, const LayerTargets& targets,
                                       const RenderView& view, f32 out_region[4]);
// Whether every attachment the pass names can serve: a name an image has
// (the window only as colour attachment 0), a colour image as colour, a depth
// or stencil image as depth or stencil. A pass that cannot is logged once per
// layer, naming the attachment, and skipped.
bool pass_attachments_serve(Render* render, Layer& layer, const LayerTargets& targets, const RenderView& view,
                            const PassDescription& pass);
ViewConstants make_view_constants(const RenderView& view, const f32 resolution[2], const f32 region[4]);
DrawConstants make_draw_constants(const f32 view_proj[16], const f32 world[16], u32 instanced);
void destroy_all_paths(Render* render);

// --- compute programs ------------------------------------------------------------------

// False (logged) for an id already defined, a missing library, backend or function.
bool define_compute(Render* render, ID32 id, const ComputeDesc& desc, const vx::Array<u32>& blocks);
bool undefine_compute(Render* render, ID32 id);
Compute* get_compute(Render* render, ID32 id);
// Defines one compute per asset id from the compute block type's settings.
void compute_loader(Render* render, ID32 type, const vx::Array<ID32>& asset_ids);
// The same from a settings block (0 or a dead block: every compute takes the defaults).
void define_computes_from_block(Render* render, u32 block, const vx::Array<ID32>& asset_ids);
void register_compute_loader(Render* render);
void unregister_compute_loader(Render* render);
void destroy_all_computes(Render* render);

// --- asset store hooks -------------------------------------------------------------

// Hands the asset store the renderer's loaders for compiled render items.
void install_asset_hooks(Render* render);
void remove_asset_hooks(Render* render);

}  // namespace vexa::render
