// The sample game's entry module: the engine's Runtime runs it, asks Game for
// the game object through Game.ready(), then calls its tick(_) every frame and
// its destroy() at shutdown. Each key pressed (with a window: run with
// engine.render.device = "opengl") plays a short beep and is logged.
import "vexa/io" for IO
import "vexa: settings" for Settings
import "vexa: input" for Input, InputEvent
import "vexa: audio" for Audio

class Game {
  static ready() {
    Sys.print("sample / ready on `%(Settings.get("engine.render.device", "opengl"))`")
    Audio.define("beep", "sounds/beep")
    return Game.new(60)
  }

  construct new(frames) {
    _frames = 0
    _quit_after = frames
  }

  tick(delta) {
    _frames = _frames + 1
    for (event in Input.events) {
      if (event.kind == InputEvent.key_down && !event.repeat) {
        Sys.print("sample / key %(event.key) (scan code %(event.scan)) pressed")
        Audio.play("beep")
      }
    }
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
