#pragma once
// Immediate drawing: draw contexts and what is drawn into them.
//   vexa.draw.cpp         the context pool: create, destroy, clear, commit (upload
//                         and show what was drawn, hide and pool what was shown)
//   vexa.draw.shapes.cpp  stroked and filled 2D shapes, text and image quads
//   vexa.draw.lines.cpp   3D lines: paths, segments, arcs and frustums
// A context appends every shape to CPU-side streams that keep their capacity
// across frames and uploads them at commit into two geometries (2D shapes and
// 3D lines) that sit in its render set; image quads of one material (and
// world matrix) share one batch geometry per commit; the glyphs of the
// pooled texts of one font are copied at commit into one batch geometry of
// that font (one per font page with the default font basis, so that each
// draw reads one page), and the texts go back to the pool at that commit, to
// be taken back in drawing order by the next frame (a pooled text drawn again
// from the same values keeps its layout). Uploads write a buffer in place while the data fits what it holds
// and replace it only when the data outgrows it. A stale context handle is logged and the call does nothing. One
// commit holds up to 4M vertices of 2D shapes and 4M of 3D lines; a shape
// past that (or a stroke whose worst case would pass it) is logged and skipped.
#include "render/vexa.render.builders.h"
#include "vexa.types.h"
#include "vx/array.h"
#include "vx/types.h"

namespace vexa::render {
struct Render;
}

