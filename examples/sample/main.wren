// The sample game's entry module: the engine's Runtime runs it, asks Game for
// the game object through Game.ready(), then calls its tick(_) every frame and
// its destroy() at shutdown.
import "vexa/io" for IO
import "vexa: settings" for Settings

class Game {
  static ready() {
    Sys.print("sample / ready on `%(Settings.get("engine.render.device", "opengl"))`")
    return Game.new(60)
  }

  construct new(frames) {
    _frames = 0
    _quit_after = frames
  }

  tick(delta) {
    _frames = _frames + 1
    if (_frames % 20 == 0) Sys.print("sample / tick %(_frames)")
    if (_frames == _quit_after) {
      Sys.print("sample / %(_frames) frames done, shutting down")
      IO.shutdown()
    }
  }

  destroy() {
    Sys.print("sample / destroy() after %(_frames) frames")
  }
}
