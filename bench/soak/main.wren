// The soak game: a changing scene drawn every frame through a draw context
// for as long as run.sh lets it run (the game quits after `soak.seconds`).
// A wall of 39 bricks as filled quads, one knocked out every few seconds and
// the wall rebuilt when it is gone (so the streams change size), a ball whose
// position is read back from the 2D shape store every frame, stroked
// outlines and a path, a label whose text changes every frame and image quads.
import "vexa/io" for IO
import "vexa: settings" for Settings
import "vexa: shape2D" for Shape2D
import "vexa: draw" for Draw, DrawStyle
import "vexa: render" for Render, Material
import "vexa: assets" for Assets

class Game {
  static draw_set { __set == null ? 0 : __set }

  static ready() { Game.new() }

  construct new() {
    __set = Render.create_set()
    _context = Draw.create(__set)
    _material = Fiber.new {
      var material = Material.create("vexa: material_basis/image")
      Material.set_input(material, "image.image", [Assets.get_image("soak/picture")])
      return material
    }.try()
    if (!(_material is Num)) _material = 0
    _ball = Shape2D.create_circle([0, 0], 0, [1, 1], 0.5)
    _outline = DrawStyle.new([1, 1, 1, 1], 2)
    _track = DrawStyle.new([1, 0.8, 0.2, 1], 3)
    _track.join = Draw.round
    _frames = 0
    _time = 0
    _seconds = Settings.get("soak.seconds", 60)
    _bricks = List.filled(39, true)
    _knocked = 0
  }

  tick(delta) {
    _frames = _frames + 1
    _time = _time + delta
    // One brick fewer every 2 seconds; the whole wall back once all are gone.
    var due = (_time / 2).floor % 40
    if (due != _knocked) {
      _knocked = due
      if (due == 0) {
        for (i in 0...39) _bricks[i] = true
      } else {
        _bricks[due - 1] = false
      }
    }
    Shape2D.set_pos(_ball, [(_frames % 300) * 0.05, 2 + (_frames % 50) * 0.02])
    var p = Shape2D.get_pos(_ball)
    for (i in 0...39) {
      if (_bricks[i]) {
        Draw.quad(_context, 20 + (i % 13) * 58, 440 + (i / 13).floor * 30, 0, 54, 24, 0, [0.2 + (i % 5) * 0.15, 0.5, 1, 1])
      }
    }
    Draw.rect(_context, 10, 10, 0, 780, 580, 0, _outline)
    Draw.circle(_context, 40 + p[0] * 40, p[1] * 40, 0, 12, 12, 0, 360, 8, [1, 1, 1, 1])
    Draw.path(_context, [[40, 80], [40 + p[0] * 40, p[1] * 40], [400, 300]], _track, false)
    Draw.text(_context, 20, 560, 0, 300, 30, "frame %(_frames)", 24, "soak/font", [1, 1, 1, 1], 0, 0)
    if (_material != 0) {
      for (i in 0...8) Draw.image(_context, 600 + (i % 4) * 40, 20 + (i / 4).floor * 40, 0, 32, 32, (_frames + i * 10) % 360, [1, 1, 1, 1], [0, 0, 1, 1], _material)
    }
    Draw.commit(_context)
    if (_time >= _seconds) IO.shutdown()
  }

  destroy() {
    Draw.destroy(_context)
    if (_material != 0) Material.destroy(_material)
    Shape2D.destroy(_ball)
  }
}
