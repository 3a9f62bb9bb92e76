// The sample game's entry module: the engine's Runtime runs it, asks Game for
// the game object through Game.ready(), then calls its tick(_) every frame and
// its destroy() at shutdown. Each key pressed (with a window: run with
// engine.render.device = "opengl") plays a short beep and is logged. A ball
// rolls across a box and a triangle; each overlap that starts or ends is
// logged with the push that would separate them.
import "vexa/io" for IO
import "vexa: settings" for Settings
import "vexa: input" for Input, InputEvent
import "vexa: audio" for Audio
import "vexa: shape2D" for Shape2D
import "vexa: sat2D" for SAT2D

class Game {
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
    if (_frames % 20 == 0) Sys.print("sample / tick %(_frames)")
    if (_frames == _quit_after) {
      Sys.print("sample / %(_frames) frames done, shutting down")
      IO.shutdown()
    }
  }

  destroy() {
    for (shape in [_box, _triangle, _ball]) Shape2D.destroy(shape)
    Sys.print("sample / destroy() after %(_frames) frames")
  }
}
