// vexa: draw — immediate drawing. A draw context draws into a render set
// (its handle from the render module); every frame, draw shapes, lines,
// paths, text and images into it and commit it: the commit shows what was
// drawn since the previous one and hides what that one showed. Contexts,
// texts and geometries are numbers (handles).
//
//   import "vexa: draw" for Draw, DrawStyle
//   import "vexa: render" for Render
//
//   var set = Render.create_set()                // the renderer script submits it
//   var ctx = Draw.create(set)
//   var outline = DrawStyle.new([1, 1, 1, 1], 2)
//   Draw.rect(ctx, 10, 10, 0, 100, 50, 0, outline)
//   Draw.quad(ctx, 10, 80, 0, 100, 50, 0, [0.2, 0.6, 1, 1])
//   Draw.path(ctx, [[0, 0], [50, 40], [100, 0]], outline, false)
//   Draw.commit(ctx)
//
// Styles are DrawStyle objects or lists [r, g, b, a, width, spare, cap, join,
// miter limit]; missing list elements keep their defaults (black, width 1,
// butt caps, bevel joins, miter limit 8). Colours are [r, g, b, a], points
// [x, y] or [x, y, z], angles degrees. Smoothness scales the segment count of
// arcs (segments = round(sqrt(radius) * smoothness)).
class Draw {
  // Line caps and joins of a style.
  static butt { 0 }
  static round { 1 }
  static square { 2 }
  static bevel { 0 }
  static miter { 2 }

  // A context drawing into a render set with the engine's base materials, or
  // with the material bases named (solid shapes, text, 3D lines).
  foreign static create(set)
  foreign static create(set, solid_basis, font_basis, line_basis)
  foreign static destroy(context)
  foreign static valid(context)
  // Drops what was drawn since the last commit and hides what it showed.
  foreign static clear(context)
  foreign static commit(context)
  // The geometry of the context's 2D shapes.
  foreign static get_geometry(context)

  // Stroked outlines.
  static rect(context, x, y, z, width, height, angle, style) { rect_(context, x, y, z, width, height, angle, list_(style)) }
  // Corner radii [r0, r1, r2, r3] (negative: concave) and smoothness per
  // corner (0: cut straight); corners from (x, y) around.
  static rect_detailed(context, x, y, z, width, height, angle, radii, smoothness, style) {
    rect_detailed_(context, x, y, z, width, height, angle, radii, smoothness, list_(style))
  }
  static ngon(context, x, y, z, rx, ry, sides, start, style) { ngon_(context, x, y, z, rx, ry, sides, start, list_(style)) }
  static ring(context, x, y, z, rx, ry, start, end, smoothness, style) {
    ring_(context, x, y, z, rx, ry, start, end, smoothness, list_(style))
  }
  static line(context, x0, y0, x1, y1, z, style) { line_(context, x0, y0, x1, y1, z, list_(style)) }
  // A closed path ends where it starts.
  static path(context, points, style, closed) { path_(context, points, list_(style), closed) }
  static plus(context, centre, half_size, style) { plus_(context, centre, half_size, list_(style)) }

  // Filled shapes.
  foreign static quad(context, x, y, z, width, height, angle, color)
  foreign static quad_detailed(context, x, y, z, width, height, angle, radii, smoothness, color)
  foreign static ngon_solid(context, x, y, z, rx, ry, sides, start, color)
  // A disc, ellipse or sector from start to end degrees.
  foreign static circle(context, x, y, z, rx, ry, start, end, smoothness, color)

  // A text in the bounds (x, y, width, height) with a font handle or font
  // asset name; answers the text handle.
  foreign static text(context, x, y, z, width, height, text, size, font, color, align, valign)
  // An image quad drawn with a material that samples the image; uv is
  // [u0, v0, u1, v1]. Material 0 draws nothing.
  foreign static image(context, x, y, z, width, height, angle, color, uv, material)

  // 3D lines, widened on screen to the style's width.
  static path3D(context, points, style, closed) { path3D_(context, points, list_(style), closed) }
  static line3D(context, start, end, style) { line3D_(context, start, end, list_(style)) }
  static ring3D(context, centre, radii, start, end, smoothness, style) {
    ring3D_(context, centre, radii, start, end, smoothness, list_(style))
  }
  static plus3D(context, centre, half_size, style) { plus3D_(context, centre, half_size, list_(style)) }
  // The 12 edges of the box of 8 corners (near face, then far face).
  static frustum(context, corners, style) { frustum_(context, corners, list_(style)) }
  // The frustum of a camera entity (needs a running world).
  static camera(context, entity, style) { camera_(context, entity, list_(style)) }

  static list_(style) { (style is DrawStyle) ? style.list : style }

  foreign static rect_(context, x, y, z, width, height, angle, style)
  foreign static rect_detailed_(context, x, y, z, width, height, angle, radii, smoothness, style)
  foreign static ngon_(context, x, y, z, rx, ry, sides, start, style)
  foreign static ring_(context, x, y, z, rx, ry, start, end, smoothness, style)
  foreign static line_(context, x0, y0, x1, y1, z, style)
  foreign static path_(context, points, style, closed)
  foreign static plus_(context, centre, half_size, style)
  foreign static path3D_(context, points, style, closed)
  foreign static line3D_(context, start, end, style)
  foreign static ring3D_(context, centre, radii, start, end, smoothness, style)
  foreign static plus3D_(context, centre, half_size, style)
  foreign static frustum_(context, corners, style)
  foreign static camera_(context, entity, style)
}

// The stroke of outlines and lines: colour, width, caps, joins, miter limit.
class DrawStyle {
  construct new(color, width) {
    _color = color
    _width = width
    _cap = Draw.butt
    _join = Draw.bevel
    _miter_limit = 8
  }
  color { _color }
  color=(value) { _color = value }
  width { _width }
  width=(value) { _width = value }
  cap { _cap }
  cap=(value) { _cap = value }
  join { _join }
  join=(value) { _join = value }
  miter_limit { _miter_limit }
  miter_limit=(value) { _miter_limit = value }
  list { [_color[0], _color[1], _color[2], _color[3], _width, 0, _cap, _join, _miter_limit] }
}
