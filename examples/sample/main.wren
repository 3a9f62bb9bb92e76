// The sample game's entry module: the engine's Runtime runs it, asks Game for
// the game object through Game.ready(), then calls its tick(_) every frame and
// its destroy() at shutdown. Each key pressed (with a window: run with
// engine.render.device = "opengl") plays a short beep and is logged. A ball
// rolls across a box and a triangle; each overlap that starts or ends is
// logged with the push that would separate them. Every frame the scene is
// drawn through "vexa: draw" into a draw context on a render set of its own
// (Game.draw_set, which the renderer submits): the box and the triangle
// filled, the ball stroked, its track as a path, a label and the parcel's
// picture (images/picture.png) on an image quad.
import "vexa/io" for IO
import "vexa: settings" for Settings
import "vexa: input" for Input, InputEvent
import "vexa: audio" for Audio
import "vexa: shape2D" for Shape2D
import "vexa: sat2D" for SAT2D
import "vexa: draw" for Draw, DrawStyle
import "vexa: render" for Render, Material
import "vexa: assets" for Assets

// The frame's drawing, in window units (y up, as the renderer's view of the
// draw set has it): world units are 40 points, the origin at (80, 200).
class Drawing {
  construct new() {
    _context = 0
    _material = 0
    // The render set comes from the render module; an engine without one
    // (or without a renderer) runs the game undrawn.
    _set = Fiber.new { Render.create_set() }.try()
    if (!(_set is Num) || _set == 0) {
      Sys.print("sample / drawing is off: no render set (%(_set))")
      _set = 0
      return
    }
    _context = Draw.create(_set)
    // The image quad's material: the engine's image basis sampling the
    // parcel's picture. 0 (none) draws no image.
    _material = Fiber.new {
      var picture = Assets.get_image("sample/picture")
      var material = Material.create("vexa: material_basis/image")
      Material.set_input(material, "image.image", [picture])
      return material
    }.try()
    if (!(_material is Num)) {
      Sys.print("sample / no picture to draw (%(_material))")
      _material = 0
    }
    _outline = DrawStyle.new([1, 1, 1, 1], 2)
    _track = DrawStyle.new([1, 0.8, 0.2, 1], 3)
    _track.join = Draw.round
  }

  set { _set }
  x(u) { 80 + u * 40 }
  y(v) { 200 + v * 40 }

  // One frame: the shapes where the shape store has them, the ball's track
  // so far as a path, the frame count as text, the image in a corner.
  frame(frames, box, triangle, ball, touching) {
    if (_context == 0) return
    // Quads and rectangles grow right and up from their corner: the box's lowest corner.
    var verts = Shape2D.get_verts(box)
    var low = verts.reduce(verts[0]) {|m, p| [p[0] < m[0] ? p[0] : m[0], p[1] < m[1] ? p[1] : m[1]] }
    var c = touching.containsKey(box) ? [1, 0.3, 0.3, 1] : [0.2, 0.5, 1, 1]
    Draw.quad(_context, x(low[0]), y(low[1]), 0, 80, 80, 0, c)
    Draw.rect(_context, x(low[0]), y(low[1]), 0, 80, 80, 0, _outline)
    var t = Shape2D.get_verts(triangle)
    c = touching.containsKey(triangle) ? [1, 0.3, 0.3, 1] : [0.3, 0.8, 0.4, 1]
    Draw.path(_context, t.map {|p| [x(p[0]), y(p[1])] }.toList + [[x(t[0][0]), y(t[0][1])]], _outline, true)
    Draw.ngon_solid(_context, x(t[0][0]) + 27, y(t[0][1]) + 27, 0, 20, 20, 3, 45, c)
    var p = Shape2D.get_pos(ball)
    var r = Shape2D.get_radius(ball) * 40
    // Circles get round(sqrt(radius) * smoothness) segments: 10 makes the
    // ball's 20-unit radius 45 segments, round to the eye.
    Draw.circle(_context, x(p[0]), y(p[1]), 0, r, r, 0, 360, 10, [1, 1, 1, 0.8])
    Draw.ring(_context, x(p[0]), y(p[1]), 0, r, r, 0, 360, 10, _outline)
    if (frames > 1) Draw.path(_context, [[x(0), y(0.25)], [x(p[0]), y(p[1])]], _track, false)
    Fiber.new { Draw.text(_context, 20, 320, 0, 300, 30, "frame %(frames)", 24, "sample/font", [1, 1, 1, 1], 0, 0) }.try()
    if (_material != 0) Draw.image(_context, 400, 20, 0, 64, 64, 0, [1, 1, 1, 1], [0, 0, 1, 1], _material)
    Draw.commit(_context)
  }

  destroy() {
    if (_context != 0) Draw.destroy(_context)
    if (_material != 0) Material.destroy(_material)
    _context = 0
    _material = 0
  }
}

class Game {
  // The render set the game draws into, for the renderer to submit (0 when none).
  static draw_set { __drawing == null ? 0 : __drawing.set }

  static ready() {
    Sys.print("sample / ready on `%(Settings.get("engine.render.device", "opengl"))`")
    Audio.define("beep", "sounds/beep")
    return Game.new(60)
  }

  construct new(frames) {
    _frames = 0
    _quit_after = frames
    _box = Shape2D.create_rect([4, 0], 0, [1, 1], [2, 2], true)
    _triangle = Shape2D.create_poly([9, -1], 0, [1, 1], [[0, 0], [0, 2], [2, 0]])
    _ball = Shape2D.create_circle([0, 0], 0, [1, 1], 0.5)
    _names = {_box: "box", _triangle: "triangle"}
    _touching = {}
    __drawing = Drawing.new()
  }

  // The ball moves a fifth of a unit per frame; overlaps are logged as they
  // start and end.
  roll_ball() {
    Shape2D.set_pos(_ball, [_frames * 0.2, 0.25])
    var now = {}
    for (hit in SAT2D.collide_shapes(_ball, [_box, _triangle])) {
      now[hit[1]] = true
      if (!_touching.containsKey(hit[1])) {
        var push = [(hit[3] * 1000).round / 1000, (hit[4] * 1000).round / 1000]
        Sys.print("sample / ball overlaps %(_names[hit[1]]) at frame %(_frames), push %(push)")
      }
    }
    for (shape in _touching.keys) {
      if (!now.containsKey(shape)) Sys.print("sample / ball leaves %(_names[shape]) at frame %(_frames)")
    }
    _touching = now
  }

  tick(delta) {
    _frames = _frames + 1
    for (event in Input.events) {
      if (event.kind == InputEvent.key_down && !event.repeat) {
        Sys.print("sample / key %(event.key) (scan code %(event.scan)) pressed")
        Audio.play("beep")
      }
    }
    roll_ball()
    __drawing.frame(_frames, _box, _triangle, _ball, _touching)
    if (_frames % 20 == 0) Sys.print("sample / tick %(_frames)")
    if (_frames == _quit_after) {
      Sys.print("sample / %(_frames) frames done, shutting down")
      IO.shutdown()
    }
  }

  destroy() {
    __drawing.destroy()
    for (shape in [_box, _triangle, _ball]) Shape2D.destroy(shape)
    Sys.print("sample / destroy() after %(_frames) frames")
  }
}
