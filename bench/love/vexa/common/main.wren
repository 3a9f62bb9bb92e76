// The frame of every side-by-side program: the row's Picture (picture.wren of
// the row's folder) is drawn into a draw context every frame and committed.
// Settings (written beside the executable by the driver):
//   bench.warmup  frames drawn before timing starts
//   bench.frames  frames timed; 0 is a start-up run: quit as the second frame
//                 begins, after the first one was presented
// Lines starting with "BENCH " are read by bench/love/run.py.
import "vexa/io" for IO
import "vexa: settings" for Settings
import "vexa: draw" for Draw
import "vexa: render" for Render
import "picture" for Picture

class Game {
  static draw_set { __set == null ? 0 : __set }

  static ready() { Game.new() }

  construct new() {
    _warmup = Settings.get("bench.warmup", 20)
    _frames = Settings.get("bench.frames", 200)
    _tick = 0
    _start = 0
    __set = 0
    _context = 0
    // Without a render module (null device) the picture is built and not drawn.
    var set = Fiber.new { Render.create_set() }.try()
    if (set is Num && set != 0) {
      __set = set
      if (Picture.draws) _context = Draw.create(set)
    }
    _picture = Picture.new(_context)
  }

  tick(delta) {
    _tick = _tick + 1
    if (_frames == 0) {
      if (_tick == 2) {
        Sys.print("BENCH first_frame")
        Sys.print("BENCH quit")
        IO.shutdown()
        return
      }
    } else if (_tick == _warmup + 1) {
      _start = Sys.clock
      Sys.print("BENCH measuring")
    } else if (_tick == _warmup + _frames + 1) {
      var ms = (Sys.clock - _start) * 1000 / _frames
      Sys.print("BENCH frames %(_frames) ms_per_frame %(ms)")
      Sys.print("BENCH quit")
      IO.shutdown()
      return
    }
    if (_context != 0) {
      _picture.draw()
      Draw.commit(_context)
    }
  }

  destroy() {
    if (_context != 0) Draw.destroy(_context)
    _context = 0
  }
}
