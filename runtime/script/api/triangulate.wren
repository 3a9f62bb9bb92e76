// vexa: triangulate — constrained Delaunay triangulation of outlines.
// points(list) takes a closed outline as [[x, y], ...] in order; polys(points,
// edges) takes points and [[a, b], ...] constraint edges (vertex indices).
// Both answer {"verts": [[x, y], ...], "tris": [[a, b, c], ...]}: equal points
// are merged, crossing edges are split at a new vertex appended to "verts",
// and only triangles inside the outlines are kept (holes stay empty).
class Triangulate {
  foreign static points(list)
  foreign static polys(points, edges)
}
