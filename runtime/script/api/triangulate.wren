// vexa: triangulate — constrained Delaunay triangulation of outlines, and SVG
// drawings as images or coloured geometry.
// points(list) takes a closed outline as [[x, y], ...] in order; polys(points,
// edges) takes points and [[a, b], ...] constraint edges (vertex indices).
// Both answer {"verts": [[x, y], ...], "tris": [[a, b, c], ...]}: equal points
// are merged, crossing edges are split at a new vertex appended to "verts",
// and only triangles inside the outlines are kept (holes stay empty).
// svg_to_image(svg, units, dpi, width, height) rasterises SVG text into an
// RGBA image handle, scaled so that the drawing's far edge meets the width.
// svg_to_geometry(svg, units, dpi, tolerance, recursion, basis) turns the
// fills into a triangle geometry handle with a colour per vertex and a
// material of the named basis. Both answer null for text that is no SVG
// (the reason is logged) and 0 when the renderer cannot make the result.
// get_svg(_, _, _, _) is accepted and does nothing.
class Triangulate {
  foreign static points(list)
  foreign static polys(points, edges)
  foreign static svg_to_image(svg, units, dpi, w, h)
  foreign static svg_to_geometry(svg, units, dpi, tol, recursion, basis)
  foreign static get_svg(a, b, c, d)
}