namespace vexa::render::draw {

// The line basis of create_default, known only by its id.
inline constexpr ID32 kLineBasis = 0xe1f9cdf5u;

// Writes the four extra values of one 2D vertex from its x, y, z.
using VertexExtraFn = void (*)(f32 out[4], void* user, const f32* x, const f32* y, const f32* z);

// The image quads of one material and world matrix drawn for one commit:
// one geometry over four vertex buffers (the shape layout, with real uvs),
// filled from its own streams at commit.
struct ImageBatch {
  u32 material = 0;
  u32 geometry = 0;
  u32 vertex_buffers[4] = {0, 0, 0, 0};
  u32 buffer_bytes[4] = {0, 0, 0, 0};  // what each buffer holds, for in-place writes
  f32 world[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  vx::Array<f32> positions;
  vx::Array<f32> colors;
  vx::Array<f32> uvs;
  vx::Array<f32> extras;
};

// Values a caller gives every vertex of one text: four for vertex buffer
// slot 3 and two for slot 4 of whatever draws the text (its batch or its own
// geometry). The UI gives its clip data this way.
struct TextExtra {
  f32 a[4] = {0, 0, 0, 0};
  f32 b[2] = {0, 0};
};

// The glyphs of the pooled texts of one font shown by one commit, placed by
// each text's world matrix: one geometry over three vertex buffers (the text
// layout), five when the context's texts carry extra values. A batch of one
// page slot draws with a material of the one-page font basis bound to that
// page, so that a fragment reads one texture; a batch of every page slot
// (page -1) draws with a clone of one of the texts' materials (its font pages).
struct TextBatch {
  u32 font = 0;
  i32 page = -1;
  u32 material = 0;
  u32 geometry = 0;
  u32 vertex_buffers[5] = {0, 0, 0, 0, 0};
  u32 buffer_bytes[5] = {0, 0, 0, 0, 0};
  // Commits in a row that each buffer and each stream has been far larger
  // than its data (see vx::array::shrink_past).
  u32 buffer_far_uses[5] = {0, 0, 0, 0, 0};
  u32 stream_far_uses[5] = {0, 0, 0, 0, 0};
  vx::Array<f32> positions;  // x, y, z, page slot
  vx::Array<f32> colors;
  vx::Array<f32> uvs;
  vx::Array<f32> extras_a;  // TextExtra::a per vertex
  vx::Array<f32> extras_b;  // TextExtra::b per vertex
};

// The kinds of drawing a segment of a grouped context's drawing holds (see
// Context::segments).
inline constexpr u8 kDrawnNone = 0;
inline constexpr u8 kDrawnShapes = 1;
inline constexpr u8 kDrawnTexts = 2;        // pooled texts
inline constexpr u8 kDrawnCallerTexts = 3;  // texts the caller owns
inline constexpr u8 kDrawnImages = 4;
inline constexpr u8 kDrawnKinds = 5;

// One segment of a grouped context's drawing: its kind, and the length of
// that kind's list when the segment closed (vertices for shapes; entries of
// `texts`, `external_texts` or `images`); it begins where the segment of the
// same kind before it ended.
struct Segment {
  u8 kind = kDrawnNone;
  u32 end = 0;
};

// The shapes of one segment of a grouped context's drawing after its first:
// one geometry over four vertex buffers (the shape layout).
struct ShapeBatch {
  u32 geometry = 0;
  u32 vertex_buffers[4] = {0, 0, 0, 0};
  u32 buffer_bytes[4] = {0, 0, 0, 0};
};

// The buffers of one of a context's own two geometries (the 2D shapes, or
// the 3D lines with their index buffer), with the bytes each holds.
struct BufferSet {
  u32 buffers[4] = {0, 0, 0, 0};
  u32 bytes[4] = {0, 0, 0, 0};
  u32 index = 0;
  u32 index_bytes = 0;
};

struct Context {
  Render* render = nullptr;
  vx::Allocator* allocator = nullptr;
  u32 set = 0;
  u32 material_solid = 0;
  u32 material_font = 0;
  // The one-page variant of the font basis (0 when the font basis has none):
  // text batches are then made per font page slot.
  ID32 page_basis = 0;
  // True when the shapes draw with the engine's solid basis, whose fragments
  // are the vertex colours: a commit whose colours are all opaque marks the
  // shapes' geometry opaque, so that the device draws it without blending.
  bool solid_plain = false;
  // With the solid basis and its flat variant kFlatSolidBasis defined, a
  // commit whose triangles are each of one colour draws the shapes with a
  // material of the variant (made by the first such commit), the others with
  // material_solid.
  bool flat_available = false;
  u32 material_flat = 0;
  vx::Array<u64> free_texts;  // low 32 bits the material, high 32 bits the text
  vx::Array<u32> texts;
  vx::Array<u32> texts_shown;
  vx::Array<u32> external_texts;
  // Once any text was given extra values, every text of the context carries
  // them (zeros when none were given): one TextExtra per entry of `texts`
  // and of `external_texts`.
  bool text_extras = false;
  vx::Array<TextExtra> texts_extra;
  vx::Array<TextExtra> external_texts_extra;
  vx::Array<f32> extra_scratch;  // the streams of a text drawn by its own geometry
  u32 extra_scratch_far_uses = 0;  // see vx::array::shrink_past
  vx::Array<u32> external_texts_shown;
  // Image quad batches, owned here; the three lists index `batches`.
  vx::Array<ImageBatch*> batches;
  vx::Array<u32> images;        // batches drawn into since the last commit
  vx::Array<u32> images_shown;  // batches the last commit showed
  vx::Array<u32> free_images;   // batches ready for reuse
  // Text batches, owned here; the two lists index `text_batches`.
  vx::Array<TextBatch*> text_batches;
  vx::Array<u32> text_batches_shown;
  vx::Array<u32> free_text_batches;
  // A context that sorts as one thing (see set_sort_group) shows its drawing
  // in the order it was drawn: the drawing is cut into segments where its
  // kind changes (shapes, pooled texts, caller texts, image quads), and a
  // commit shows the segments in turn, each segment's texts in batches of
  // their own and the shapes of each segment after the first by a geometry
  // of their own. `segments` holds the closed segments since the last commit,
  // `open_kind` the kind of the open one, `images_open` where the open
  // segment of image quads began in `images` (its quads join batches of
  // that segment only).
  vx::Array<Segment> segments;
  u8 open_kind = kDrawnNone;
  u32 images_open = 0;
  // Shape batches, owned here; the two lists index `shape_batches`.
  vx::Array<ShapeBatch*> shape_batches;
  vx::Array<u32> shape_batches_shown;
  vx::Array<u32> free_shape_batches;
  f32 world[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // Non-zero (the context's handle) when what the context shows sorts as one
  // thing: see set_sort_group.
  u32 sort_group = 0;

  // 2D shapes: one vertex per entry of each stream, three vertices per triangle.
  u32 geometry = 0;
  u32 vertex_buffers[4] = {0, 0, 0, 0};
  u32 buffer_bytes[4] = {0, 0, 0, 0};
  vx::Array<f32> positions;  // x, y, z, 1
  vx::Array<f32> colors;     // r, g, b, a
  vx::Array<f32> uvs;        // u, v: zeros, written by commit
  vx::Array<f32> extras;     // four values from the caller's vertex callback

  // 3D lines: each path point is two vertices (one per side), indexed with
  // 32 bits so that any number of lines fits one commit.
  u32 material_3d = 0;
  u32 geometry_3d = 0;
  u64 vertex_base_3d = 0;
  vx::Array<u32> indices_3d;
  vx::Array<f32> positions_3d;  // x, y, z, side (-1 or 1)
  vx::Array<f32> next_3d;       // next point, stroke width
  vx::Array<f32> previous_3d;   // previous point, miter limit
  vx::Array<f32> colors_3d;
  u32 index_buffer_3d = 0;
  u32 vertex_buffers_3d[4] = {0, 0, 0, 0};
  u32 index_bytes_3d = 0;
  u32 buffer_bytes_3d[4] = {0, 0, 0, 0};

  // A render set submitted after a commit is drawn from the buffers (and
  // material inputs) of what that commit showed only when the frame queue is
  // replayed (see render::QueueMark). A commit made before that replay, after
  // such a submission (a world rendered twice in a frame), therefore neither
  // reuses nor rewrites what the earlier commit showed: its texts, batches and
  // the buffers of the two own geometries are held back, and spares take their
  // place, until the queue's replay numbered `held_replays` has passed.
  // `shown_replays` and `shown_submits` are the queue's mark at the last commit.
  u64 shown_replays = 0;
  u64 shown_submits = 0;
  u64 held_replays = 0;
  vx::Array<u64> held_texts;  // as free_texts
  vx::Array<u32> held_images;
  vx::Array<u32> held_text_batches;
  vx::Array<u32> held_shape_batches;
  vx::Array<BufferSet> held_shape_buffers, spare_shape_buffers;
  vx::Array<BufferSet> held_line_buffers, spare_line_buffers;
};

// --- the context pool ---------------------------------------------------------------

void init();
// Releases every context's own renderer objects and arrays, then the pool.
void shutdown();
bool initialized();

// A new context drawing into `set` with materials of the three bases; 0 when
// the pool does not exist, or a material or geometry could not be made
// (logged; nothing is left behind).
u32 create(Render* render, u32 set, ID32 solid_basis, ID32 font_basis, ID32 line_basis);
// The font basis "vexa: material_basis/font" has a one-page variant,
// kFontPageBasis, which reads the one page bound as "font.page".
inline constexpr ID32 kFontPageBasis = hash32("vexa: material_basis/font.page");
// The solid basis "vexa: material_basis/solid" has a variant, kFlatSolidBasis,
// that takes each triangle's colour from one vertex: the same pixels when the
// three are equal, without interpolating them.
inline constexpr ID32 kFlatSolidBasis = hash32("vexa: material_basis/solid.flat");
// With the bases "vexa: material_basis/solid", "vexa: material_basis/font" and kLineBasis.
u32 create_default(Render* render, u32 set);
void destroy(u32 context);
bool valid(u32 context);
// The record of a live context; null (not logged) otherwise.
Context* get(u32 context);
// Drops what was drawn since the last commit and hides what the last commit showed.
void clear(u32 context);
// Uploads and shows what was drawn since the last commit; hides and pools what it showed.
void commit(u32 context);
void set_world_matrix(u32 context, const f32 world[16]);
// With `grouped`, everything the context shows (its shapes, lines, texts and
// image quads) sorts as one thing in every sort order: where the context's
// world matrix puts its origin, and among itself in the order it was drawn
// (the 3D lines first). Without it (the default), each geometry sorts on its
// own, and a layer without sorting draws the shapes, the lines, the texts and
// the image quads, each in drawing order. A UI draws this way, so that
// neither a sort order nor the kind of a drawing puts a panel over the texts
// drawn after it or a text over the panels drawn after it.
void set_sort_group(u32 context, bool grouped);
u32 get_geometry(u32 context);
u32 get_solid_material(u32 context);
u32 get_font_material(u32 context);
// Appends the materials of the context's live texts and image quad batches.
void get_materials(u32 context, vx::Array<u32>& out);

// What a context had drawn since its last commit, taken out of it by
// set_aside: its shapes, 3D lines, texts and image quads, in their order.
struct Aside {
  bool held = false;
  Render* render = nullptr;
  vx::Array<Segment> segments;
  vx::Array<f32> positions, colors, extras;
  vx::Array<u32> indices_3d;
  vx::Array<f32> positions_3d, next_3d, previous_3d, colors_3d;
  u64 vertices_3d = 0;
  vx::Array<u32> texts, external_texts, images;
  vx::Array<TextExtra> texts_extra, external_texts_extra;
};
// Drawing under what is already drawn: set_aside takes what the context has
// drawn since its last commit into `aside` (nothing when it has drawn
// nothing), and put_back appends it again after what the context drew in
// the meantime, so that this lies under it in every kind of drawing (shapes
// under shapes, texts under texts, image quads under image quads). A caller
// puts back before the context's next commit, clear or destroy; put_back on
// a context that is gone releases the pooled texts set aside. Setting aside
// into an aside that holds drawing does nothing.
void set_aside(u32 context, Aside& aside);
void put_back(u32 context, Aside& aside);
// Draws a copy of what `aside` holds after what the context drew so far,
// leaving the aside as it is, so that drawing set aside once shows in several
// commits: its shapes, 3D lines and image quads copied, its texts shown as
// texts the aside keeps (not pooled by the commit). Shapes past what one
// commit holds are skipped and logged.
void show_aside(u32 context, const Aside& aside);
// Gives back what an aside holds, its texts and image quad batches to the
// context's pools, and empties it (the texts are destroyed when the context is gone).
void release_aside(u32 context, Aside& aside);

// --- 2D shapes -------------------------------------------------------------------------
// Angles are degrees; a rectangle spans x..x + width, y..y + height at depth z
// and turns by `angle` about its centre. Without a callback a vertex's extra
// values are (0, 0, 0, 1) for strokes and zeros for fills.

using geometry::Point3;

void rect(u32 context, f32 x, f32 y, f32 z, f32 width, f32 height, f32 angle, const Style& style,
          void* user = nullptr, VertexExtraFn fn = nullptr);
void rect_detailed(u32 context, f32 x, f32 y, f32 z, f32 width, f32 height, f32 angle, const f32 radii[4],
                   const f32 smoothness[4], const Style& style, void* user = nullptr, VertexExtraFn fn = nullptr);
void quad_detailed(u32 context, f32 x, f32 y, f32 z, f32 width, f32 height, f32 angle, const f32 radii[4],
                   const f32 smoothness[4], const f32 color[4], void* user = nullptr, VertexExtraFn fn = nullptr);
void quad(u32 context, f32 x, f32 y, f32 z, f32 width, f32 height, f32 angle, const f32 color[4],
          void* user = nullptr, VertexExtraFn fn = nullptr);
void ngon(u32 context, Point3 centre, f32 rx, f32 ry, i32 sides, f32 start, const Style& style,
          void* user = nullptr, VertexExtraFn fn = nullptr);
void ngon_solid(u32 context, Point3 centre, f32 rx, f32 ry, i32 sides, f32 start, const f32 color[4],
                void* user = nullptr, VertexExtraFn fn = nullptr);
// An arc too short to stroke (fewer than 2 points, or a closed loop of 2) is skipped.
void ring(u32 context, Point3 centre, f32 rx, f32 ry, f32 start, f32 end, i32 smoothness, const Style& style,
          void* user = nullptr, VertexExtraFn fn = nullptr);
void circle(u32 context, Point3 centre, f32 rx, f32 ry, f32 start, f32 end, i32 smoothness, const f32 color[4],
            void* user = nullptr, VertexExtraFn fn = nullptr);
void line(u32 context, Point3 from, Point3 to, const Style& style, void* user = nullptr,
          VertexExtraFn fn = nullptr);
// Whether path_stroke accepts the points: at least 2; a closed path at least 3
// and ending where it starts.
bool path_strokable(const Point3* points, u32 count, bool closed);
// Strokes the polyline; points it cannot stroke are logged and skipped (false).
bool path(u32 context, const Point3* points, u32 count, const Style& style, bool closed, void* user = nullptr,
          VertexExtraFn fn = nullptr);
// A text shown at the next commit: a pooled one, or `existing` (a caller's
// text) when not 0. Returns the text, 0 when none could be had. A pooled
// text of one font (no font markup, no text style) is drawn by its font's
// batch and back in the pool once the commit has copied its glyphs; other
// texts are shown by their own geometry until the next commit. `extra`, when
// given, is written at commit into every vertex of the text (slots 3 and 4).
u32 text(u32 context, const f32 bounds[4], f32 z, const char* string, f32 size, u32 font, const f32 color[4],
         u8 align, u8 valign, i32 visible, ID32 color_state, i32 text_style, u32 existing,
         const TextExtra* extra = nullptr);
// Lays the caller's text `text` out as text() would draw it (font, size,
// colours, string, box and aligns, committed as its owner would), without
// drawing it: for a caller that wants the text's layout (its extents) now.
// Answers the text, 0 when it cannot be laid out.
u32 lay_out_text(u32 context, const f32 bounds[4], const char* string, f32 size, u32 font, const f32 color[4],
                 u8 align, u8 valign, i32 visible, ID32 color_state, i32 text_style, u32 text);
// An image quad shown at the next commit, drawn with `material` (which samples
// the image) in the batch of that material and the current world matrix.
// Material 0 draws nothing; one that is not live is logged and the quad
// skipped.
void image(u32 context, f32 x, f32 y, f32 z, f32 width, f32 height, f32 angle, const f32 color[4],
           const f32 uv[4], u32 material, void* user = nullptr, VertexExtraFn fn = nullptr);

// --- 3D lines ---------------------------------------------------------------------------
// Screen-space lines of the style's width, colour and miter limit.

void path3D(u32 context, const Point3* points, u32 count, const Style& style, bool closed);
void line3D(u32 context, Point3 from, Point3 to, const Style& style);
void ring3D(u32 context, Point3 centre, f32 rx, f32 ry, f32 start, f32 end, i32 smoothness, const Style& style);
// The 12 edges of a box given by its corners: near face 0-3, far face 4-7.
void frustum(u32 context, const Point3 corners[8], const Style& style);

}  // namespace vexa::render::draw
