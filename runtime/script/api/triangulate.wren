// vexa: triangulate — constrained Delaunay triangulation of outlines, and SVG
// drawings as images or coloured geometry.
// points(list) takes a closed outline as [[x, y], ...] in order; polys(points,
// edges) takes points and [[a, b], ...] constraint edges (vertex indices).
// Both answer {"verts": [[x, y], ...], "tris": [[a, b, c], ...]}: equal points
// are merged, crossing edges are split at a new vertex appended to "verts",
// and only triangles inside the outlines are kept (holes stay empty).
// svg_to_image(svg, units, dpi, width, height) rasterises SVG text into a
// width x height RGBA image and answers its image handle; the drawing is
// scaled so that its far edge (right or bottom, whichever is further) meets
// the width. Text that is no SVG, and units not in the list below, still
// answer an image handle: a clear image, with the reason logged. A drawing
// that runs past its time is left clear too (a warning is logged). The
// answer is 0 only when the renderer cannot make the image.
// svg_to_geometry(svg, units, dpi, tolerance, recursion, basis) turns the
// fills into a triangle geometry with a colour per vertex and a material of
// the named basis, and answers its geometry handle; y points up (the
// drawing's y is turned over within its bounds). Text that is no SVG, and
// unknown units, answer a geometry without triangles, with the reason
// logged; a basis that is not defined, or no renderer, answers 0. The
// tolerance is how far a flattened curve may stray from the true one, and
// the recursion how often a curve may be halved (held to 0 to 6).
// Units and dpi: lengths in the SVG text with absolute units (1in, 10mm, 12pt)
// are taken at `dpi` pixels to the inch (1in = dpi px, 1mm = dpi / 25.4 px,
// 1pt = dpi / 72 px, 1pc = dpi / 6 px, 1cm = dpi / 2.54 px); plain numbers
// are pixels. svg_to_geometry then gives its vertices in `units`: "px" (or
// "") keeps pixels, "mm" divides them by dpi / 25.4, and so on for "pt",
// "pc", "cm" and "in". svg_to_image only checks that `units` is one of these,
// since its scale comes from the width. A dpi that is not above 0 and at most
// 1000000, SVG text over 16 MiB, an image size outside 1 to 32767 a side
// or over 2 GiB of pixels, a negative tolerance, or an argument of the wrong
// kind is a script error.
// get_svg(_, _, _, _) is accepted and does nothing.
class Triangulate {
  foreign static points(list)
  foreign static polys(points, edges)
  foreign static svg_to_image(svg, units, dpi, w, h)
  foreign static svg_to_geometry(svg, units, dpi, tol, recursion, basis)
  foreign static get_svg(a, b, c, d)
}
